/*
 * Decides which address the client talks to and holds the other build-time addresses. The base
 * address is resolved each time by precedence: a test override, the environment variable, the
 * device's saved choice, then the build's address. Function-local statics hold the overrides and a
 * cache of the device choice. The cache is read from an INI file once, and after that it changes
 * only through setDeviceBaseUrl or when the test file path changes. baseUrl applies the origin
 * policy, while configuredBaseUrl returns the address unchecked.
 */
#include "CloudConfig.h"

#include "core/AppError.h"

#include <QHostAddress>
#include <QSettings>
#include <QStandardPaths>
#include <optional>

namespace CloudConfig {

namespace {

const char kEnvironmentVariable[] = "ORVELLE_CLOUD_URL";
const QString kSettingsKey = QStringLiteral("server/url");

QUrl& baseOverride()
{
    // An empty url means no test override.
    static QUrl url;
    return url;
}

QString& settingsFileOverride()
{
    static QString path;
    return path;
}

// The device's choice as last read or written; read from the file on first use.
std::optional<QUrl>& cachedDeviceUrl()
{
    // nullopt means the file has not been read yet. After the first read it holds a url, possibly
    // empty, so a missing key is not re-read on each call.
    static std::optional<QUrl> url;
    return url;
}

QUrl environmentUrl()
{
    const QString value = qEnvironmentVariable(kEnvironmentVariable).trimmed();
    // A value of only spaces counts as unset.
    return value.isEmpty() ? QUrl() : QUrl(value);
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
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

bool isLoopbackHost(const QString& host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    // Names that are not literal addresses, such as "example.org", parse as null and are refused.
    return !address.isNull() && address.isLoopback();
}

QString displayName(const QUrl& url)
{
    QString host = url.host();
    // host() returns IPv6 addresses without brackets, so ::1 on port 8787 shows as "[::1]:8787". A
    // port of -1 means none was given.
    if (host.contains(QLatin1Char(':')))
        host = QStringLiteral("[%1]").arg(host); // an IPv6 address
    return url.port() < 0 ? host : QStringLiteral("%1:%2").arg(host).arg(url.port());
}

Source baseUrlSource()
{
    if (!baseOverride().isEmpty())
        return Source::Testing;
    // An environment value that is set but invalid still wins here, and baseUrl then refuses it
    // instead of falling back.
    if (!environmentUrl().isEmpty())
        return Source::Environment;
    if (!deviceBaseUrl().isEmpty())
        return Source::Device;
    return Source::BuiltIn;
}

QUrl configuredBaseUrl()
{
    switch (baseUrlSource()) {
    case Source::Testing:
        return baseOverride();
    case Source::Environment:
        return environmentUrl();
    case Source::Device:
        return deviceBaseUrl();
    case Source::BuiltIn:
        break;
    }
    return builtInBaseUrl();
}

QUrl baseUrl()
{
    return checked(configuredBaseUrl());
}

QUrl builtInBaseUrl()
{
    return QUrl(QStringLiteral(ORVELLE_CLOUD_URL));
}

QString deviceSettingsFile()
{
    if (!settingsFileOverride().isEmpty())
        return settingsFileOverride();
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/device.ini");
}

QUrl deviceBaseUrl()
{
    if (!cachedDeviceUrl()) {
        const QSettings settings(deviceSettingsFile(), QSettings::IniFormat);
        cachedDeviceUrl() = QUrl(settings.value(kSettingsKey).toString());
    }
    return *cachedDeviceUrl();
}

void setDeviceBaseUrl(const QUrl& url)
{
    QSettings settings(deviceSettingsFile(), QSettings::IniFormat);
    // An empty url removes the key, so the next read gives an empty url and the build's address
    // applies.
    if (url.isEmpty())
        settings.remove(kSettingsKey);
    else
        settings.setValue(kSettingsKey, url.toString());
    settings.sync();
    // A failed save throws before the cache is updated, so the cache only ever holds a saved
    // choice.
    if (settings.status() != QSettings::NoError)
        throw AppError::plain(
            QStringLiteral("Cannot save the server's address in %1").arg(deviceSettingsFile()));
    cachedDeviceUrl() = url;
}

QUrl websiteUrl()
{
    // Left at the service's address, the website is whichever service is in use.
    if (QLatin1String(ORVELLE_WEBSITE_URL) == QLatin1String(ORVELLE_CLOUD_URL))
        return configuredBaseUrl();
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

void setDeviceSettingsFileForTesting(const QString& path)
{
    settingsFileOverride() = path;
    // Dropping the cache makes the next deviceBaseUrl read the newly chosen file.
    cachedDeviceUrl().reset();
}

} // namespace CloudConfig
