/*
 * Sends one request to the cloud service and gathers what came back. send builds the URL and
 * headers from a Request and waits for the network reply. It then fills a Reply with status, body,
 * failure text and parsed JSON. Non-2xx statuses and network errors come back as data in the
 * Reply; only the base-address check in CloudConfig::baseUrl can throw.
 */
#include "CloudHttp.h"

#include "services/CloudConfig.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

namespace CloudHttp {

namespace {

// The coroutine resumes inside the reply's finished() signal and ends there: the reply must outlive that
// signal, so it is deleted from the event loop.
struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<Reply> send(QNetworkAccessManager& network, Request request)
{
    // A base given in the request is used without CloudConfig's origin check.
    QUrl url = request.base ? *request.base : CloudConfig::baseUrl();
    url.setPath(url.path(QUrl::FullyEncoded) + request.path, QUrl::TolerantMode); // the path arrives encoded

    QNetworkRequest httpRequest(url);
    QByteArray payload;
    if (request.body) {
        payload = QByteArray::fromStdString(JsonUtil::compact(*request.body));
        httpRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    } else if (request.jsonContentTypeAlways) {
        httpRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    if (request.bearerToken)
        httpRequest.setRawHeader("Authorization", "Bearer " + request.bearerToken->toUtf8());
    // Zero or a negative value leaves Qt's default transfer limits in place.
    if (request.inactivityTimeout.count() > 0)
        httpRequest.setTransferTimeout(int(request.inactivityTimeout.count()));

    std::unique_ptr<QNetworkReply, DeleteLater> networkReply(
        network.sendCustomRequest(httpRequest, request.method, payload));
    co_await networkReply.get();

    Reply reply;
    const QVariant status = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP status, as on a refused connection or a time-out, received stays false and
    // status becomes 0.
    reply.received = status.isValid();
    reply.status = status.toInt();
    if (networkReply->isOpen())
        reply.body = networkReply->readAll();
    if (networkReply->error() != QNetworkReply::NoError)
        reply.failure = networkReply->errorString();
    const QString contentType = networkReply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    // A body that is not valid JSON leaves json empty, while body still holds the raw text.
    if (reply.received && contentType.contains(QLatin1String("json"))) {
        try {
            reply.json = JsonUtil::parse(std::string_view(reply.body.constData(), size_t(reply.body.size())));
        } catch (const std::exception&) {
            // left as text
        }
    }
    co_return reply;
}

} // namespace CloudHttp
