#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <optional>

namespace TestSupport {

// An HTTP/1.1 peer on 127.0.0.1 that answers from a script: for replies the real service never gives
// (a 500 page, a reply without a field, no reply at all). Records every request it receives.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    // Returns the reply to send, or none to keep the connection open without answering.
    using Script = std::function<std::optional<Response>(const Request&)>;

    explicit ScriptedHttpServer(Script script);

    QUrl url() const;
    const QList<Request>& requests() const { return m_requests; }
    QList<QByteArray> paths() const;
    void setScript(Script script) { m_script = std::move(script); }

    static Response json(int status, const QByteArray& body)
    {
        return Response{status, body, "application/json"};
    }

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    Script m_script;
    QList<Request> m_requests;
};

} // namespace TestSupport
