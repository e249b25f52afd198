#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

// The inactivity lock. While the vault is unlocked it runs one one-shot timer; pointer input anywhere in
// the watched window (press, move with or without a button, release, wheel, touch, tablet) starts it
// again, and so do key presses on desktop platforms, where someone typing into a terminal is at work.
// On phones and tablets typing does not postpone the lock. When the timer fires and the vault is still
// unlocked, the time-out action runs. Events are only observed: every one still reaches its item.
class SessionManager : public QObject
{
    Q_OBJECT

public:
    using TimeoutAction = std::function<void()>;
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(300);

    explicit SessionManager(TimeoutAction action, std::chrono::milliseconds timeout = defaultTimeout,
                            QObject* parent = nullptr);
    ~SessionManager() override;

    // Observes the pointer events that reach `target` (the app's window).
    void watch(QObject* target);

    std::chrono::milliseconds timeout() const { return m_timeout; }
    // Takes effect at the next start of the timer.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Whether a timer is pending, and the timer itself (null when none), for tests.
    bool isCounting() const;
    QTimer* pendingTimer() const { return m_timer.get(); }
    // How many times the timer was (re)started.
    int timerStarts() const { return m_starts; }

    // A pointer event (or, on desktop, a key press) happened.
    void _onActivity();
    // The pending timer fired.
    void _onTimeout();

    // Whether key presses count as activity on this platform: on desktop yes, on phones and tablets no.
    static constexpr bool keysAreActivity =
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
        false;
#else
        true;
#endif

    static bool isPointerActivity(int eventType);
    static bool isKeyActivity(int eventType);
    static bool isActivity(int eventType)
    {
        return isPointerActivity(eventType) || isKeyActivity(eventType);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _startTimer();
    void _cancelTimer();
    void _onLockStateChanged(bool unlocked);

    TimeoutAction m_action;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QTimer> m_timer;
    QMetaObject::Connection m_lockConnection;
    QPointer<QObject> m_watched;
    int m_starts = 0;
};
