/*
 * Listens on a free loopback port. Each accepted socket becomes a child of the server and has
 * serve called on every readyRead. serve gathers a socket's bytes in a dynamic "buffer" property
 * until the head and a Content-Length body are complete, then records the request and marks the
 * socket answered. It then asks the current script for a reply, which it writes with Connection:
 * close before closing. Sockets delete themselves when they disconnect.
 */
#include "support/ScriptedHttpServer.h"

#include <QTcpSocket>
#include <stdexcept>

namespace TestSupport {

ScriptedHttpServer::ScriptedHttpServer(Script script) : m_script(std::move(script))
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            // Disconnected sockets are deleted later rather than kept until the server goes.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl ScriptedHttpServer::url() const
{
    // Port 0 was given to listen, so the real port is read back from the server.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

QList<QByteArray> ScriptedHttpServer::paths() const
{
    QList<QByteArray> paths;
    for (const Request& request : m_requests)
        paths.append(request.method + ' ' + request.path);
    return paths;
}

void ScriptedHttpServer::serve(QTcpSocket* socket)
{
    // Wait until the head and the whole body are in; one request per connection is enough here.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // Partial data is kept on the socket itself, so each connection has its own buffer across
    // calls.
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // Once a socket has been answered, later bytes are only buffered, so at most one request per
    // connection is served.
    if (headEnd < 0 || socket->property("answered").toBool())
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Names are lower-cased; a repeated header keeps its last value, since insert replaces.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // For example, a head ending at offset 100 in a 150-byte buffer leaves 46 body bytes; with
    // Content-Length 60 the server waits for more.
    if (buffer.size() - headEnd - 4 < length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    m_requests.append(request);
    // Set before the script runs, so a request left unanswered is still recorded only once.
    socket->setProperty("answered", true);

    const std::optional<Response> response = m_script(request);
    if (!response)
        return; // never answer
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response->status) + " Scripted\r\n";
    reply += "Content-Type: " + response->contentType + "\r\n";
    reply += "Content-Length: " + QByteArray::number(response->body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n" + response->body;
    socket->write(reply);
    // The socket closes after the written reply has gone out.
    socket->disconnectFromHost();
}

} // namespace TestSupport
