/*
 * Backs the profile screen. The static getters and setters pass straight through to LockSettings,
 * TerminalSettings, VaultService and CloudConfig. The coroutine handlers follow a dialog, then
 * service call, then notice sequence. initState forwards VaultService's version signal and
 * LockSettings' notifier to this page's notify signals, so those properties refresh when something
 * else changes them. Sign-out and account deletion share leave(), which runs the account step,
 * deletes the local vault and then shows the account screen. m_leaving stops a second start while
 * one is under way.
 */
#include "ProfilePage.h"

#include "app/LockSettings.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Sheets.h"
#include "app/Theme.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SyncService.h"
#include "services/VaultCipher.h"
#include "services/VaultService.h"
#include "terminal/TerminalSettings.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace {

// The account step (sign-out, account deletion), then this device's vault goes.
QCoro::Task<> thenDeleteVault(QCoro::Task<> accountStep)
{
    // If the account step throws, the vault deletion is never reached, so a failed sign-out leaves
    // the local vault in place.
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

// The minimum version in the second line comes from the ORVELLE_VERSION build macro, so it always
// names the running build.
ConfirmOptions ProfilePage::upgradeDialog()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Upgrade Vault Encryption");
    options.lines = {
        {QStringLiteral("Your vault will be encrypted again with strong encryption (version 2: Argon2id and "
                        "AES-256-GCM)."),
         false,
         {}},
        {QStringLiteral("Every device that syncs this vault needs Orvelle %1 or later.")
             .arg(QStringLiteral(ORVELLE_VERSION)),
         false,
         {}},
        {QStringLiteral("Enter your master password to continue."), false, {}},
    };
    options.confirmText = QStringLiteral("Upgrade");
    options.input = ConfirmOptions::Input{false};
    return options;
}

// Only the backup's file name is shown here, not its full path.
ConfirmOptions ProfilePage::restoreBackupDialog(const QString& fileName)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Restore from Backup");
    options.lines = {
        {QStringLiteral("The vault in %1 will replace this device's vault. The current vault file is kept "
                        "beside it.")
             .arg(fileName),
         false,
         {}},
        {QStringLiteral("Enter the backup's master password."), false, {}},
    };
    options.confirmText = QStringLiteral("Restore");
    options.destructive = true;
    options.input = ConfirmOptions::Input{false};
    return options;
}

// Connections made with this page as context are dropped when the page is destroyed. The e-mail
// load is started but not awaited.
void ProfilePage::initState()
{
    connect(&VaultService::instance(), &VaultService::vaultVersionChanged, this,
            &ProfilePage::vaultVersionChanged);
    connect(&LockSettings::notifier(), &LockSettingsNotifier::changed, this,
            &ProfilePage::lockSettingsChanged);
    _loadEmail();
}

// Derived from canUpgradeEncryption: any version below VaultCipher::kStrong reads as "Standard
// (version 1)", and anything else reads as "Strong (version 2)".
QString ProfilePage::vaultEncryptionText()
{
    return canUpgradeEncryption() ? QStringLiteral("Standard (version 1)")
                                  : QStringLiteral("Strong (version 2)");
}

bool ProfilePage::canUpgradeEncryption()
{
    return VaultService::instance().vaultVersion() < VaultCipher::kStrong;
}

bool ProfilePage::lockOnScreenSaver()
{
    return LockSettings::lockOn(LockSettings::Trigger::ScreenSaver);
}

// The lock setters emit no signal themselves. The view refreshes only through the
// LockSettingsNotifier::changed connection made in initState.
void ProfilePage::setLockOnScreenSaver(bool on)
{
    LockSettings::setLockOn(LockSettings::Trigger::ScreenSaver, on);
}

bool ProfilePage::lockOnSessionLock()
{
    return LockSettings::lockOn(LockSettings::Trigger::SessionLock);
}

void ProfilePage::setLockOnSessionLock(bool on)
{
    LockSettings::setLockOn(LockSettings::Trigger::SessionLock, on);
}

bool ProfilePage::lockBeforeSleep()
{
    return LockSettings::lockOn(LockSettings::Trigger::Sleep);
}

void ProfilePage::setLockBeforeSleep(bool on)
{
    LockSettings::setLockOn(LockSettings::Trigger::Sleep, on);
}

int ProfilePage::inactivityMinutes()
{
    return LockSettings::inactivityMinutes();
}

void ProfilePage::setInactivityMinutes(int minutes)
{
    LockSettings::setInactivityMinutes(minutes);
}

QList<int> ProfilePage::inactivityChoices()
{
    return LockSettings::inactivityChoices();
}

void ProfilePage::changeMasterPassword()
{
    Sheets::instance().open(Navigator::pageUrl(QStringLiteral("profile/ChangePasswordSheet.qml")));
}

// Uses the local current date in ISO form, so exports made on different days get different names.
QString ProfilePage::backupFileName()
{
    return QStringLiteral("orvelle-vault-%1.encrypted").arg(QDate::currentDate().toString(Qt::ISODate));
}

