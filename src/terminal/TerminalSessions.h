#pragma once

#include "app/Dialogs.h"
#include "terminal/TerminalTab.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

// The open terminal sessions, one TerminalTab each, and which of them is current. They belong to the
// process, not to a screen: the terminal screen shows them, and they keep running while it is away (the
// Hosts screen in front, the inactivity lock). The screen that shows them takes them with show(); when
// that screen goes without handing them on (hide(), hideForLock()), it ends them.
class TerminalSessions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY tabsChanged)
    Q_PROPERTY(int connectedCount READ connectedCount NOTIFY stateChanged)

public:
    static TerminalSessions& instance();
    static TerminalSessions* create(QQmlEngine*, QJSEngine*);

    const QList<TerminalTab*>& tabs() const { return m_tabs; }
    int count() const { return int(m_tabs.size()); }
    int connectedCount() const;
    int currentIndex() const { return m_current; }
    TerminalTab* current() const { return m_current >= 0 ? m_tabs.at(m_current) : nullptr; }
    TerminalLatches& latches() { return m_latches; }

    // A new tab connecting to the host record; it becomes the current one.
    TerminalTab* open(const QVariantMap& host);
    void select(int index);
    // Ends the tab's session and removes it; the one after it (or else before it) becomes current.
    void closeTab(int index);
    // Ends every session.
    Q_INVOKABLE void closeAll();

    // The screen `screen` shows the sessions from now on.
    void show(QObject* screen);
    bool shownBy(const QObject* screen) const { return screen && m_screen == screen; }
    // The showing screen goes, the sessions stay.
    void hide() { m_screen = nullptr; }
    // The inactivity lock hides the screen; reshowAfterUnlock() then tells whether it showed the sessions.
    void hideForLock();
    bool reshowAfterUnlock();

    // Asks one question at a time for the tabs (a host key, a keyboard-interactive prompt): a question waits
    // until the one before it is answered. False (none) for a tab that ended meanwhile, and while the vault
    // is locked: locking answers the open question "no", and the waiting ones with it.
    QCoro::Task<bool> ask(ConfirmOptions options, QPointer<TerminalTab> tab);
    QCoro::Task<std::optional<QString>> askText(ConfirmOptions options, QPointer<TerminalTab> tab);
    // The tab ended while its question was open: the question is answered "no".
    void withdrawQuestion(const TerminalTab* tab);

Q_SIGNALS:
    void tabsChanged();
    void currentChanged();
    // A tab's connection state changed.
    void stateChanged();
    void questionAnswered();

private:
    TerminalSessions();
    void setCurrent(int index);
    // Waits until no other tab's question is open, then holds the turn for `tab`; false when the tab ended
    // meanwhile. endTurn() hands the turn on.
    QCoro::Task<bool> takeTurn(QPointer<TerminalTab> tab);
    void endTurn();

    QList<TerminalTab*> m_tabs;
    int m_current = -1;
    TerminalLatches m_latches;
    QPointer<QObject> m_screen;
    bool m_reshow = false;
    const TerminalTab* m_asking = nullptr;
};
