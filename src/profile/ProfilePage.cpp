#include "ProfilePage.h"

#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "app/Theme.h"
#include "core/AppError.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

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
    QPointer<ProfilePage> self(this);
    std::optional<QString> email;
    try {
        email = co_await AuthService::instance().getUserEmail();
    } catch (const std::exception&) {
        email.reset(); // an unreadable store shows "Unknown"
    }
    if (!self || !isMounted())
        co_return;
    m_email = email;
    Q_EMIT emailChanged();
}

QString ProfilePage::serverText()
{
    return QStringLiteral("Server: ") + CloudConfig::displayName(CloudConfig::configuredBaseUrl());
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
    if (m_leaving)
        co_return;
    m_leaving = true;
    QPointer<ProfilePage> self(this);
    QString error;
    try {
        co_await AuthService::instance().logout();
        co_await VaultService::instance().deleteVault();
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self)
        co_return;
    m_leaving = false;
    if (!error.isEmpty()) {
        // Leaving for the account screen would claim a sign-out that did not fully happen.
        Notices::instance().showError(QStringLiteral("Failed to logout: ") + error);
        co_return;
    }
    if (isMounted())
        navigatorKey().clearAndShow(QStringLiteral("/auth"));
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
    if (m_leaving)
        co_return;
    m_leaving = true;
    QPointer<ProfilePage> self(this);
    QString error;
    try {
        co_await AuthService::instance().deleteAccount();
        co_await VaultService::instance().deleteVault();
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self)
        co_return;
    m_leaving = false;
    if (!error.isEmpty()) {
        Notices::instance().showError(QStringLiteral("Failed to delete account: ") + error);
        co_return;
    }
    if (isMounted())
        navigatorKey().clearAndShow(QStringLiteral("/auth"));
}
