/*
 * Relays HTTP/1.1 between local clients and the upstream server and can cut a connection at a
 * chosen point in a message body. Each accepted client gets a ProxyConnection, which opens its own
 * upstream socket and keeps two Flow records, one for requests and one for replies. It parses each
 * message head to learn the body length and checks the proxy's single rule against it. Request
 * paths are queued so that each reply is matched to the request it answers, oldest first. At the
 * cut position the receiver gets the bytes so far and an orderly close, and the sender is aborted.
 * A connection deletes itself once both of its sockets are unconnected.
 */
#include "support/CuttingProxy.h"

#include <QPointer>
#include <QQueue>
#include <QTcpSocket>
#include <algorithm>
#include <stdexcept>

namespace TestSupport {

// One client connection and its own connection to the upstream server.
class ProxyConnection : public QObject
{
    Q_OBJECT

public:
    // The connection is a child of the proxy and owns both sockets, so destroying the proxy
    // destroys every open connection.
    ProxyConnection(CuttingProxy& proxy, QTcpSocket* client)
        : QObject(&proxy), m_proxy(proxy), m_client(client)
    {
        m_client->setParent(this);
        m_upstream = new QTcpSocket(this);
        // Client bytes that arrive before the upstream connects wait in the client socket's
        // buffer, and this handler relays them once it connects.
        connect(m_upstream, &QTcpSocket::connected, this,
                [this] { relay(m_client, m_upstream, m_requests); });
        connect(m_client, &QTcpSocket::readyRead, this, [this] {
            if (m_upstream->state() == QAbstractSocket::ConnectedState)
                relay(m_client, m_upstream, m_requests);
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { relay(m_upstream, m_client, m_replies); });
        // When one side goes, the other is closed once what it still has to send has left.
        connect(m_client, &QTcpSocket::disconnected, this, [this] {
            m_upstream->disconnectFromHost();
            finishIfClosed();
        });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] {
            relay(m_upstream, m_client, m_replies);
            m_client->disconnectFromHost();
            finishIfClosed();
        });
        // Only refusal or an unknown host ends the client here; other errors are left to the
        // disconnected handlers.
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::ConnectionRefusedError ||
                error == QAbstractSocket::HostNotFoundError) {
                m_client->abort();
                finishIfClosed();
            }
        });
        m_upstream->connectToHost(proxy.m_upstream.host(), quint16(proxy.m_upstream.port()));
    }

