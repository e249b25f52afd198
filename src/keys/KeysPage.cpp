#include "KeysPage.h"

#include "AddKeySheet.h"
#include "app/Dialogs.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "services/VaultService.h"
#include "widgets/SyncStatusBubble.h"

#include <QPointer>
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
    QVariantList list;
    for (const Json& key : *m_keys) {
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
    if (self && result.toBool())
        _loadKeys();
}
