#pragma once

#include "app/Dialogs.h"
#include "app/PageController.h"
#include "terminal/TerminalTab.h"
#include "terminal/TerminalView.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>

class TerminalSessions;

// The terminal screen: the open sessions (TerminalSessions) as tabs, the current one in the terminal view.
// Opened with a host record (pageArgs()["host"]) it adds a tab for that host. Its Hosts button shows the
// Hosts screen and leaves the sessions running; the close button, the back action and closing the last tab
// end them.
class TerminalPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TerminalPageController)
    Q_PROPERTY(TerminalModelHandle* terminal READ terminal NOTIFY currentChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY stateChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
    Q_PROPERTY(bool canReconnect READ canReconnect NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool ctrlActive READ ctrlActive WRITE setCtrlActive NOTIFY latchesChanged)
    Q_PROPERTY(bool altActive READ altActive WRITE setAltActive NOTIFY latchesChanged)
    Q_PROPERTY(QVariantList virtualKeys READ virtualKeys CONSTANT)
    Q_PROPERTY(QString hostName READ hostName NOTIFY currentChanged)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(QList<QObject*> tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE selectTab NOTIFY currentChanged)

public:
    static constexpr auto defaultFrameInterval = TerminalTab::defaultFrameInterval;

    explicit TerminalPage(QObject* parent = nullptr);
    ~TerminalPage() override;

    static ConfirmOptions hostKeyDialog(const HostKeyQuestion& question)
    {
        return TerminalTab::hostKeyDialog(question);
    }
    static ConfirmOptions closeTabDialog(const QString& hostName);
    static ConfirmOptions closeAllDialog(int connected);
    // The interval between frames of the connecting display, for tabs made from now on; tests shorten it.
    static void setFrameIntervalForTesting(std::chrono::milliseconds interval)
    {
        TerminalTab::setFrameIntervalForTesting(interval);
    }
    // The keep-alive interval of sessions made from now on; tests shorten it.
    static void setKeepAliveIntervalForTesting(std::chrono::milliseconds interval)
    {
        TerminalTab::setKeepAliveIntervalForTesting(interval);
    }

    void initState() override;

    TerminalTab* currentTab() const;
    TerminalModelHandle* terminal() const;
    std::shared_ptr<TerminalModel> model() const;
    bool connecting() const;
    bool connected() const;
    bool canReconnect() const;
    QString status() const;
    bool ctrlActive() const;
    bool altActive() const;
    void setCtrlActive(bool on);
    void setAltActive(bool on);
    QVariantList virtualKeys() const;
    QString hostName() const;
    // The terminal's text size on this device (TerminalSettings), remembered when it changes.
    int fontSize() const { return m_fontSize; }
    void setFontSize(int size);
    QList<QObject*> tabs() const;
    int currentIndex() const;

    // A key row sequence, changed by the latches, to the current session; nothing without one.
    Q_INVOKABLE void _handleVirtualKey(const QString& sequence);
    // A snip's command, exactly as stored (nothing appended, no latches), to the current session.
    Q_INVOKABLE void _handleSnipInsert(const QString& command);

    Q_INVOKABLE void selectTab(int index);
    // The next and the previous tab, going round.
    Q_INVOKABLE void nextTab() { stepTab(1); }
    Q_INVOKABLE void previousTab() { stepTab(-1); }
    // A new tab for the vault host with this id.
    Q_INVOKABLE void openHost(const QString& hostId);
    // The hosts of the vault the picker offers for `filter`: those whose name, hostname or label holds it
    // (any case), as {id, name, address, label}.
    Q_INVOKABLE QVariantList pickableHosts(const QString& filter) const;
    // Closes a tab, asking first when it is connected; the last tab closes the screen.
    Q_INVOKABLE void closeTab(int index) { _closeTab(index); }
    Q_INVOKABLE void closeCurrentTab() { _closeTab(currentIndex()); }
    QCoro::Task<> _closeTab(int index);
    // The current tab connects again (after a failure or the end of its session).
    Q_INVOKABLE void reconnect();
    // The Hosts button: the Hosts screen in front, the sessions keep running.
    Q_INVOKABLE void showHosts();
    // The header's close button: ends every session (asking first when more than one is connected).
    Q_INVOKABLE void close() { _close(); }
    QCoro::Task<> _close();

    // What the current tab wrote into the terminal itself (not the server's output), for tests.
    QByteArray pageTranscript() const;
    // The current tab's screen rows joined with '\n', and the scrollback above them.
    Q_INVOKABLE QString screenText() const;
    QString allText() const;
    // Whether the current tab ever started a connection attempt.
    bool connectionStarted() const;

Q_SIGNALS:
    void stateChanged();
    void currentChanged();
    void tabsChanged();
    void latchesChanged();
    void fontSizeChanged();
    // The terminal view should take keyboard focus.
    void focusTerminal();

private:
    void stepTab(int step);
    void watchCurrent();
    void leave();

    TerminalSessions& m_sessions;
    QMetaObject::Connection m_currentState;
    bool m_started = false;
    bool m_left = false;
    int m_fontSize;
};
