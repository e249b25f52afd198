/*
 * Backs the unlock screen. Unlock sends the typed password to the vault service and replaces the
 * screen with home when the vault opens. The forgotten-password path asks for confirmation,
 * deletes the cloud copy and then the local vault behind a progress dialog, and moves to setup.
 * The unlocking flag blocks overlapping attempts.
 */
#include "UnlockVaultPage.h"

#include "app/Dialogs.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Theme.h"
#include "core/SetIfChanged.h"
#include "services/SyncService.h"
#include "services/VaultFileDamaged.h"
#include "services/VaultService.h"

#include <QPointer>

namespace {

// Any std::exception from the cloud deletion is swallowed, so only the local deletion can make
// this task fail.
QCoro::Task<> deleteCloudThenLocalVault()
{
    // The cloud copy goes first. Whatever comes of it (deleted, none there, not signed in, offline,
    // refused) the local reset goes on.
    try {
        co_await SyncService::instance().deleteCloudVault();
    } catch (const std::exception&) {
    }
    co_await VaultService::instance().deleteVault();
}

} // namespace

ConfirmOptions UnlockVaultPage::forgotPasswordDialog()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Forgot Master Password?");
    options.titleColor = Palette::red;
    options.lines = {
        {QStringLiteral("WARNING: This will permanently delete ALL your vault data, including:"), true, {}},
        {QStringLiteral("• All saved SSH keys"), false, {}},
        {QStringLiteral("• All server connections"), false, {}},
        {QStringLiteral("• All command snippets"), false, {}},
        {QStringLiteral("• Cloud backup (if synced)"), false, {}},
        {QStringLiteral("This action cannot be undone."), true, Palette::red},
    };
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Delete Everything");
    options.destructive = true;
    options.dismissible = true;
    return options;
}

void UnlockVaultPage::setPassword(const QString& password)
{
    setIfChanged(this, m_password, password, &UnlockVaultPage::passwordChanged);
}

void UnlockVaultPage::togglePasswordHidden()
{
    m_passwordHidden = !m_passwordHidden;
    Q_EMIT passwordHiddenChanged();
}

void UnlockVaultPage::setUnlocking(bool unlocking)
{
    setIfChanged(this, m_unlocking, unlocking, &UnlockVaultPage::unlockingChanged);
}

void UnlockVaultPage::setErrorMessage(const QString& message)
{
    setIfChanged(this, m_errorMessage, message, &UnlockVaultPage::errorMessageChanged);
}

QCoro::Task<> UnlockVaultPage::_unlockVault()
{
    // The guard is what keeps Enter and the button from starting two unlocks at once.
    if (m_unlocking)
        co_return; // one attempt at a time
    setErrorMessage(QString());
    // Unlocking is set before the empty check, so that branch has to clear it again or the screen
    // would stay busy.
    setUnlocking(true);
    if (m_password.isEmpty()) {
        setErrorMessage(QStringLiteral("Please enter your master password"));
        setUnlocking(false);
        co_return;
    }

    const auto unlocked = co_await attempt(VaultService::instance().unlockVault(m_password));
    if (!unlocked.alive())
        co_return;
    // A thrown error keeps the typed password in the field. A damaged-file error is shown bare;
    // any other error gets the "Failed to unlock vault: " prefix.
    if (unlocked.failed()) {
        // A damaged file is not the password's fault: it stays in the field for when the file is put right.
        setErrorMessage(unlocked.failedWith<VaultFileDamaged>()
                            ? unlocked.error()
                            : QStringLiteral("Failed to unlock vault: ") + unlocked.error());
        setUnlocking(false);
        co_return;
    }
    // A false result means the password was wrong, so unlike the thrown-error case the field is
    // cleared for a fresh entry.
    if (!unlocked.value()) {
        setErrorMessage(QStringLiteral("Incorrect password. Please try again."));
        setPassword(QString());
        setUnlocking(false);
        co_return;
    }
    if (isShown())
        navigatorKey().replace(Routes::home);
}

QCoro::Task<> UnlockVaultPage::_showForgotPasswordDialog()
{
    // The page can be destroyed while the confirmation dialog is awaited; the guarded pointer lets
    // the code stop instead of touching a dead object.
    QPointer<UnlockVaultPage> self(this);
    const bool confirmed = co_await Dialogs::instance().confirm(forgotPasswordDialog());
    if (!self || !confirmed)
        co_return;
    co_await _deleteVaultAndReset();
}

QCoro::Task<> UnlockVaultPage::_deleteVaultAndReset()
{
    auto& dialogs = Dialogs::instance();
    dialogs.showProgress(QStringLiteral("Deleting vault..."));
    // Because cloud errors are swallowed inside the helper and attempt catches std::exception, a
    // failure reported here comes from deleting the local vault.
    const auto deleted = co_await attempt(deleteCloudThenLocalVault());
    // The progress dialog is closed before branching, so it goes away on both success and failure.
    dialogs.closeProgress();
    if (deleted.failed()) {
        Notices::instance().showError(QStringLiteral("Failed to delete vault: ") + deleted.error());
        co_return;
    }
    // The success notice is shown whether or not the page is still displayed. Only the move to
    // setup depends on the page being shown.
    Notices::instance().showSuccess(
        QStringLiteral("Vault deleted successfully. You can now create a new vault."));
    if (deleted.shown())
        navigatorKey().replace(Routes::setup);
}