private:
    // The state of one direction: the message in transit and where it is to be cut.
    struct Flow
    {
        // Bytes of a head gathered across reads until the blank line "\r\n\r\n" arrives.
        QByteArray head;
        bool inBody = false;
        bool chunked = false; // relayed as it comes until the connection ends
        qint64 bodyLeft = 0;
        qint64 bodyPassed = 0;
        // Counted from the start of the body: the cut falls once bodyPassed reaches it.
        qint64 cutAfter = 0; // body bytes to pass before the cut; 0 for no cut
    };

    void relay(QTcpSocket* from, QTcpSocket* to, Flow& flow)
    {
        // Once a connection has been cut, anything still readable is dropped.
        if (m_cut)
            return;
        QByteArray data = from->readAll();
        const bool isRequest = &flow == &m_requests;
        // One read may hold the end of a body, the next head and part of its body, for example
        // with pipelined requests, so each pass takes one piece and loops over the rest.
        while (!data.isEmpty()) {
            if (flow.chunked) {
                to->write(data);
                return;
            }
            if (!flow.inBody) {
                flow.head += data;
                data.clear();
                const qsizetype end = flow.head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Bytes after the head are fed back into the loop as body.
                data = flow.head.mid(end + 4);
                const QByteArray head = flow.head.left(end + 4);
                flow.head.clear();
                startMessage(head, isRequest, flow);
                // The head is parsed before it is forwarded, so the body's length and cut point
                // are known before any body byte passes.
                to->write(head);
                continue;
            }
            // For example, with bodyLeft 10 and 25 bytes read, 10 pass as body and the other 15
            // are parsed as the next head.
            const qint64 n = std::min<qint64>(flow.bodyLeft, data.size());
            // For example, with cutAfter 50, bodyPassed 40 and n 20, only 10 more bytes are
            // written before the cut.
            if (flow.cutAfter > 0 && flow.bodyPassed + n >= flow.cutAfter) {
                to->write(data.left(flow.cutAfter - flow.bodyPassed));
                cutHere(to);
                return;
            }
            to->write(data.left(n));
            data.remove(0, n);
            flow.bodyPassed += n;
            flow.bodyLeft -= n;
            // When the body is done, the next bytes go back to head parsing.
            flow.inBody = flow.bodyLeft > 0;
        }
    }

    // Reads a message head: its body length, and for a reply the request it answers.
    void startMessage(const QByteArray& head, bool isRequest, Flow& flow)
    {
        const QList<QByteArray> lines = head.split('\n');
        // Field 1 is the path of a request line ("POST /x HTTP/1.1") or the status of a reply line
        // ("HTTP/1.1 200 OK").
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        qint64 length = 0;
        bool chunked = false;
        // A message without Content-Length keeps length 0 and is treated as having no body.
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                chunked = true;
        }

        QByteArray path;
        CuttingProxy::Body body = CuttingProxy::Body::Request;
        if (isRequest) {
            path = first.value(1);
            m_paths.enqueue(path);
        } else {
            const int status = first.value(1).toInt();
            // No path is dequeued for a 1xx reply, so the final reply still finds its request.
            if (status >= 100 && status < 200) { // an interim reply: the real one follows
                flow.inBody = false;
                flow.cutAfter = 0;
                return;
            }
            // A reply with no queued request gets an empty path, which matches only an empty
            // prefix.
            path = m_paths.isEmpty() ? QByteArray() : m_paths.dequeue();
            body = CuttingProxy::Body::Reply;
        }

        const CuttingProxy::Rule& rule = m_proxy.m_rule;
        // The rule is read when each head arrives, so cut and heal take effect from the next
        // message on.
        const bool cutThis = rule.armed && rule.body == body && path.startsWith(rule.pathPrefix);
        flow.chunked = chunked;
        flow.bodyLeft = length;
        flow.bodyPassed = 0;
        flow.inBody = length > 0;
        flow.cutAfter = cutThis && !chunked ? CuttingProxy::cutPosition(length, rule.fraction) : 0;
    }

    // `receiver` gets what was written to it and then an orderly close; the sender is reset.
    void cutHere(QTcpSocket* receiver)
    {
        m_cut = true;
        ++m_proxy.m_cuts;
        // The sender is the socket on the other side from the receiver.
        QTcpSocket* sender = receiver == m_client ? m_upstream : m_client;
        // abort drops the sender at once, while disconnectFromHost lets the receiver's pending
        // bytes go out before it closes.
        sender->abort();
        receiver->disconnectFromHost();
        finishIfClosed();
    }

    void finishIfClosed()
    {
        // Each close path calls this, and the object is deleted only after its last socket has
        // closed.
        if (m_client->state() == QAbstractSocket::UnconnectedState &&
            m_upstream->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    CuttingProxy& m_proxy;
    QTcpSocket* m_client;
    QTcpSocket* m_upstream;
    Flow m_requests;
    Flow m_replies;
    QQueue<QByteArray> m_paths; // requests still waiting for their reply, oldest first
    bool m_cut = false;
};

CuttingProxy::CuttingProxy(const QUrl& upstream, QObject* parent) : QObject(parent), m_upstream(upstream)
{
    // Port 0 lets the system pick a free port, which serverPort then reports.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the proxy cannot listen on 127.0.0.1");
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Takes every pending connection, since one signal may stand for several.
        while (QTcpSocket* client = m_server.nextPendingConnection())
            new ProxyConnection(*this, client);
    });
}

CuttingProxy::~CuttingProxy()
{
    m_server.close();
}

void CuttingProxy::cut(Body body, const QByteArray& pathPrefix, double fraction)
{
    // Replaces any earlier rule: only one rule is in force at a time.
    m_rule = Rule{true, body, pathPrefix, fraction};
}

void CuttingProxy::heal()
{
    m_rule.armed = false;
}

// For example, length 100 with fraction 0.5 gives 50; fraction 0 clamps up to 1 and fraction 1
// down to 99; a length below 2 gives 0, which startMessage treats as no cut.
qint64 CuttingProxy::cutPosition(qint64 length, double fraction)
{
    if (length < 2)
        return 0;
    return std::clamp<qint64>(qint64(double(length) * fraction), 1, length - 1);
}

} // namespace TestSupport

#include "CuttingProxy.moc"
