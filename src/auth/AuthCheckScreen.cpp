#include "AuthCheckScreen.h"

#include "app/Navigator.h"
#include "core/AppError.h"
#include "services/AuthService.h"
#include "services/VaultService.h"

#include <QPointer>

void AuthCheckScreen::initState()
{
    _checkAuth();
}

bool AuthCheckScreen::isRejection(const QString& errorText)
{
    return errorText == QLatin1String("Session revoked or invalid") || errorText == QLatin1String("No refresh token found");
}

QCoro::Task<> AuthCheckScreen::_checkAuth()
{
    QPointer<AuthCheckScreen> self(this);
    auto& auth = AuthService::instance();

    bool signedIn = false;
    try {
        signedIn = co_await auth.isLoggedIn();
    } catch (const std::exception&) {
        // The secure store cannot be read: nobody counts as signed in, and the account screen reports
        // the store's failure when the user signs in.
        signedIn = false;
    }
    if (!self || !isMounted())
        co_return;
    if (!signedIn) {
        navigatorKey().replace(QStringLiteral("/auth"));
        co_return;
    }

    QString failure;
    try {
        co_await auth.validateAndRefreshSession();
    } catch (const std::exception& e) {
        failure = errorText(e);
        if (failure.isEmpty())
            failure = QStringLiteral("Session validation failed");
    }
    if (!self || !isMounted())
        co_return;

    if (!failure.isEmpty() && isRejection(failure)) {
        // The cloud service refused this device's session: sign out and remove the vault it guarded.
        // The account screen follows even when one of the two steps fails.
        try {
            co_await auth.logout();
        } catch (const std::exception&) {
        }
        try {
            co_await VaultService::instance().deleteVault();
        } catch (const std::exception&) {
        }
        if (self && isMounted())
            navigatorKey().replace(QStringLiteral("/auth"));
        co_return;
    }

    bool exists = false;
    try {
        exists = co_await VaultService::instance().vaultExists();
    } catch (const std::exception&) {
        exists = false; // the setup screen reports why the vault cannot be made
    }
    if (!self || !isMounted())
        co_return;
    navigatorKey().replace(exists ? QStringLiteral("/unlock") : QStringLiteral("/setup"));
}
