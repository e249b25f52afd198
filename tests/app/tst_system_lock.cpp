/*
 * Checks that SystemLockWatcher locks the vault when signals arrive on the session bus from a
 * separate dbus-send process, and only when the matching LockSettings trigger is on. initTestCase
 * sends settings writes to a temporary file, fixes the session id and subscribes to a Done marker.
 * Each data row then sets the triggers, makes a new unlocked vault on the home route and builds a
 * watcher whose lock action is MainApp::lockNow. It sends the row's signal and then the marker,
 * and waits for the marker. The defaults case briefly switches to an empty settings file and then
 * switches back.
 */
#include "app/Dialogs.h"
#include "app/LockSettings.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Routes.h"
#include "app/Sheets.h"
#include "app/SystemLockWatcher.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using LockSettings::Trigger;
using TestSupport::awaitTask;

namespace {

// Emits one signal on the test's session bus from a process of its own, as the desktop or logind do.
void emitSignal(const QString& path, const QString& member, const QStringList& arguments = {})
{
    // waitForFinished blocks for up to ten seconds, so the signal has been sent by the time the
    // helper returns; on failure the check reports dbus-send's standard error.
    QProcess sender;
    sender.start(QStringLiteral("dbus-send"),
                 QStringList{QStringLiteral("--session"), QStringLiteral("--type=signal"), path, member} +
                     arguments);
    QVERIFY2(sender.waitForFinished(10000) && sender.exitCode() == 0,
             sender.readAllStandardError().constData());
}

} // namespace

// The vault locks with the system: the screen saver, logind's session lock and the coming suspend,
// sent by a real process over a real session bus (which here also carries what logind would send on
// the system bus).
class SystemLockTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    // Set only by markDone, and cleared before each row sends its signal, so a marker from an
    // earlier row cannot satisfy the wait.
    bool m_done = false;

