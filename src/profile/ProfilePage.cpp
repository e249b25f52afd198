#include "ProfilePage.h"

#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Sheets.h"
#include "app/Theme.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"
#include "terminal/TerminalSettings.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace {

// The account step (sign-out, account deletion), then this device's vault goes.
QCoro::Task<> thenDeleteVault(QCoro::Task<> accountStep)
{
    co_await std::move(accountStep);
    co_await VaultService::instance().deleteVault();
}

} // namespace

ConfirmOptions ProfilePage::deleteAccountDialog()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Delete Account?");
    options.lines = {
        {QStringLiteral("This will permanently delete your account, vault, and all associated data. "
                        "This action cannot be undone."),
         false,
         {}},
    };
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Delete Account");
    options.destructive = true;
    options.dismissible = true;
    return options;
}

QCoro::Task<> ProfilePage::_loadEmail()
{
    const auto email = co_await attempt(AuthService::instance().getUserEmail());
    if (!email.shown())
        co_return;
    m_email = email.valueOr(std::nullopt); // an unreadable store shows "Unknown"
    Q_EMIT emailChanged();
}

QString ProfilePage::serverText()
{
    return QStringLiteral("Server: ") + CloudConfig::displayName(CloudConfig::configuredBaseUrl());
}

bool ProfilePage::boldIsBright()
{
    return TerminalSettings::boldIsBright();
}

void ProfilePage::setBoldIsBright(bool on)
{
    if (on == boldIsBright())
        return;
    TerminalSettings::setBoldIsBright(on);
    Q_EMIT boldIsBrightChanged();
}

void ProfilePage::openSessions()
{
    Sheets::instance().open(Navigator::pageUrl(QStringLiteral("profile/SessionsSheet.qml")));
}

void ProfilePage::_openLink(const QString& path)
{
    QUrl url = CloudConfig::websiteUrl();
    url.setPath(path);
    QDesktopServices::openUrl(url);
}

void ProfilePage::openSupport()
{
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(CloudConfig::supportEmail());
    QDesktopServices::openUrl(mail);
}

QCoro::Task<> ProfilePage::_logout()
{
    if (!m_leaving)
        co_await leave(AuthService::instance().logout(), QStringLiteral("Failed to logout: "));
}

QCoro::Task<> ProfilePage::leave(QCoro::Task<> accountStep, QString failurePrefix)
{
    m_leaving = true;
    const auto left = co_await attempt(thenDeleteVault(std::move(accountStep)));
    if (!left.alive())
        co_return;
    m_leaving = false;
    if (left.failed()) {
        // Leaving for the account screen would claim a sign-out that did not fully happen.
        Notices::instance().showError(failurePrefix + left.error());
        co_return;
    }
    if (isShown())
        navigatorKey().clearAndShow(Routes::auth);
}

QCoro::Task<> ProfilePage::_showDeleteAccountDialog()
{
    if (m_leaving)
        co_return;
    QPointer<ProfilePage> self(this);
    const ConfirmOptions options = deleteAccountDialog();
    const bool confirmed = co_await Dialogs::instance().confirm(options);
    if (!self || !confirmed)
        co_return;
    co_await _deleteAccount();
}

QCoro::Task<> ProfilePage::_deleteAccount()
{
    if (!m_leaving)
        co_await leave(AuthService::instance().deleteAccount(), QStringLiteral("Failed to delete account: "));
}
