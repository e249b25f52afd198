/*
 * Lets the user pick a vault key, installs its public line on the server of the page's current
 * tab, then offers to make that host sign in with it. install() starts _installKey without waiting
 * for it. _installKey checks the tab, gets the line, runs AuthorizedKeysInstall and reports
 * through notices, then offerSwitch asks and saves the host record. Tabs and the picker itself can
 * disappear across awaits, so both are held as QPointers and checked after waiting.
 */
#include "InstallKeyPicker.h"

#include "app/Notices.h"
#include "core/Attempt.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "keys/KeysPage.h"
#include "keys/PublicKeyOfRecord.h"
#include "services/VaultService.h"
#include "terminal/AuthorizedKeysInstall.h"
#include "terminal/TerminalPage.h"

#include <nlohmann/json.hpp>

void InstallKeyPicker::setPage(TerminalPage* page)
{
    // Signals only on a real change, so bindings do not re-run for the same page.
    if (m_page == page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

ConfirmOptions InstallKeyPicker::switchDialog(const QString& hostName, const QString& keyTitle)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Use this key?");
    options.lines = {
        {QStringLiteral("Sign in to %1 with the key \u201c%2\u201d from now on?").arg(hostName, keyTitle),
         false,
         {}}};
    options.cancelText = QStringLiteral("Not now");
    options.confirmText = QStringLiteral("Use Key");
    return options;
}

void InstallKeyPicker::loadKeys()
{
    m_keys = KeysPage::listOf(VaultService::instance().getSshKeys());
    Q_EMIT keysChanged();
}

QCoro::Task<> InstallKeyPicker::_installKey(QString keyId)
{
    const QString failed = QStringLiteral("Failed to install public key: ");
    // A QPointer, because the tab may close while the key line or the install is awaited.
    QPointer<TerminalTab> tab = m_page ? m_page->currentTab() : nullptr;
    if (!tab || !tab->connected() || !tab->session()) {
        Notices::instance().showError(failed + QStringLiteral("the session is not connected"));
        co_return;
    }
    const std::optional<Json> key = VaultService::instance().getSshKeyById(keyId);
    if (!key) {
        Notices::instance().showError(failed + QStringLiteral("SSH key not found in vault"));
        co_return;
    }
    QPointer<InstallKeyPicker> self(this);
    const std::optional<QString> line = co_await PublicKeyOfRecord::lineFor(*key);
    // A missing line ends quietly, and so does a destroyed picker, since offerSwitch would run on
    // it.
    if (!line || !self)
        co_return;
    if (!tab || !tab->session()) {
        Notices::instance().showError(failed + QStringLiteral("the session has ended"));
        co_return;
    }
    // Name and id are read before the long install await, in case the tab goes away during it.
    const QString hostName = tab->name();
    const QString hostId = tab->host().value(QStringLiteral("id")).toString();

    Dialogs::instance().showProgress(QStringLiteral("Installing public key on %1\u2026").arg(hostName));
    QCoro::Task<AuthorizedKeysInstall::Outcome> installing =
        AuthorizedKeysInstall::install(*tab->session(), *line);
    // Failure is checked through failed() on the result. The progress dialog is closed before
    // either outcome is reported.
    const auto installed = co_await ::attempt(std::move(installing));
    Dialogs::instance().closeProgress();
    if (installed.failed()) {
        Notices::instance().showError(failed + installed.error());
        co_return;
    }
    Notices::instance().showSuccess(
        installed.value() == AuthorizedKeysInstall::Outcome::Added
            ? QStringLiteral("Public key installed on %1").arg(hostName)
            : QStringLiteral("The public key is already installed on %1").arg(hostName));
    // The switch is offered after both Added and AlreadyThere, and only when the host has an id.
    if (self && !hostId.isEmpty())
        co_await offerSwitch(hostId, hostName, keyId);
}

QCoro::Task<> InstallKeyPicker::offerSwitch(QString hostId, QString hostName, QString keyId)
{
    auto& vault = VaultService::instance();
    std::optional<Json> host;
    // The host is looked up again by id so the update starts from the stored record. If several
    // records share the id, the last one wins.
    for (const Json& record : vault.getHosts()) {
        if (record.is_object() && JsonUtil::textOf(record, "id", QString()) == hostId)
            host = record;
    }
    const std::optional<Json> key = vault.getSshKeyById(keyId);
    if (!host || !key)
        co_return;
    const QString method = JsonUtil::textOf(*host, "authMethod", QString());
    const bool keyMethod =
        method == QLatin1String("ssh_key") || method == QLatin1String("ssh_key_passphrase");
    // Nothing to ask when the host already uses this key with a key-based method.
    if (keyMethod && JsonUtil::textOf(*host, "sshKeyId", QString()) == keyId)
        co_return; // it already does
    const QString keyTitle = JsonUtil::textOf(*key, "title", QStringLiteral("Untitled Key"));
    // No temporaries inside co_await expressions: GCC 12 destroys some of them twice.
    QCoro::Task<bool> asking = Dialogs::instance().confirm(switchDialog(hostName, keyTitle));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed)
        co_return;

    Json updated = *host;
    // A key record with a non-empty passphrase makes the host use the passphrase method.
    const bool withPassphrase = !JsonUtil::textOf(*key, "passphrase", QString()).isEmpty();
    updated["authMethod"] = withPassphrase ? "ssh_key_passphrase" : "ssh_key";
    updated["sshKeyId"] = JsonUtil::toStd(keyId);
    updated["updatedAt"] = Clock::nowMs();
    const auto saved = co_await ::attempt(vault.updateHost(std::move(updated)));
    if (saved.failed())
        Notices::instance().showError(QStringLiteral("Failed to save host: ") + saved.error());
    else
        Notices::instance().showSuccess(
            QStringLiteral("%1 now signs in with \u201c%2\u201d").arg(hostName, keyTitle));
}
