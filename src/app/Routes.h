#pragma once

#include <QString>

// The navigator's route names (MainApp::routeTable() maps each to its page).
namespace Routes {

// The start-up gate: the account check.
inline const QString start = QStringLiteral("/");
// The signed-in app: the navigation rail with its tabs.
inline const QString home = QStringLiteral("/home");
inline const QString unlock = QStringLiteral("/unlock");
inline const QString setup = QStringLiteral("/setup");
inline const QString auth = QStringLiteral("/auth");
// The vault gate: unlock when a vault file exists, setup otherwise.
inline const QString vaultCheck = QStringLiteral("/vaultCheck");
// Opened only by the account screen, in its own place, with the downloaded cloud vault copy.
inline const QString restoreCloudVault = QStringLiteral("/restoreCloudVault");

} // namespace Routes
