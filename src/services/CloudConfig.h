#pragma once

#include <QString>
#include <QUrl>

// The addresses fixed at build time (CMake ORVELLE_CLOUD_URL, ORVELLE_WEBSITE_URL, ORVELLE_SUPPORT_EMAIL).
namespace CloudConfig {

// Origin of the account and sync service. Plain http is accepted for loopback hosts only.
QUrl baseUrl();
QUrl websiteUrl();
QString supportEmail();

// https://, or http:// to 127.0.0.0/8, ::1 or localhost.
bool isAllowedOrigin(const QUrl& url);

void setBaseUrlForTesting(const QUrl& url); // an empty url restores the built-in one

} // namespace CloudConfig
