/*
 * Backs the home screen's rail with a fixed table of four tabs that QML reads as plain maps. The
 * selected index picks both the current page and the title argument passed to it. A tap changes
 * the index only for an index inside the table. After an unlock, the terminal page can be pushed
 * again.
 */
#include "AppNavigation.h"

#include "app/MainApp.h"
#include "app/Navigator.h"
#include "core/SetIfChanged.h"
#include "hosts/HostsPage.h"
#include "terminal/TerminalSessions.h"

const QList<AppNavigation::TabInfo>& AppNavigation::tabs()
{
    // Each tab shows a placeholder until its screen exists.
    static const QList<TabInfo> list = {
        {QStringLiteral("Hosts"), QStringLiteral("dns"), QStringLiteral("Hosts"),
         Navigator::pageUrl(QStringLiteral("hosts/HostsPage.qml"))},
        {QStringLiteral("Keys"), QStringLiteral("key"), QStringLiteral("Keys"),
         Navigator::pageUrl(QStringLiteral("keys/KeysPage.qml"))},
        {QStringLiteral("Snips"), QStringLiteral("code_document"), QStringLiteral("Snips"),
         Navigator::pageUrl(QStringLiteral("snips/SnipsPage.qml"))},
        {QStringLiteral("Profile"), QStringLiteral("person"), QString(),
         Navigator::pageUrl(QStringLiteral("profile/ProfilePage.qml"))},
    };
    return list;
}

QVariantList AppNavigation::tabList() const
{
    QVariantList list;
    for (const auto& tab : tabs()) {
        // The page URL stays out of these maps; QML gets it through currentPage instead.
        list << QVariantMap{{QStringLiteral("name"), tab.name},
                            {QStringLiteral("icon"), tab.icon},
                            {QStringLiteral("label"), tab.label}};
    }
    return list;
}

QVariantMap AppNavigation::currentArgs() const
{
    // m_selected starts at Hosts and is set only through selectTab's range check, so at() stays
    // inside the table.
    return {{QStringLiteral("title"), tabs().at(m_selected).name}};
}

void AppNavigation::selectTab(int index)
{
    // Indexes outside the table are ignored.
    if (index >= 0 && index < tabs().size())
        setIfChanged(this, m_selected, index, &AppNavigation::selectedIndexChanged);
}

void AppNavigation::lock()
{
    MainApp::lockNow();
}

void AppNavigation::initState()
{
    // Pushes the terminal page over the home screen only when reshowAfterUnlock() returns true.
    if (TerminalSessions::instance().reshowAfterUnlock())
        navigatorKey().pushPage(HostsPage::terminalPageUrl());
}
