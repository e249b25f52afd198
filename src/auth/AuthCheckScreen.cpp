#include "AuthCheckScreen.h"

#include "app/Navigator.h"
#include "app/Routes.h"
#include "services/AuthService.h"
#include "services/VaultService.h"

#include <QPointer>

void AuthCheckScreen::initState()
{
    _checkAuth();
}

bool AuthCheckScreen::isRejection(const QString& errorText)
{
    return errorText == QLatin1String("Session revoked or invalid") ||
           errorText == QLatin1String("No refresh token found");
}

QCoro::Task<> AuthCheckScreen::_checkAuth()
{
    auto& auth = AuthService::instance();

    // A secure store that cannot be read counts as nobody signed in; the account screen reports the
    // store's failure when the user signs in.
    const auto signedIn = co_await attempt(auth.isLoggedIn());
    if (!signedIn.shown())
        co_return;
    if (!signedIn.valueOr(false)) {
        navigatorKey().replace(Routes::auth);
        co_return;
    }

    const auto session = co_await attempt(auth.validateAndRefreshSession());
    if (!session.shown())
        co_return;

    if (session.failed() && isRejection(session.error())) {
        // The cloud service refused this device's session: sign out and remove the vault it guarded.
        // The account screen follows even when one of the two steps fails.
        QPointer<AuthCheckScreen> self(this);
        try {
            co_await auth.logout();
        } catch (const std::exception&) {
        }
        try {
            co_await VaultService::instance().deleteVault();
        } catch (const std::exception&) {
        }
        if (self && isShown())
            navigatorKey().replace(Routes::auth);
        co_return;
    }

    // The setup screen reports why the vault cannot be made.
    const auto exists = co_await attempt(VaultService::instance().vaultExists());
    if (!exists.shown())
        co_return;
    navigatorKey().replace(exists.valueOr(false) ? Routes::unlock : Routes::setup);
}
