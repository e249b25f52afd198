/*
 * Backs the Hosts tab: _loadHosts fills the host list and the label chips from the vault, the
 * selected label narrows that list for the view, and every tile action names a host by its place
 * in the unfiltered list. Editing, adding, importing and deleting each await a sheet or dialog,
 * then may reload the list, but only if the page still exists, which a QPointer tracks across the
 * await. The session count is read live from TerminalSessions, and its tabsChanged signal is
 * forwarded as the notify signal.
 */
#include "HostsPage.h"

#include "AddHostSheet.h"
#include "app/Dialogs.h"
#include "app/Navigator.h"
#include "app/Sheets.h"
#include "core/SetIfChanged.h"
#include "importers/ImportSshConfigSheet.h"
#include "services/VaultService.h"
#include "terminal/TerminalSessions.h"
#include "widgets/SyncStatusBubble.h"

#include <QPointer>
#include <nlohmann/json.hpp>

namespace {

using JsonUtil::textOf;

// "All" shows every host; any other label only the hosts that carry exactly that label.
bool shownUnder(const Json& host, const QString& label)
{
    // The "All" chip passes every entry, including ones that are not objects.
    if (label == HostsPage::allLabel)
        return true;
    // A host that is not an object, or has no string label, never matches a named label.
    const auto it = host.is_object() ? host.find("label") : host.end();
    return it != host.end() && it->is_string() && JsonUtil::toQt(it->get<std::string>()) == label;
}

} // namespace

HostsPage::HostsPage(QObject* parent) : PageController(parent)
{
    // sessionCount has no state of its own, so forwarding tabsChanged is what tells the view to
    // read it again.
    connect(&TerminalSessions::instance(), &TerminalSessions::tabsChanged, this,
            &HostsPage::sessionCountChanged);
}

int HostsPage::sessionCount() const
{
    return TerminalSessions::instance().count();
}

void HostsPage::showSessions()
{
    // With no running sessions, the call does nothing.
    if (sessionCount() > 0)
        navigatorKey().pushPage(terminalPageUrl());
}

QUrl HostsPage::terminalPageUrl()
{
    return Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml"));
}

ConfirmOptions HostsPage::deleteDialog(const QString& hostName)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Delete Host");
    options.lines = {{QStringLiteral("Are you sure you want to delete \"%1\"?").arg(hostName), false, {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Delete");
    options.destructive = true;
    return options;
}

QString HostsPage::displayName(const Json& host)
{
    const auto it = host.find("name");
    // A missing or null name shows "Unknown", a string shows without quotes, and any other value
    // shows as its JSON text, so a name of 42 shows "42".
    if (it == host.end() || it->is_null())
        return QStringLiteral("Unknown");
    return it->is_string() ? JsonUtil::toQt(it->get<std::string>()) : JsonUtil::toQt(it->dump());
}

void HostsPage::_registerSyncListener()
{
    SyncStatusBubble::registerSyncListener(this, QStringLiteral("_loadHosts"));
}

void HostsPage::_loadHosts()
{
    auto& vault = VaultService::instance();
    // The labels are rebuilt from scratch on each load: "All" first, then each other label once,
    // in the order it first appears in the vault. The selected label is left alone, so if no host
    // carries it any more it stays selected and shows nothing.
    m_labels = QStringList{allLabel};
    // A locked vault gives an empty list.
    m_hosts = vault.isUnlocked() ? vault.getHosts() : Json::array();
    for (const Json& host : *m_hosts) {
        if (!host.is_object())
            continue;
        const auto label = host.find("label");
        if (label == host.end() || !label->is_string())
            continue;
        const QString name = JsonUtil::toQt(label->get<std::string>());
        // A host labelled "All" adds no second chip.
        if (name != allLabel && !m_labels.contains(name))
            m_labels.append(name);
    }
    // This one signal is the notify of labels, selectedLabel and filteredHosts, so all three
    // refresh together.
    Q_EMIT hostsChanged();
}

void HostsPage::selectLabel(const QString& label)
{
    setIfChanged(this, m_selectedLabel, label, &HostsPage::hostsChanged);
}

Json HostsPage::filteredHosts() const
{
    Json shown = Json::array();
    for (const Json& host : *m_hosts) {
        if (shownUnder(host, m_selectedLabel))
            shown.push_back(host);
    }
    return shown;
}

QVariantList HostsPage::filteredHostList() const
{
    QVariantList list;
    // `index` is the host's position in m_hosts, not in this list. For example, with hosts [A
    // labelled x, B labelled y] and "y" selected, B is listed with index 1, so editHost(1) reaches
    // B.
    for (qsizetype i = 0; i < qsizetype(m_hosts->size()); ++i) {
        const Json& host = (*m_hosts)[size_t(i)];
        if (!host.is_object() || !shownUnder(host, m_selectedLabel))
            continue;
        list << QVariantMap{{QStringLiteral("index"), int(i)},
                            {QStringLiteral("id"), textOf(host, "id")},
                            {QStringLiteral("name"), displayName(host)},
                            {QStringLiteral("address"),
                             textOf(host, "username") + QLatin1Char('@') + textOf(host, "hostname")}};
    }
    return list;
}

void HostsPage::openHost(int index)
{
    // The view can pass an index from a list that is out of date, so it is bounds-checked before
    // use.
    if (index < 0 || index >= int(m_hosts->size()))
        return;
    const QVariantMap args{{QStringLiteral("host"), JsonUtil::toVariant((*m_hosts)[size_t(index)])}};
    navigatorKey().pushPage(terminalPageUrl(), args); // the list is not reloaded when the terminal closes
}

QCoro::Task<> HostsPage::openEditor(QVariantMap args)
{
    // The page can be destroyed while the sheet is open. Only a true result from the editor
    // triggers a reload.
    QPointer<HostsPage> self(this);
    const QVariant result = co_await Sheets::instance().open(AddHostSheet::pageUrl(), args);
    if (self && result.toBool())
        _loadHosts();
}

QCoro::Task<> HostsPage::_editHost(int index)
{
    if (index < 0 || index >= int(m_hosts->size()))
        co_return;
    const QVariantMap args{{QStringLiteral("host"), JsonUtil::toVariant((*m_hosts)[size_t(index)])}};
    co_await openEditor(args);
}

QCoro::Task<> HostsPage::_addHost()
{
    co_await openEditor({});
}

QCoro::Task<> HostsPage::_importSshConfig()
{
    QPointer<HostsPage> self(this);
    // The sheet's result is ignored.
    co_await Sheets::instance().open(ImportSshConfigSheet::pageUrl());
    if (self)
        _loadHosts();
}

QCoro::Task<> HostsPage::deleteQuietly(QString id)
{
    // A failed deletion shows nothing: the next reload shows the vault as it is.
    try {
        // deleteHost's exception is swallowed here, so no exception leaves this coroutine.
        co_await VaultService::instance().deleteHost(id);
    } catch (const std::exception&) {
    }
}

QCoro::Task<> HostsPage::_showDeleteConfirmation(int index)
{
    if (index < 0 || index >= int(m_hosts->size()))
        co_return;
    QPointer<HostsPage> self(this);
    // The host is copied before the dialog, so the name shown and the id deleted stay the same
    // even if a sync reloads m_hosts while the question is open.
    const Json host = (*m_hosts)[size_t(index)];
    const ConfirmOptions question = deleteDialog(displayName(host));
    const bool confirmed = co_await Dialogs::instance().confirm(question);
    if (!self || !confirmed)
        co_return;
    // The vault takes the record out before its save starts, so the reload right after no longer has it.
    deleteQuietly(textOf(host, "id"));
    _loadHosts();
}