QCoro::Task<> ProfilePage::_upgradeEncryption()
{
    auto& vault = VaultService::instance();
    // Does nothing when the vault is already at kStrong, even if the view calls it anyway.
    if (!canUpgradeEncryption())
        co_return;
    // The QPointer lets the code after the dialog detect that the page was destroyed while the
    // question was open.
    QPointer<ProfilePage> self(this);
    const ConfirmOptions question = upgradeDialog();
    const std::optional<QString> password = co_await Dialogs::instance().askText(question);
    if (!self || !password)
        co_return;
    // The password is checked before the progress dialog opens, so a wrong entry ends with only a
    // notice and no change to the vault.
    if (!vault.isMasterPassword(*password)) {
        Notices::instance().showError(QStringLiteral("Incorrect password. Please try again."));
        co_return;
    }
    Dialogs::instance().showProgress(QStringLiteral("Upgrading vault encryption..."));
    // rekeyVault is given only the version here, unlike the password change, which also passes the
    // new password.
    const auto upgraded = co_await attempt(vault.rekeyVault(VaultCipher::kStrong));
    if (upgraded.failed()) {
        Dialogs::instance().closeProgress();
        Notices::instance().showError(QStringLiteral("Failed to upgrade the vault: ") + upgraded.error());
        co_return;
    }
    const auto uploaded = co_await attempt(SyncService::instance().uploadIfSignedIn());
    // The progress dialog closes on both upload outcomes; the failed-upgrade branch closes it on
    // its own path.
    Dialogs::instance().closeProgress();
    if (uploaded.failed())
        Notices::instance().showError(QStringLiteral("Vault upgraded. Uploading it failed: ") +
                                      uploaded.error());
    else
        Notices::instance().showSuccess(QStringLiteral("Vault upgraded to strong encryption"));
}

QCoro::Task<> ProfilePage::_exportBackup(QString path)
{
    // An empty path occurs when the chosen URL is not a local file, because QUrl::toLocalFile
    // returns empty for those.
    if (path.isEmpty())
        co_return;
    const auto exported = co_await attempt(VaultService::instance().exportBackup(path));
    if (exported.failed())
        Notices::instance().showError(QStringLiteral("Failed to export the backup: ") + exported.error());
    else
        Notices::instance().showSuccess(QStringLiteral("Encrypted backup saved to ") +
                                        QDir::toNativeSeparators(path));
}

QCoro::Task<> ProfilePage::_restoreBackup(QString path)
{
    if (path.isEmpty())
        co_return;
    QPointer<ProfilePage> self(this);
    const ConfirmOptions question = restoreBackupDialog(QFileInfo(path).fileName());
    const std::optional<QString> password = co_await Dialogs::instance().askText(question);
    if (!self || !password)
        co_return;
    // Two failure forms: failed() means the restore raised an error, while a false value means the
    // password did not open the backup.
    const auto restored = co_await attempt(VaultService::instance().restoreBackup(path, *password));
    if (restored.failed()) {
        Notices::instance().showError(QStringLiteral("Failed to restore the backup: ") + restored.error());
        co_return;
    }
    if (!restored.value()) {
        Notices::instance().showError(QStringLiteral("Incorrect password. Please try again."));
        co_return;
    }
    Notices::instance().showSuccess(QStringLiteral("Vault restored from the backup"));
    // Every screen shows the restored vault's records from a fresh start.
    if (restored.shown())
        navigatorKey().clearAndShow(Routes::home);
}

QCoro::Task<> ProfilePage::_loadEmail()
{
    const auto email = co_await attempt(AuthService::instance().getUserEmail());
    // When the result is not shown, it is dropped. A failed read becomes nullopt through valueOr,
    // so emailText shows "Unknown".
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
    // Skips both the settings write and the signal when the value is unchanged.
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
    // Only the path is replaced; the scheme and host come from the configured website URL.
    QUrl url = CloudConfig::websiteUrl();
    url.setPath(path);
    QDesktopServices::openUrl(url);
}

void ProfilePage::openSupport()
{
    // The support address becomes the path of a mailto URL, which the desktop hands to the mail
    // client.
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(CloudConfig::supportEmail());
    QDesktopServices::openUrl(mail);
}

QCoro::Task<> ProfilePage::_logout()
{
    // A second sign-out press while leaving is ignored.
    if (!m_leaving)
        co_await leave(AuthService::instance().logout(), QStringLiteral("Failed to logout: "));
}

QCoro::Task<> ProfilePage::leave(QCoro::Task<> accountStep, QString failurePrefix)
{
    // The flag is set before the first await, so logout and deletion presses arriving during the
    // work are refused.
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
    // Navigates only if the page is still on screen once the vault is gone.
    if (isShown())
        navigatorKey().clearAndShow(Routes::auth);
}

QCoro::Task<> ProfilePage::_showDeleteAccountDialog()
{
    // No confirmation is offered while a sign-out or deletion is already running.
    if (m_leaving)
        co_return;
    QPointer<ProfilePage> self(this);
    const ConfirmOptions options = deleteAccountDialog();
    const bool confirmed = co_await Dialogs::instance().confirm(options);
    if (!self || !confirmed)
        co_return;
    // _deleteAccount checks m_leaving again, since another leave may have started while the dialog
    // was open.
    co_await _deleteAccount();
}

QCoro::Task<> ProfilePage::_deleteAccount()
{
    if (!m_leaving)
        co_await leave(AuthService::instance().deleteAccount(), QStringLiteral("Failed to delete account: "));
}
