#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// The account's entries in the platform's secure key-value store (Secret Service on Linux), under the
// service name "orvelle". Nothing is ever written anywhere else: when no secure store answers, every
// operation fails with an error that says so.
namespace SecureStore {

inline const QString kAccessToken = QStringLiteral("access_token");
inline const QString kRefreshToken = QStringLiteral("refresh_token");
inline const QString kUserId = QStringLiteral("user_id");

// The stored text, or none when there is no entry.
QCoro::Task<std::optional<QString>> read(QString key);
// Stores the text; an absent value removes the entry.
QCoro::Task<> write(QString key, std::optional<QString> value);
QCoro::Task<> remove(QString key);
// Removes every entry the app has ever written.
QCoro::Task<> clearAll();

// Tests point the store at their own service name so that they never touch a user's real entries.
void setServiceForTesting(const QString& service); // empty restores "orvelle"

} // namespace SecureStore
