/*
 * Connects three D-Bus signals to slots that call the lock action. Each slot checks its
 * LockSettings trigger when the signal arrives. The logind Lock subscription is narrowed to this
 * session's object path, which is built from XDG_SESSION_ID by escapedPathElement. An empty path
 * does not narrow the match.
 */
#include "SystemLockWatcher.h"

#include "app/LockSettings.h"

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");

// logind's escaping of a session id in an object path (sd_bus_path_encode): every byte that is not
// an ASCII letter or digit, and a leading digit, becomes "_" and two lower-case hex digits.
QString escapedPathElement(const QByteArray& id)
{
    QString out;
    // Example: session id "2" starts with a digit and becomes "_32", and "c1" stays "c1".
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && i > 0))
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

SystemLockWatcher::SystemLockWatcher(LockAction lock, QDBusConnection sessionBus, QDBusConnection loginBus,
                                     QObject* parent)
    : QObject(parent), m_lock(std::move(lock))
{
    // An empty service name accepts the signal from any sender.
    sessionBus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                       SLOT(screenSaverActiveChanged(bool)));
    loginBus.connect(QString(), ownSessionPath(), kLogin1 + QStringLiteral(".Session"),
                     QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    loginBus.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                     kLogin1 + QStringLiteral(".Manager"), QStringLiteral("PrepareForSleep"), this,
                     SLOT(prepareForSleep(bool)));
}

QString SystemLockWatcher::ownSessionPath()
{
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    // Without a session id, an empty path is returned.
    if (id.isEmpty())
        return {};
    return QStringLiteral("/org/freedesktop/login1/session/") + escapedPathElement(id);
}

void SystemLockWatcher::screenSaverActiveChanged(bool active)
{
    // Only the screen saver's start locks; ActiveChanged(false) is ignored.
    if (active && LockSettings::lockOn(LockSettings::Trigger::ScreenSaver))
        m_lock();
}

void SystemLockWatcher::sessionLocked()
{
    if (LockSettings::lockOn(LockSettings::Trigger::SessionLock))
        m_lock();
}

void SystemLockWatcher::prepareForSleep(bool sleeping)
{
    // PrepareForSleep(false) arrives on resume and is ignored.
    if (sleeping && LockSettings::lockOn(LockSettings::Trigger::Sleep))
        m_lock();
}
