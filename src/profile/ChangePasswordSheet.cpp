/*
 * Controller for the change-password sheet. Each field setter emits fieldsChanged, and the
 * strength properties read from the new password, so the view recomputes them on every keystroke.
 * _changePassword checks its inputs in a fixed order, then re-encrypts the vault, then uploads it.
 * It reports progress and errors through setState, which emits stateChanged once for both values.
 */
#include "ChangePasswordSheet.h"

#include "app/Notices.h"
#include "auth/SetupVaultPage.h"
#include "core/Attempt.h"
#include "services/SyncService.h"
#include "services/VaultService.h"

// Each setter emits even when the text has not changed. One signal covers all three fields and the
// three strength properties.
void ChangePasswordSheet::setCurrentPassword(const QString& text)
{
    m_current = text;
    Q_EMIT fieldsChanged();
}

void ChangePasswordSheet::setNewPassword(const QString& text)
{
    m_new = text;
    Q_EMIT fieldsChanged();
}

void ChangePasswordSheet::setConfirmation(const QString& text)
{
    m_confirmation = text;
    Q_EMIT fieldsChanged();
}

// Each strength getter calls passwordStrength(m_new) again, so a single fieldsChanged costs three
// evaluations.
double ChangePasswordSheet::strengthScore() const
{
    return SetupVaultPage::passwordStrength(m_new).score;
}

QString ChangePasswordSheet::strengthLabel() const
{
    return SetupVaultPage::passwordStrength(m_new).label;
}

QColor ChangePasswordSheet::strengthColor() const
{
    return SetupVaultPage::passwordStrength(m_new).color;
}

void ChangePasswordSheet::setState(bool changing, const QString& error)
{
    m_changing = changing;
    m_error = error;
    Q_EMIT stateChanged();
}

QCoro::Task<> ChangePasswordSheet::_changePassword()
{
    // Ignores repeat presses while a change is in flight.
    if (m_changing)
        co_return;
    auto& vault = VaultService::instance();
    // The order of checks decides which error shows. First the current password must match, then
    // SetupVaultPage::validate runs on the new password and confirmation, then the new password
    // must differ. For example, a valid new password equal to the correct current one fails only
    // at the third check.
    if (!vault.isMasterPassword(m_current)) {
        setState(false, QStringLiteral("The current master password is incorrect"));
        co_return;
    }
    if (const QString failure = SetupVaultPage::validate(m_new, m_confirmation); !failure.isEmpty()) {
        setState(false, failure);
        co_return;
    }
    if (m_new == m_current) {
        setState(false, QStringLiteral("The new master password must differ from the current one"));
        co_return;
    }

    // Clears any earlier error and sets changing before the long await, so the view can show
    // progress.
    setState(true, QString());
    const auto changed = co_await attempt(vault.rekeyVault(vault.vaultVersion(), m_new));
    // Returns without touching state when the attempt reports that it is not alive.
    if (!changed.alive())
        co_return;
    if (changed.failed()) {
        setState(false, QStringLiteral("Failed to change the master password: ") + changed.error());
        co_return;
    }
    // The vault file holds the new password whatever the upload does; a failed one is said, and the
    // next sync carries it.
    const auto uploaded = co_await attempt(SyncService::instance().uploadIfSignedIn());
    if (uploaded.failed())
        Notices::instance().showError(
            QStringLiteral("Master password changed. Uploading the vault failed: ") + uploaded.error());
    else
        Notices::instance().showSuccess(QStringLiteral("Master password changed"));
    // The sheet closes after either upload outcome, because the re-encryption has already
    // succeeded.
    if (uploaded.alive())
        closeSheet(true);
}
