#pragma once

#include <QString>
#include <QUrl>

// Where the account and sync service lives, and the other addresses the build fixes (CMake
// ORVELLE_CLOUD_URL, ORVELLE_WEBSITE_URL, ORVELLE_SUPPORT_EMAIL).
//
// The service's address is chosen at run time. In order of precedence: a test's override, the
// environment variable ORVELLE_CLOUD_URL, the server chosen on this device (a small settings file in
// the app's config location, never in the vault and never synced), and last the build's address.
namespace CloudConfig {

enum class Source
{
    BuiltIn,     // the build's address
    Device,      // chosen on this device
    Environment, // ORVELLE_CLOUD_URL
    Testing      // setBaseUrlForTesting
};

// Origin of the account and sync service; fails when it is not an allowed origin.
QUrl baseUrl();
// The same address, unchecked (what the screens show), and where it comes from.
QUrl configuredBaseUrl();
Source baseUrlSource();
QUrl builtInBaseUrl();

// The server chosen on this device; empty when none is. Setting an empty url forgets the choice.
QUrl deviceBaseUrl();
void setDeviceBaseUrl(const QUrl& url);
// The file that remembers the choice.
QString deviceSettingsFile();

// The product website: the build's address, or the service's own pages (/terms, /privacy, /security)
// when the build left it at the service's address.
QUrl websiteUrl();
QString supportEmail();

// https://, or http:// to 127.0.0.0/8, ::1 or localhost.
bool isAllowedOrigin(const QUrl& url);
// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);
// How an address is shown: its host, with the port when it names one ("sync.example.org",
// "127.0.0.1:8787").
QString displayName(const QUrl& url);

void setBaseUrlForTesting(const QUrl& url);                // an empty url lifts the override
void setDeviceSettingsFileForTesting(const QString& path); // an empty path restores the real one

} // namespace CloudConfig
