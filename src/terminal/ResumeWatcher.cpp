/*
 * Watches logind's PrepareForSleep signal on the system bus and, on wake-up, has every SSH session
 * check its connection.
 */
#include "ResumeWatcher.h"

#include "SshSession.h"

#include <QDBusConnection>

ResumeWatcher::ResumeWatcher(QObject* parent) : QObject(parent)
{
    QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));
}

void ResumeWatcher::prepareForSleep(bool sleeping)
{
    // The signal carries true before sleeping and false after waking; only waking triggers the
    // check.
    if (!sleeping)
        SshSession::checkAllConnections();
}
