#pragma once

#include <QList>
#include <QObject>
#include <chrono>

// Tells the running app about a lock setting changed in Profile.
class LockSettingsNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// When the vault locks on this device (kept beside the device's other settings, never synced): after
// a time without activity, and with the system — when the screen saver starts or the desktop session
// locks, and before the machine suspends. Each system trigger is on by default.
namespace LockSettings {

enum class Trigger
{
    ScreenSaver, // org.freedesktop.ScreenSaver ActiveChanged(true)
    SessionLock, // logind's Session.Lock
    Sleep,       // logind's PrepareForSleep(true)
};

bool lockOn(Trigger trigger);
void setLockOn(Trigger trigger, bool on);

// The inactivity time-out's choices in minutes, and the one in force (5 until another is chosen).
const QList<int>& inactivityChoices();
int inactivityMinutes();
// Ignores a value that is not one of the choices.
void setInactivityMinutes(int minutes);
std::chrono::milliseconds inactivityTimeout();

LockSettingsNotifier& notifier();

} // namespace LockSettings
