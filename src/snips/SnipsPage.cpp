/*
 * Backs the Snips tab: loadSnips reads through SnipStore into m_snips and announces the change,
 * and a tap marks the copy in CopiedMark. A delete is confirmed, sent to the vault service and
 * followed by a reload, and the add sheet is awaited through addSheetClosed. Each coroutine
 * rechecks the page after its awaits before touching it.
 */
#include "SnipsPage.h"

#include "CopiedMark.h"
#include "SnipStore.h"
#include "app/Dialogs.h"
#include "app/Notices.h"
#include "core/SetIfChanged.h"
#include "services/VaultService.h"
#include "widgets/SyncStatusBubble.h"

#include <QCoroSignal>
#include <QPointer>
#include <nlohmann/json.hpp>

SnipsPage::SnipsPage(QObject* parent) : PageController(parent), m_copied(new CopiedMark(this)) {}

ConfirmOptions SnipsPage::deleteDialog(const QString& description)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Delete Snip");
    options.lines = {
        {QStringLiteral("Are you sure you want to delete \"") + description + QStringLiteral("\"?"),
         false,
         {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Delete");
    options.destructive = true;
    return options;
}

QVariantList SnipsPage::snips() const
{
    return SnipStore::toVariantList(*m_snips);
}

void SnipsPage::_registerSyncListener()
{
    SyncStatusBubble::registerSyncListener(this, QStringLiteral("_loadSnips"));
}

void SnipsPage::setLoading(bool loading)
{
    setIfChanged(this, m_loading, loading, &SnipsPage::loadingChanged);
}

QCoro::Task<> SnipsPage::loadSnips()
{
    setLoading(true);
    auto loaded = co_await attempt(SnipStore::loadSnips());
    if (!loaded.alive())
        co_return;
    // After a failure: whatever the failed fill left.
    Json snips = loaded.failed() ? VaultService::instance().getSnips() : std::move(loaded.value());
    // A vault value that is not an array is replaced by an empty array, so the views get an array.
    m_snips = snips.is_array() ? std::move(snips) : Json::array();
    setLoading(false);
    Q_EMIT snipsChanged();
    // The error shows only while the page is on screen; the list above is updated either way.
    if (loaded.failed() && isShown())
        Notices::instance().showError(QStringLiteral("Failed to add default snips: ") + loaded.error());
}

void SnipsPage::_copyToClipboard(const QString& command)
{
    m_copied->copy(command);
}

QCoro::Task<> SnipsPage::_showDeleteConfirmation(QString id, QString description)
{
    QPointer<SnipsPage> self(this);
    ConfirmOptions options = deleteDialog(description);
    const bool confirmed = co_await Dialogs::instance().confirm(std::move(options));
    // A cancel, or a page that went away during the dialog, ends here without deleting.
    if (!self || !confirmed)
        co_return;
    co_await _deleteSnip(id);
}

QCoro::Task<> SnipsPage::_deleteSnip(QString id)
{
    QPointer<SnipsPage> self(this);
    const auto deleted = co_await attempt(VaultService::instance().deleteSnip(id));
    if (deleted.failed()) {
        if (deleted.shown())
            Notices::instance().showError(QStringLiteral("Failed to delete snip: ") + deleted.error());
        co_return;
    }
    if (!deleted.alive())
        co_return;
    // The reload finishes before the success notice, so the notice follows the refreshed list.
    co_await loadSnips();
    if (self && isShown())
        Notices::instance().showSuccess(QStringLiteral("Snip deleted successfully!"));
}

QCoro::Task<> SnipsPage::_showAddSnipSheet()
{
    // A second press while the sheet is open returns at once, leaving a single waiter on
    // addSheetClosed.
    if (m_addSheetOpen)
        co_return;
    QPointer<SnipsPage> self(this);
    m_addSheetOpen = true;
    Q_EMIT addSheetOpenChanged();
    const QVariant result = co_await qCoro(this, &SnipsPage::addSheetClosed);
    if (!self)
        co_return;
    // Only a bool true, as sent after an add, reloads the list; a dismissal's invalid QVariant
    // does not.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        co_await loadSnips();
}

void SnipsPage::closeAddSheet(const QVariant& result)
{
    // addSheetClosed fires only when the sheet was open, so repeated closes resume the waiting
    // coroutine only once.
    if (setIfChanged(this, m_addSheetOpen, false, &SnipsPage::addSheetOpenChanged))
        Q_EMIT addSheetClosed(result);
}
