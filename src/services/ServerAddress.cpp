/*
 * Turns the address a user typed into a server origin and then probes it. parse trims the text and
 * adds https when no scheme is given, or http for a loopback host. It rejects user info, a query,
 * a fragment, a space or any other scheme, checks the URL against CloudConfig's allowed origins
 * and strips trailing slashes from the path. check sends GET /healthz to that origin through
 * CloudHttp and maps the reply to an empty text or a message.
 */
#include "ServerAddress.h"

#include "services/CloudConfig.h"
#include "services/CloudHttp.h"

namespace ServerAddress {

Parsed parse(const QString& text)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return {{}, QStringLiteral("Please enter the server's address")};
    const QString invalid = QStringLiteral("Please enter a valid address, like https://sync.example.org");

    QUrl url;
    if (typed.contains(QLatin1String("://"))) {
        url = QUrl(typed, QUrl::StrictMode);
    } else {
        // No scheme: https, except for this computer, where a server usually runs without TLS.
        url = QUrl(QStringLiteral("https://") + typed, QUrl::StrictMode);
        if (url.isValid() && CloudConfig::isLoopbackHost(url.host()))
            url.setScheme(QStringLiteral("http"));
    }
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || typed.contains(u' '))
        return {{}, invalid};
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return {{}, invalid};
    if (!CloudConfig::isAllowedOrigin(url))
        return {{},
                QStringLiteral("The address must start with https:// (plain http:// only on this computer)")};

    // Kept without a trailing slash: request paths are appended to it.
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path);
    return {url, {}};
}

QCoro::Task<QString> check(QNetworkAccessManager& network, QUrl url, std::chrono::milliseconds timeout)
{
    CloudHttp::Request request;
    request.method = "GET";
    request.path = QStringLiteral("/healthz");
    request.base = url;
    request.inactivityTimeout = timeout;
    const CloudHttp::Reply reply = co_await CloudHttp::send(network, std::move(request));

    if (!reply.received)
        co_return QStringLiteral("Could not reach the server: ") + reply.failure;
    const Json* status = nullptr;
    const Json* error = nullptr;
    if (reply.json && reply.json->is_object()) {
        const auto statusIt = reply.json->find("status");
        status = statusIt == reply.json->end() ? nullptr : &*statusIt;
        const auto errorIt = reply.json->find("error");
        error = errorIt == reply.json->end() || !errorIt->is_string() ? nullptr : &*errorIt;
    }
    // A "status" that is not the string "ok" never compares equal here, so such a reply falls
    // through to the generic message.
    if (reply.status == 200 && status && *status == "ok")
        co_return QString();
    // Only a string "error" was kept above, so get<std::string> cannot fail on it.
    if (reply.status == 503 && error)
        co_return QStringLiteral("The server is not ready: ") +
            QString::fromStdString(error->get<std::string>());
    co_return QStringLiteral("No Orvelle sync server answers at this address");
}

} // namespace ServerAddress
