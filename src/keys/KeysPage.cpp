/*
 * Backs the SSH key list page. _loadKeys copies the vault's keys into m_keys, or an empty list
 * while the vault is locked, and keyList flattens them for the view; sync events, adding and
 * deleting all reload through it. Copying and exporting derive a key's public line through
 * publicKeyOf. Export happens in two steps: _exportPublicKey keeps the line in m_exportLine and
 * asks the view for a file name, then writePublicKeyFile writes the line and clears it.
 */
#include "KeysPage.h"

#include "AddKeySheet.h"
#include "PublicKeyOfRecord.h"
#include "app/Dialogs.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "services/VaultService.h"
#include "widgets/SyncStatusBubble.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <nlohmann/json.hpp>

ConfirmOptions KeysPage::deleteDialog()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Delete SSH Key?");
    options.lines = {
        {QStringLiteral("Are you sure you want to delete this SSH key? This action cannot be undone."),
         false,
         {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Delete");
    options.destructive = true;
    return options;
}

QVariantList KeysPage::keyList() const
{
    return listOf(*m_keys);
}

QVariantList KeysPage::listOf(const Json& keys)
{
    QVariantList list;
    // Non-object entries are skipped, and missing fields get defaults: an empty id, "Untitled Key"
    // and "Unknown".
    for (const Json& key : keys) {
        if (!key.is_object())
            continue;
        list << QVariantMap{
            {QStringLiteral("id"), JsonUtil::textOf(key, "id", QString())},
            {QStringLiteral("title"), JsonUtil::textOf(key, "title", QStringLiteral("Untitled Key"))},
            {QStringLiteral("keyType"), JsonUtil::textOf(key, "keyType", QStringLiteral("Unknown"))}};
    }
    return list;
}

void KeysPage::_registerSyncListener()
{
    // The listener is registered by method name, so renaming _loadKeys also needs this string
    // changed.
    SyncStatusBubble::registerSyncListener(this, QStringLiteral("_loadKeys"));
}

void KeysPage::_loadKeys()
{
    auto& vault = VaultService::instance();
    m_keys = vault.isUnlocked() ? vault.getSshKeys() : Json::array();
    Q_EMIT keysChanged();
}

QCoro::Task<> KeysPage::_deleteKey(QString id)
{
    QPointer<KeysPage> self(this);
    const ConfirmOptions question = deleteDialog();
    const bool confirmed = co_await Dialogs::instance().confirm(question);
    if (!self || !confirmed)
        co_return;
    const auto deleted = co_await attempt(VaultService::instance().deleteSshKey(id));
    if (!deleted.alive())
        co_return;
    if (deleted.failed()) {
        if (isShown())
            Notices::instance().showError(QStringLiteral("Failed to delete key: ") + deleted.error());
        co_return;
    }
    _loadKeys();
    if (isShown())
        Notices::instance().showSuccess(QStringLiteral("SSH key deleted successfully"));
}

QCoro::Task<> KeysPage::_addKey()
{
    QPointer<KeysPage> self(this);
    const QVariant result = co_await Sheets::instance().open(AddKeySheet::pageUrl());
    // The list is reloaded only when the sheet closed with a true result, as AddKeySheet gives
    // after storing a key.
    if (self && result.toBool())
        _loadKeys();
}

QCoro::Task<std::optional<QString>> KeysPage::publicKeyOf(QString id)
{
    // An unknown id yields no line, and both callers then do nothing.
    const std::optional<Json> key = VaultService::instance().getSshKeyById(id);
    if (!key)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> deriving = PublicKeyOfRecord::lineFor(*key);
    co_return co_await std::move(deriving);
}

QCoro::Task<> KeysPage::_copyPublicKey(QString id)
{
    QPointer<KeysPage> self(this);
    const std::optional<QString> line = co_await publicKeyOf(id);
    if (!self || !line)
        co_return;
    QGuiApplication::clipboard()->setText(*line);
    if (isShown())
        Notices::instance().showSuccess(QStringLiteral("Public key copied"));
}

QCoro::Task<> KeysPage::_exportPublicKey(QString id)
{
    QPointer<KeysPage> self(this);
    const std::optional<QString> line = co_await publicKeyOf(id);
    if (!self || !line)
        co_return;
    m_exportLine = *line;
    const std::optional<Json> key = VaultService::instance().getSshKeyById(id);
    QString name = key ? JsonUtil::textOf(*key, "title", QString()).trimmed() : QString();
    // Runs of characters other than letters, digits, '.', '_' and '-' become one "_": "My key
    // (work)" gives "My_key_work_", and an empty name falls back to "key.pub".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), QStringLiteral("_"));
    Q_EMIT exportFileRequested((name.isEmpty() ? QStringLiteral("key") : name) + QStringLiteral(".pub"));
}

void KeysPage::writePublicKeyFile(const QUrl& file)
{
    // A non-local URL is passed on as its full text.
    _writePublicKeyFile(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

void KeysPage::_writePublicKeyFile(const QString& path)
{
    // Without a pending export nothing is written.
    if (m_exportLine.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write((m_exportLine + QLatin1Char('\n')).toUtf8()) >= 0 && file.commit();
    if (written)
        Notices::instance().showSuccess(QStringLiteral("Public key saved to ") + QFileInfo(path).fileName());
    else
        Notices::instance().showError(QStringLiteral("Failed to save public key: ") + file.errorString());
    // Cleared whether or not the write succeeded, so writing again needs a new export.
    m_exportLine.clear();
}
