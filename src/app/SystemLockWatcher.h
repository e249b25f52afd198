#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

// Locks the vault with the system: when the screen saver starts (org.freedesktop.ScreenSaver
// ActiveChanged(true) on the session bus), when logind locks this desktop session (Session.Lock) and
// before the machine suspends (logind's PrepareForSleep(true)), each as far as LockSettings allows.
// The signals are taken from any sender: the worst a forged one can do is lock the vault. Without a
// bus nothing is watched.
class SystemLockWatcher : public QObject
{
    Q_OBJECT

public:
    using LockAction = std::function<void()>;

    // `loginBus` carries logind's signals: the system bus, or in tests a session bus of their own.
    SystemLockWatcher(LockAction lock, QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                      QDBusConnection loginBus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // logind's object path of this desktop session (from XDG_SESSION_ID), or empty (any session).
    static QString ownSessionPath();

private Q_SLOTS:
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void prepareForSleep(bool sleeping);

private:
    LockAction m_lock;
};
