#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

namespace TestSupport {

// An HTTP/1.1 relay on a free 127.0.0.1 port in front of a local server, which can drop the
// connection part way through a message body. It follows the requests and replies on each
// connection by their Content-Length (chunked bodies are relayed but never cut). It runs on the
// thread that creates it, so that thread's event loop must run while requests pass.
class CuttingProxy : public QObject
{
    Q_OBJECT

public:
    enum class Body
    {
        Request,
        Reply
    };
    Q_ENUM(Body)

    explicit CuttingProxy(const QUrl& upstream, QObject* parent = nullptr);
    ~CuttingProxy() override;

    QUrl url() const { return m_url; }

    // From now on every request whose path starts with `pathPrefix` is cut in the chosen body: the
    // first `fraction` of it (at least one byte, never all of it) reaches the other side, which then
    // sees the connection close; the sender's side is reset. Retries are cut as well.
    void cut(Body body, const QByteArray& pathPrefix, double fraction);
    // Relays everything again.
    void heal();

    // How many connections were cut since the proxy started.
    int cuts() const { return m_cuts; }

    // Where a body of `length` bytes is cut for `fraction`; 0 when it is too short to cut.
    static qint64 cutPosition(qint64 length, double fraction);

private:
    friend class ProxyConnection;

    struct Rule
    {
        bool armed = false;
        Body body = Body::Request;
        QByteArray pathPrefix;
        double fraction = 0.5;
    };

    QTcpServer m_server;
    QUrl m_url;
    QUrl m_upstream;
    Rule m_rule;
    int m_cuts = 0;
};

} // namespace TestSupport
