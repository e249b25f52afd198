#include "CloudConfig.h"

#include "core/AppError.h"

#include <QHostAddress>

namespace CloudConfig {

namespace {

QUrl& baseOverride()
{
    static QUrl url;
    return url;
}

QUrl checked(const QUrl& url)
{
    if (!isAllowedOrigin(url))
        throw AppError::plain(
            QStringLiteral("Refusing to talk to %1: only https:// (or http:// on this computer) is allowed")
                .arg(url.toString()));
    return url;
}

} // namespace

bool isAllowedOrigin(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QUrl baseUrl()
{
    return checked(baseOverride().isEmpty() ? QUrl(QStringLiteral(ORVELLE_CLOUD_URL)) : baseOverride());
}

QUrl websiteUrl()
{
    return QUrl(QStringLiteral(ORVELLE_WEBSITE_URL));
}

QString supportEmail()
{
    return QStringLiteral(ORVELLE_SUPPORT_EMAIL);
}

void setBaseUrlForTesting(const QUrl& url)
{
    baseOverride() = url;
}

} // namespace CloudConfig
