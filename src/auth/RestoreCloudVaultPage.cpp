/*
 * Runs the restore screen, which receives a downloaded cloud vault copy as JSON text in its page
 * arguments. restore() writes the copy as the local vault file, moving any existing file aside,
 * and tries to unlock it with the typed master password. Success goes home; a wrong password
 * clears the field for another try. skip() goes to the vault gate. forgotPassword() asks for
 * confirmation, deletes the cloud copy and then goes to the vault gate. While m_restoring is set,
 * skip, forgot-password and new attempts are ignored.
 */
#include "RestoreCloudVaultPage.h"

#include "app/Dialogs.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Theme.h"
#include "core/SetIfChanged.h"
#include "services/SyncService.h"
#include "services/VaultService.h"

#include <QDir>
#include <QPointer>
#include <nlohmann/json.hpp>

namespace {

// Long enough to read a path.
constexpr int kBackupNoticeMs = 10000;

// Writes the copy as the vault file and opens it with the password. An existing local vault file is
// moved aside first; `backup` receives where it went, even when opening then fails.
QCoro::Task<bool> restoreCopy(Json copy, QString password, std::optional<QString>& backup)
{
    // copy and password are taken by value so the coroutine owns them across suspensions. backup
    // is a reference, so the caller's variable must outlive the task; _restoreVault keeps it alive
    // by awaiting.
    std::optional<QString> written =
        co_await SyncService::instance().writeCloudCopyAsVaultFile(std::move(copy));
    backup = std::move(written);
    co_return co_await VaultService::instance().unlockVault(password);
}

} // namespace

const QString RestoreCloudVaultPage::copyArgument = QStringLiteral("cloudVaultCopy");

// The copy travels as compact JSON text inside the variant map, and cloudVaultCopy parses it back.
// The result is whatever the navigator's replace returns.
bool RestoreCloudVaultPage::open(const Json& cloudVaultCopy)
{
    QVariantMap args;
    args.insert(copyArgument, QString::fromStdString(JsonUtil::compact(cloudVaultCopy)));
    return navigatorKey().replace(Routes::restoreCloudVault, args);
}

ConfirmOptions RestoreCloudVaultPage::forgotPasswordDialog()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Forgot Master Password?");
    options.titleColor = Palette::red;
    options.lines = {
        {QStringLiteral("WARNING: This will permanently delete your cloud vault, including:"), true, {}},
        {QStringLiteral("• All saved SSH keys"), false, {}},
        {QStringLiteral("• All server connections"), false, {}},
        {QStringLiteral("• All command snippets"), false, {}},
        {QStringLiteral("You can then create a new vault with a new master password."), false, {}},
        {QStringLiteral("This action cannot be undone."), true, Palette::red},
    };
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Delete Cloud Vault");
    options.destructive = true;
    options.dismissible = true;
    return options;
}

// A missing, empty, unparsable or non-object argument all end in an empty object instead of an
// exception.
Json RestoreCloudVaultPage::cloudVaultCopy() const
{
    // The copy travels as its JSON text, so its values reach the vault file exactly as received.
    const QString text = pageArgs().value(copyArgument).toString();
    if (!text.isEmpty()) {
        try {
            Json copy = JsonUtil::parse(text.toStdString());
            if (copy.is_object())
                return copy;
        } catch (const std::exception&) {
        }
    }
    return Json::object();
}

void RestoreCloudVaultPage::setPassword(const QString& password)
{
    setIfChanged(this, m_password, password, &RestoreCloudVaultPage::passwordChanged);
}

void RestoreCloudVaultPage::togglePasswordHidden()
{
    m_passwordHidden = !m_passwordHidden;
    Q_EMIT passwordHiddenChanged();
}

void RestoreCloudVaultPage::setRestoring(bool restoring)
{
    setIfChanged(this, m_restoring, restoring, &RestoreCloudVaultPage::restoringChanged);
}

void RestoreCloudVaultPage::setErrorMessage(const QString& message)
{
    setIfChanged(this, m_errorMessage, message, &RestoreCloudVaultPage::errorMessageChanged);
}

void RestoreCloudVaultPage::skip()
{
    // Ignored during a restore, so the user cannot leave while the vault file is being replaced.
    if (m_restoring || !isMounted())
        return;
    navigatorKey().replace(Routes::vaultCheck);
}

void RestoreCloudVaultPage::forgotPassword()
{
    if (m_restoring)
        return;
    _showForgotPasswordDialog();
}

QCoro::Task<> RestoreCloudVaultPage::_restoreVault()
{
    if (m_restoring)
        co_return; // one attempt at a time
    // The old error is cleared first so it does not linger over a new attempt. The empty-password
    // check runs after restoring is set and resets it itself.
    setErrorMessage(QString());
    setRestoring(true);
    if (m_password.isEmpty()) {
        setErrorMessage(QStringLiteral("Please enter your master password"));
        setRestoring(false);
        co_return;
    }

    std::optional<QString> backup;
    const auto unlocked = co_await attempt(restoreCopy(cloudVaultCopy(), m_password, backup));
    // If the result is not alive(), the page is left untouched.
    if (!unlocked.alive())
        co_return;
    // The path is kept across attempts: a later attempt that moved nothing leaves the earlier
    // backup path in place.
    if (backup)
        m_backupPath = *backup;
    if (unlocked.failed()) {
        setErrorMessage(QStringLiteral("Failed to restore vault: ") + unlocked.error());
        setRestoring(false);
        co_return;
    }
    // A plain false from unlockVault means a wrong password. The field is cleared for another try,
    // and the next attempt writes the copy again.
    if (!unlocked.value()) {
        setErrorMessage(QStringLiteral("Incorrect master password. Please try again."));
        setPassword(QString());
        setRestoring(false);
        co_return;
    }
    // A backup made by an earlier attempt (under a wrong password) is the one this restore replaced.
    if (!m_backupPath.isEmpty())
        Notices::instance().showSuccess(
            QStringLiteral("Vault restored. The previous local vault was kept at ") +
                QDir::toNativeSeparators(m_backupPath),
            kBackupNoticeMs);
    if (isShown())
        navigatorKey().replace(Routes::home);
}

QCoro::Task<> RestoreCloudVaultPage::_showForgotPasswordDialog()
{
    QPointer<RestoreCloudVaultPage> self(this);
    const bool confirmed = co_await Dialogs::instance().confirm(forgotPasswordDialog());
    // Re-checked after the await because restore() is not blocked by the open dialog.
    if (!self || !confirmed || m_restoring)
        co_return;
    co_await _deleteCloudVaultAndReset();
}

QCoro::Task<> RestoreCloudVaultPage::_deleteCloudVaultAndReset()
{
    auto& dialogs = Dialogs::instance();
    dialogs.showProgress(QStringLiteral("Deleting cloud vault..."));
    // Deleted, or there was none: both are fine.
    const auto deleted = co_await attempt(SyncService::instance().deleteCloudVault());
    // The progress dialog is closed before branching, so both outcomes dismiss it.
    dialogs.closeProgress();
    if (deleted.failed()) {
        Notices::instance().showError(QStringLiteral("Failed to delete cloud vault: ") + deleted.error());
        co_return;
    }
    Notices::instance().showSuccess(QStringLiteral("Cloud vault deleted. You can now create a new vault."));
    // The success notice appears even if the page is no longer shown(); only the navigation
    // depends on it.
    if (deleted.shown())
        navigatorKey().replace(Routes::vaultCheck);
}
