#pragma once

#include "app/PageController.h"

#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The home screen: the navigation rail and the selected tab's screen. Only the selected tab's screen
// exists; selecting another tab discards it and selecting it again builds it anew. The rail also locks the
// app; built after an unlock, the home screen brings back the terminal screen the lock hid.
class AppNavigation : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppNavigationController)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QVariantList tabs READ tabList CONSTANT)
    Q_PROPERTY(QUrl currentPage READ currentPage NOTIFY selectedIndexChanged)
    Q_PROPERTY(QVariantMap currentArgs READ currentArgs NOTIFY selectedIndexChanged)

public:
    enum Tab
    {
        Hosts = 0,
        Keys,
        Snips,
        Profile
    };
    Q_ENUM(Tab)

    struct TabInfo
    {
        QString name;  // the tab's name; also the placeholder's title
        QString icon;  // icon name of the Icon item
        QString label; // empty: icon only
        QUrl page;     // the tab's screen
    };

    using PageController::PageController;

    static const QList<TabInfo>& tabs();

    int selectedIndex() const { return m_selected; }
    QVariantList tabList() const;
    QUrl currentPage() const { return tabs().at(m_selected).page; }
    QVariantMap currentArgs() const;

    // Tapping an item; tapping the selected one changes nothing.
    Q_INVOKABLE void selectTab(int index);
    // The rail's Lock item.
    Q_INVOKABLE void lock();

    void initState() override;

Q_SIGNALS:
    void selectedIndexChanged();

private:
    int m_selected = Hosts;
};
