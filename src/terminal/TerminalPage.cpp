/*
 * Controller behind the terminal screen. It shares the process-wide TerminalSessions and passes
 * the current tab's state out as properties, which fall back to empty, false or -1 once the page
 * has left. initState makes this page the sessions' shown screen and opens a tab for any host
 * argument. leave runs at most once, whether reached from a navigator stack change, the close
 * action or the destructor. It ends the sessions only while this page is still the one showing
 * them. Closing a tab and closing all are coroutines that may ask first, then check the page and
 * tab again after the answer.
 */
#include "TerminalPage.h"

#include "app/Navigator.h"
#include "core/Json.h"
#include "core/SetIfChanged.h"
#include "services/VaultService.h"
#include "terminal/TerminalInput.h"
#include "terminal/TerminalSessions.h"
#include "terminal/TerminalSettings.h"
#include "terminal/TerminalView.h"

#include <QPointer>
#include <nlohmann/json.hpp>

using JsonUtil::textOf;

TerminalPage::TerminalPage(QObject* parent)
    : PageController(parent), m_sessions(TerminalSessions::instance()),
      m_fontSize(TerminalSettings::fontSize())
{
    connect(&m_sessions, &TerminalSessions::tabsChanged, this, &TerminalPage::tabsChanged);
    // Re-watching comes before the signals so that listeners already see the new tab's state.
    // stateChanged is emitted too, because connected, status and the rest depend on which tab is
    // current.
    connect(&m_sessions, &TerminalSessions::currentChanged, this, [this] {
        watchCurrent();
        Q_EMIT currentChanged();
        Q_EMIT stateChanged();
    });
    // Leaving the screen is the page leaving the navigator's stack (the view may go a little later).
    connect(&navigatorKey(), &Navigator::stackChanged, this, [this] {
        if (m_started && !isMounted())
            leave();
    });
}

TerminalPage::~TerminalPage()
{
    // When the page has already left, m_left makes this call do nothing.
    leave();
}

void TerminalPage::initState()
{
    // Repeated calls are ignored, so the page registers with the sessions and opens its host at
    // most once.
    if (m_started)
        return;
    m_started = true;
    // Registering as the shown screen comes before any leave, which closes sessions only while
    // shownBy(this) holds; show also releases the key row's latches.
    m_sessions.show(this);
    const QVariantMap host = pageArgs().value(QStringLiteral("host")).toMap();
    if (!host.isEmpty())
        m_sessions.open(host);
    watchCurrent();
}

void TerminalPage::watchCurrent()
{
    // Drops the relay from the previously current tab, so that tab's state changes stop reaching
    // this page.
    disconnect(m_currentState);
    if (TerminalTab* tab = currentTab())
        m_currentState = connect(tab, &TerminalTab::stateChanged, this, &TerminalPage::stateChanged);
}

void TerminalPage::leave()
{
    // A page that never started owns no sessions, so there is nothing to end.
    if (m_left || !m_started)
        return;
    m_left = true;
    disconnect(m_currentState);
    // Unless the screen handed them on (Hosts, the lock), its sessions go with it.
    if (m_sessions.shownBy(this)) {
        m_sessions.hide();
        m_sessions.closeAll();
    }
}

TerminalTab* TerminalPage::currentTab() const
{
    // After leaving, every getter below falls back to its empty value through this null tab.
    return m_left ? nullptr : m_sessions.current();
}

TerminalModelHandle* TerminalPage::terminal() const
{
    TerminalTab* tab = currentTab();
    return tab ? tab->terminal() : nullptr;
}

std::shared_ptr<TerminalModel> TerminalPage::model() const
{
    TerminalTab* tab = currentTab();
    return tab ? tab->model() : nullptr;
}

bool TerminalPage::connecting() const
{
    TerminalTab* tab = currentTab();
    return tab && tab->connecting();
}

bool TerminalPage::connected() const
{
    TerminalTab* tab = currentTab();
    return tab && tab->connected();
}

bool TerminalPage::canReconnect() const
{
    TerminalTab* tab = currentTab();
    return tab && tab->canReconnect();
}

QString TerminalPage::status() const
{
    TerminalTab* tab = currentTab();
    return tab ? tab->status() : QStringLiteral("Disconnected");
}

QString TerminalPage::hostName() const
{
    TerminalTab* tab = currentTab();
    return tab ? tab->name() : QString();
}

QList<QObject*> TerminalPage::tabs() const
{
    QList<QObject*> list;
    if (!m_left) {
        for (TerminalTab* tab : m_sessions.tabs())
            list << tab;
    }
    return list;
}

int TerminalPage::currentIndex() const
{
    return m_left ? -1 : m_sessions.currentIndex();
}

void TerminalPage::setFontSize(int size)
{
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    TerminalSettings::setFontSize(size);
    Q_EMIT fontSizeChanged();
}

bool TerminalPage::ctrlActive() const
{
    // The latches belong to the sessions and every tab is made with a pointer to them, so they are
    // shared by all tabs.
    return m_sessions.latches().ctrl;
}

bool TerminalPage::altActive() const
{
    return m_sessions.latches().alt;
}

void TerminalPage::setCtrlActive(bool on)
{
    setIfChanged(this, m_sessions.latches().ctrl, on, &TerminalPage::latchesChanged);
}

void TerminalPage::setAltActive(bool on)
{
    setIfChanged(this, m_sessions.latches().alt, on, &TerminalPage::latchesChanged);
}

QVariantList TerminalPage::virtualKeys() const
{
    return TerminalInput::virtualKeysForView();
}

void TerminalPage::_handleVirtualKey(const QString& sequence)
{
    TerminalTab* tab = currentTab();
    // Key-row presses go only to a connected tab; the view is asked for focus before the bytes are
    // sent.
    if (!tab || !tab->connected())
        return;
    Q_EMIT focusTerminal();
    tab->sendVirtualKey(sequence);
}

