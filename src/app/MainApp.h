#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>

class SessionManager;
class SystemLockWatcher;
struct ConfirmOptions;

// The root of the app: font, theme, route table, first screen, the inactivity lock around the whole
// window and the lock with the system (SystemLockWatcher). MainApp.qml is its view (the window with the
// StackView that mirrors the navigator, the notice bars, dialogs and sheets); it calls start() once the
// window exists.
class MainApp : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(MainAppController)

public:
    explicit MainApp(QObject* parent = nullptr);
    ~MainApp() override;

    // Before any window: registers the embedded font as the app's font, the controls style and locale.
    // Returns false when the font could not be registered.
    static bool prepareApplication();
    // Route name (Routes) -> QML page.
    static QHash<QString, QUrl> routeTable();
    // The inactivity lock's time-out action without a window: every sheet and dialog is dismissed (their
    // awaiters get "no" or no result), the vault locks, and the unlock screen is shown alone. Terminal
    // sessions keep running behind it, unseen; unlocking shows them again if they were shown.
    static void lockAndShowUnlock();
    // Locking by hand (the navigation rail's Lock, Ctrl+Shift+L): the time-out action of the running app,
    // at once. Nothing while the vault is locked.
    static void lockNow();
    // The question before quitting while sessions are connected.
    static ConfirmOptions quitDialog(int connected);
    // The time-out action of the app: first the window is emptied (popups closed, typed text cleared) and
    // its screen hidden, then lockAndShowUnlock().
    void lock();
    // The inactivity time-out for the next start(), in place of the one chosen in Profile; tests
    // shorten it.
    static void setInactivityTimeoutForTesting(std::chrono::milliseconds timeout);

    // Installs the route table, wraps `window` in the inactivity lock and shows the first screen.
    Q_INVOKABLE void start(QQuickWindow* window);
    Q_INVOKABLE void lockByHand() { lockNow(); }
    // Ctrl+Q: ends the sessions and the app, asking first when a session is connected.
    Q_INVOKABLE void quit() { _quit(); }
    QCoro::Task<> _quit();

    SessionManager* sessionManager() const { return m_session.get(); }

Q_SIGNALS:
    // The lock is about to show the unlock screen: the view hides the screen it shows now.
    void locking();

private:
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<SystemLockWatcher> m_systemLock; // locks with the screen saver, session lock, suspend
    QPointer<QQuickWindow> m_window;
};