private Q_SLOTS:
    void initTestCase()
    {
        // Every row needs a session bus, because the watcher is given the session bus for both of
        // its connections.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // Points settings at the temporary directory, so the setLockOn calls in each row never
        // touch the real device settings.
        CloudConfig::setDeviceSettingsFileForTesting(m_settings.filePath(QStringLiteral("device.ini")));
        qputenv("XDG_SESSION_ID", "1"); // this session is /org/freedesktop/login1/session/_31
        // The watcher compares the Lock signal's object path with this value, so the "this session
        // locks" row must use the same path and the "_32" row must differ from it.
        QCOMPARE(SystemLockWatcher::ownSessionPath(), QStringLiteral("/org/freedesktop/login1/session/_31"));
        // The marker every case sends last: once it arrives, so has the signal before it.
        QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/test"),
                                              QStringLiteral("org.orvelle.Test"), QStringLiteral("Done"),
                                              this, SLOT(markDone()));
    }
    // An empty path hands settings back to the normal device file.
    void cleanupTestCase() { CloudConfig::setDeviceSettingsFileForTesting(QString()); }

    void signalsLockTheVault_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("arguments");
        // Each row turns off at most one trigger; -1 leaves all three on.
        QTest::addColumn<int>("turnedOff"); // a Trigger whose setting is off, or -1
        QTest::addColumn<bool>("locks");
        const QString saver = QStringLiteral("/org/freedesktop/ScreenSaver");
        const QString activeChanged = QStringLiteral("org.freedesktop.ScreenSaver.ActiveChanged");
        const QString ownSession = QStringLiteral("/org/freedesktop/login1/session/_31");
        const QString sessionLock = QStringLiteral("org.freedesktop.login1.Session.Lock");
        const QString manager = QStringLiteral("/org/freedesktop/login1");
        const QString sleep = QStringLiteral("org.freedesktop.login1.Manager.PrepareForSleep");
        const QStringList yes{QStringLiteral("boolean:true")};
        const QStringList no{QStringLiteral("boolean:false")};
        QTest::newRow("screen saver starts") << saver << activeChanged << yes << -1 << true;
        QTest::newRow("screen saver ends") << saver << activeChanged << no << -1 << false;
        // Example: turnedOff is int(Trigger::ScreenSaver), so the loop sets ScreenSaver off and
        // the other two triggers on, and ActiveChanged true must leave the vault open on home.
        QTest::newRow("screen saver, setting off")
            << saver << activeChanged << yes << int(Trigger::ScreenSaver) << false;
        // Session Lock carries no arguments; only the object path decides whether it belongs to
        // this session.
        QTest::newRow("this session locks") << ownSession << sessionLock << QStringList() << -1 << true;
        QTest::newRow("another session locks") << QStringLiteral("/org/freedesktop/login1/session/_32")
                                               << sessionLock << QStringList() << -1 << false;
        QTest::newRow("session lock, setting off")
            << ownSession << sessionLock << QStringList() << int(Trigger::SessionLock) << false;
        QTest::newRow("before suspend") << manager << sleep << yes << -1 << true;
        // PrepareForSleep with false reports a resume, which must not lock.
        QTest::newRow("after resume") << manager << sleep << no << -1 << false;
        QTest::newRow("before suspend, setting off")
            << manager << sleep << yes << int(Trigger::Sleep) << false;
    }
    void signalsLockTheVault()
    {
        QFETCH(QString, path);
        QFETCH(QString, member);
        QFETCH(QStringList, arguments);
        QFETCH(int, turnedOff);
        QFETCH(bool, locks);
        // All three triggers are written on every row, so a trigger turned off in one row is back
        // on for the next.
        for (const Trigger trigger : {Trigger::ScreenSaver, Trigger::SessionLock, Trigger::Sleep})
            LockSettings::setLockOn(trigger, int(trigger) != turnedOff);

        // Each row gets a new documents directory, navigator and vault, so no lock or route
        // carries over from the row before.
        TestSupport::TempDocumentsDir documents;
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        // The new vault is left unlocked, which is why rows with locks false expect isUnlocked to
        // be true.
        awaitTask(VaultService::instance().createVault(QStringLiteral("Str0ng!pass")));
        navigatorKey().clearAndShow(Routes::home);
        // The app's own lock: the one the inactivity time-out and the Lock button use.
        SystemLockWatcher watcher([] { MainApp::lockNow(); }, QDBusConnection::sessionBus(),
                                  QDBusConnection::sessionBus());

        m_done = false;
        emitSignal(path, member, arguments);
        emitSignal(QStringLiteral("/test"), QStringLiteral("org.orvelle.Test.Done"));
        // QTRY_VERIFY runs the event loop until markDone fires, and the watcher's D-Bus handlers
        // run during that same loop.
        QTRY_VERIFY(m_done);
        // When locks is true, the vault must be locked and the navigator must show the unlock
        // route; when it is false, both stay as they were.
        QCOMPARE(!VaultService::instance().isUnlocked(), locks);
        QCOMPARE(navigatorKey().currentRoute(), locks ? Routes::unlock : Routes::home);
    }

    void settingsDefaultOnAndFiveMinutes()
    {
        // The new file has no keys, so every value read below is a default.
        QTemporaryDir fresh;
        CloudConfig::setDeviceSettingsFileForTesting(fresh.filePath(QStringLiteral("device.ini")));
        QVERIFY(LockSettings::lockOn(Trigger::ScreenSaver));
        QVERIFY(LockSettings::lockOn(Trigger::SessionLock));
        QVERIFY(LockSettings::lockOn(Trigger::Sleep));
        QCOMPARE(LockSettings::inactivityMinutes(), 5);
        // Seven minutes is not one of the accepted choices, so the stored value stays at five.
        LockSettings::setInactivityMinutes(7); // not a choice
        QCOMPARE(LockSettings::inactivityMinutes(), 5);
        LockSettings::setInactivityMinutes(30);
        // An accepted value is returned as a std::chrono duration.
        QCOMPARE(LockSettings::inactivityTimeout(), std::chrono::minutes(30));
        // Switches back to the shared settings file that the other cases use.
        CloudConfig::setDeviceSettingsFileForTesting(m_settings.filePath(QStringLiteral("device.ini")));
    }

public Q_SLOTS:
    // Connected in initTestCase to org.orvelle.Test.Done on the /test path.
    void markDone() { m_done = true; }
};

QTEST_MAIN(SystemLockTest)
#include "tst_system_lock.moc"