void TerminalPage::_handleSnipInsert(const QString& command)
{
    // Unlike the key row, this sends whenever there is a current tab, connected or not, as UTF-8.
    if (TerminalTab* tab = currentTab())
        tab->sendText(command.toUtf8());
}

void TerminalPage::selectTab(int index)
{
    if (m_left)
        return;
    m_sessions.select(index);
    Q_EMIT focusTerminal();
}

void TerminalPage::stepTab(int step)
{
    const int count = m_sessions.count();
    if (m_left || count < 2)
        return;
    // Adding count keeps the left side non-negative, since % of a negative number is negative in
    // C++. For example, with 3 tabs, current 0 and step -1: (0 - 1 + 3) % 3 = 2.
    selectTab((currentIndex() + step + count) % count);
}

QVariantList TerminalPage::pickableHosts(const QString& filter) const
{
    auto& vault = VaultService::instance();
    if (!vault.isUnlocked())
        return {};
    // After trimming, an empty filter matches every host.
    const QString needle = filter.trimmed();
    QVariantList list;
    for (const Json& host : vault.getHosts()) {
        if (!host.is_object())
            continue;
        const QString name = textOf(host, "name");
        const QString hostname = textOf(host, "hostname");
        const QString label = textOf(host, "label");
        const bool matches = needle.isEmpty() || name.contains(needle, Qt::CaseInsensitive) ||
                             hostname.contains(needle, Qt::CaseInsensitive) ||
                             label.contains(needle, Qt::CaseInsensitive);
        if (!matches)
            continue;
        // The address is username@hostname, and "Unknown" stands in for a missing name.
        list << QVariantMap{
            {QStringLiteral("id"), textOf(host, "id")},
            {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Unknown") : name},
            {QStringLiteral("address"), textOf(host, "username") + QLatin1Char('@') + hostname},
            {QStringLiteral("label"), label}};
    }
    return list;
}

void TerminalPage::openHost(const QString& hostId)
{
    auto& vault = VaultService::instance();
    if (m_left || !vault.isUnlocked())
        return;
    for (const Json& host : vault.getHosts()) {
        // Opens the first host whose id matches; when none matches, nothing happens.
        if (host.is_object() && textOf(host, "id") == hostId) {
            m_sessions.open(JsonUtil::toVariant(host).toMap());
            Q_EMIT focusTerminal();
            return;
        }
    }
}

ConfirmOptions TerminalPage::closeTabDialog(const QString& hostName)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Close Session");
    options.lines = {
        {QStringLiteral("The session to \"%1\" is connected. Close it?").arg(hostName), false, {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Close");
    options.destructive = true;
    return options;
}

ConfirmOptions TerminalPage::closeAllDialog(int connected)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Close Sessions");
    options.lines = {
        {QStringLiteral("%1 sessions are connected. Close them all?").arg(connected), false, {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Close All");
    options.destructive = true;
    return options;
}

QCoro::Task<> TerminalPage::_closeTab(int index)
{
    if (m_left || index < 0 || index >= m_sessions.count())
        co_return;
    // Held as a QPointer because the tab may be closed and deleted while the dialog is open.
    QPointer<TerminalTab> tab = m_sessions.tabs().at(index);
    if (tab->connected()) {
        QPointer<TerminalPage> self(this);
        const ConfirmOptions question = closeTabDialog(tab->name());
        const bool confirmed = co_await Dialogs::instance().confirm(question);
        // The page may be destroyed, or may leave, during the await; each case ends the close
        // here.
        if (!self || !tab || !confirmed || m_left)
            co_return;
    }
    // The index is found again because other tabs may have closed while the dialog was open.
    // Closing tab 2 after tab 0 went away, for example, closes index 1.
    const int now = int(m_sessions.tabs().indexOf(tab.data()));
    if (m_sessions.count() == 1 && now == 0) {
        close(); // the last tab: the screen goes with it
        co_return;
    }
    m_sessions.closeTab(now);
    Q_EMIT focusTerminal();
}

void TerminalPage::reconnect()
{
    if (TerminalTab* tab = currentTab()) {
        tab->reconnect();
        Q_EMIT focusTerminal();
    }
}

void TerminalPage::showHosts()
{
    if (m_left)
        return;
    // Hiding comes before the pop, so the leave that the stack change triggers finds the page no
    // longer showing the sessions and leaves them running.
    m_sessions.hide();
    if (isMounted())
        navigatorKey().pop();
}

QCoro::Task<> TerminalPage::_close()
{
    if (m_left)
        co_return;
    const int connected = m_sessions.connectedCount();
    // With one connected session or none, the screen closes without asking.
    if (connected > 1) {
        QPointer<TerminalPage> self(this);
        const ConfirmOptions question = closeAllDialog(connected);
        const bool confirmed = co_await Dialogs::instance().confirm(question);
        if (!self || !confirmed || m_left)
            co_return;
    }
    if (isMounted())
        navigatorKey().pop();
    // If the pop's stack change has already led to leave, this call returns at once through
    // m_left; otherwise it ends the sessions here.
    leave();
}

QByteArray TerminalPage::pageTranscript() const
{
    TerminalTab* tab = currentTab();
    return tab ? tab->transcript() : QByteArray();
}

QString TerminalPage::screenText() const
{
    TerminalTab* tab = currentTab();
    return tab ? tab->screenText() : QString();
}

QString TerminalPage::allText() const
{
    TerminalTab* tab = currentTab();
    return tab ? tab->allText() : QString();
}

bool TerminalPage::connectionStarted() const
{
    TerminalTab* tab = currentTab();
    return tab && tab->connectionStarted();
}
