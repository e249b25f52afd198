/*
 * Reads and writes the vault's lock settings in the device's INI settings file, opening a fresh
 * QSettings on each call. Each setter that stores a value then announces it through one
 * process-wide notifier. A stored inactivity value outside the choices reads back as 5 minutes.
 */
#include "LockSettings.h"

#include "services/CloudConfig.h"

#include <QSettings>

namespace LockSettings {

namespace {

const QString kInactivityKey = QStringLiteral("lock/inactivityMinutes");
constexpr int kDefaultMinutes = 5;

QString keyOf(Trigger trigger)
{
    switch (trigger) {
    case Trigger::ScreenSaver:
        return QStringLiteral("lock/onScreenSaver");
    case Trigger::SessionLock:
        return QStringLiteral("lock/onSessionLock");
    case Trigger::Sleep:
        return QStringLiteral("lock/beforeSleep");
    }
    return {};
}

QSettings deviceSettings()
{
    return QSettings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
}

} // namespace

bool lockOn(Trigger trigger)
{
    // A trigger that was never written reads as true, so each system trigger starts on.
    return deviceSettings().value(keyOf(trigger), true).toBool();
}

void setLockOn(Trigger trigger, bool on)
{
    deviceSettings().setValue(keyOf(trigger), on);
    // Emitted after the write, so a listener that reads the setting again sees the new value.
    Q_EMIT notifier().changed();
}

const QList<int>& inactivityChoices()
{
    static const QList<int> choices = {1, 5, 15, 30, 60};
    return choices;
}

int inactivityMinutes()
{
    const int minutes = deviceSettings().value(kInactivityKey, kDefaultMinutes).toInt();
    // A stored 7, or an unreadable value that toInt() turns into 0, is not a choice, so 5 is
    // returned.
    return inactivityChoices().contains(minutes) ? minutes : kDefaultMinutes;
}

void setInactivityMinutes(int minutes)
{
    // A rejected value writes nothing and emits no change.
    if (!inactivityChoices().contains(minutes))
        return;
    deviceSettings().setValue(kInactivityKey, minutes);
    Q_EMIT notifier().changed();
}

std::chrono::milliseconds inactivityTimeout()
{
    // For example, 15 minutes becomes 900000 ms.
    return std::chrono::minutes(inactivityMinutes());
}

LockSettingsNotifier& notifier()
{
    static auto* instance = new LockSettingsNotifier; // lives for the whole process
    return *instance;
}

} // namespace LockSettings
