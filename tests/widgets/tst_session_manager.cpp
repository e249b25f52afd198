// The inactivity lock against the real vault service, with short injected time-outs and real input
// events sent to a window.

#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/SessionManager.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QElapsedTimer>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <memory>

using namespace std::chrono_literals;
using TestSupport::awaitTask;

namespace {
// Both createVault and unlock use this password, so the vault each test unlocks was created under
// it.
const QString password = QStringLiteral("Orvelle#2024");
}

class SessionManagerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
    // All tests share one vault service singleton, which is why init builds a fresh vault in a
    // fresh documents directory before each test.
    VaultService& vault() { return VaultService::instance(); }

    // Leaves the vault locked, so every test starts locked. The result of the creation is not
    // checked here.
    void createVault()
    {
        awaitTask(vault().createVault(password));
        vault().lockVault();
    }
    // QVERIFY returns only from this helper on failure, so a failed unlock marks the test failed,
    // but the calling test carries on to its next line.
    void unlock() { QVERIFY(awaitTask(vault().unlockVault(password))); }

private Q_SLOTS:
    // Qt Quick's graphics API must be chosen before any Quick window exists. The software backend
    // lets the QML window below be exposed without a GPU.
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    // The documents directory comes first so the vault file is created inside it. The navigator is
    // reset and given the app's routes before any test navigates.
    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        createVault();
    }

    // The navigator is reset before the temporary directory goes, so no page outlives the files it
    // was opened on.
    void cleanup()
    {
        Navigator::resetForTesting();
        m_docs.reset();
    }

    // While locked, neither construction nor activity may start the count.
    void noTimerWhileLocked()
    {
        int fired = 0;
        // A 10 ms time-out keeps the wait below short while still covering five periods.
        SessionManager session([&] { ++fired; }, 10ms);
        QVERIFY(!session.isCounting());
        session._onActivity();
        QVERIFY(!session.isCounting());
        QTest::qWait(50); // time itself is tested: five time-outs pass without a call
        QCOMPARE(fired, 0);
        QCOMPARE(session.timerStarts(), 0);
    }

    // A one-hour time-out never fires during the test, so only the start and stop of the count are
    // observed.
    void unlockStartsTheCountAndLockStopsIt()
    {
        SessionManager session([] {}, 1h);
        unlock(); // no pointer input at all
        QVERIFY(session.isCounting());
        // One hour is 3600 × 1000 = 3600000 ms.
        QCOMPARE(session.pendingTimer()->interval(), 3600000);
        vault().lockVault();
        QVERIFY(!session.isCounting());
        awaitTask(vault().deleteVault()); // deleting while locked changes nothing
        QVERIFY(!session.isCounting());
    }

    // The manager checks the vault's state when it is built, not only on later lock changes.
    void startsCountingWhenMadeWhileUnlocked()
    {
        unlock();
        SessionManager session([] {}, 1h);
        QVERIFY(session.isCounting());
    }

    // 300000 ms is 300 s, which is five minutes.
    void defaultTimeoutIs300Seconds()
    {
        QCOMPARE(SessionManager::defaultTimeout, std::chrono::milliseconds(300000));
        unlock();
        // With no time-out argument, the constructor uses defaultTimeout.
        SessionManager session([] {});
        QCOMPARE(session.pendingTimer()->interval(), 300000);
    }

    void pointerEventsAndKeyPressesRestartTheCount()
    {
        QWindow window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        unlock();
        SessionManager session([] {}, 1h);
        session.watch(&window);
        // Exactly one start so far, from construction while unlocked. Watching the window adds
        // none.
        int starts = session.timerStarts();
        QCOMPARE(starts, 1);

        // On desktop every key press is activity, a lone modifier and Return included; a release is not.
        QVERIFY(SessionManager::keysAreActivity);
        // Each press must add exactly one start and its release none. The baseline moves after
        // each key, so the three keys are checked independently.
        for (Qt::Key key : {Qt::Key_A, Qt::Key_Shift, Qt::Key_Return}) {
            QTest::keyPress(&window, key);
            QCOMPARE(session.timerStarts(), starts + 1);
            QTest::keyRelease(&window, key);
            QCOMPARE(session.timerStarts(), starts + 1);
            starts = session.timerStarts();
        }

        const QPoint p(50, 50);
        QTest::mouseMove(&window, p); // no button pressed
        // Pointer checks use "greater than", so the test does not fix how many starts one pointer
        // action adds.
        QVERIFY(session.timerStarts() > starts);
        starts = session.timerStarts();
        QTest::mousePress(&window, Qt::LeftButton, {}, p);
        QVERIFY(session.timerStarts() > starts);
        starts = session.timerStarts();
        QTest::mouseRelease(&window, Qt::LeftButton, {}, p);
        QVERIFY(session.timerStarts() > starts);
        starts = session.timerStarts();
        // A wheel event is built by hand: an angleDelta of (0, 120) is one standard notch upward,
        // and sendEvent delivers it synchronously.
        QWheelEvent wheel(QPointF(p), QPointF(window.mapToGlobal(p)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &wheel);
        QVERIFY(session.timerStarts() > starts);
        starts = session.timerStarts();
        // The test owns the device; deleting it unregisters it.
        const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
        // Touch point 0 is pressed and released at the same spot. Only the pair together is
        // required to add starts.
        QTest::touchEvent(&window, touch.get()).press(0, p, &window);
        QTest::touchEvent(&window, touch.get()).release(0, p, &window);
        QVERIFY(session.timerStarts() > starts);
        QVERIFY(session.isCounting());

        // While locked, neither pointer nor keys start anything.
        vault().lockVault();
        // The baseline is taken after the lock, so only input sent while locked is counted.
        starts = session.timerStarts();
        QTest::mouseMove(&window, QPoint(60, 60));
        QTest::keyClick(&window, Qt::Key_A);
        QCOMPARE(session.timerStarts(), starts);
        QVERIFY(!session.isCounting());
    }

    void typingKeepsTheVaultOpenUntilItStops()
    {
        QWindow window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        unlock();
        int fired = 0;
        // The callback locks the vault itself, so QTRY_VERIFY below can observe the time-out
        // through the vault's state.
        SessionManager session(
            [&] {
                ++fired;
                vault().lockVault();
            },
            1s);
        session.watch(&window);
        // Someone typing into a terminal for several time-outs without touching the mouse.
        QElapsedTimer typing;
        typing.start();
        // 2500 ms spans two and a half of the 1 s time-outs. A key every ~10 ms keeps restarting
        // the count, so it never runs out during the loop.
        while (typing.elapsed() < 2500) {
            QTest::keyClick(&window, Qt::Key_A);
            QTest::qWait(10); // typing is spread over time, as a person types
        }
        QVERIFY(vault().isUnlocked());
        QCOMPARE(fired, 0);
        // Once the typing stops, the lock comes.
        QTRY_VERIFY(!vault().isUnlocked());
        QCOMPARE(fired, 1);
    }

    void timerFiringAfterAnotherLockDoesNothing()
    {
        int fired = 0;
        SessionManager session([&] { ++fired; }, 1h);
        unlock();
        vault().lockVault(); // locked by another path
        // The time-out slot is called directly instead of waiting an hour. While the vault is
        // locked it must not run the callback.
        session._onTimeout();
        QCOMPARE(fired, 0);
        unlock();
        session._onTimeout();
        QCOMPARE(fired, 1);
    }

    void timeoutLocksAndShowsUnlockAlone()
    {
        navigatorKey().clearAndShow(QStringLiteral("/home"));
        // push returns a task that resolves when the page leaves. The stack is /home plus this
        // page, so the depth is 2.
        auto pushed = navigatorKey().push(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")));
        QCOMPARE(navigatorKey().depth(), 2);
        unlock();
        // The app's real lock action runs with a 50 ms time-out, so the navigation it causes is
        // checked too.
        SessionManager session(&MainApp::lockAndShowUnlock, 50ms);
        QTRY_VERIFY(!vault().isUnlocked());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/unlock")});
        QVERIFY(!navigatorKey().canPop());
        QVERIFY(!session.isCounting());
        // An invalid result means the pushed page was removed without returning a value.
        QVERIFY(!awaitTask(std::move(pushed)).isValid()); // the page on top went with the rest

        // The next unlock counts again, without pointer input.
        unlock();
        QVERIFY(session.isCounting());
    }

    void endingTheLockCancelsItsTimer()
    {
        int fired = 0;
        unlock();
        auto session = std::make_unique<SessionManager>([&] { ++fired; }, 20ms);
        // The QPointer becomes null once the timer object is deleted, which is checked at the end.
        QPointer<QTimer> timer = session->pendingTimer();
        session.reset();
        QTest::qWait(60); // time itself is tested: three time-outs pass without a call
        QCOMPARE(fired, 0);
        // After destruction, a lock and unlock cycle must not restart anything or call the
        // callback.
        vault().lockVault(); // no listener left to call
        unlock();
        QTest::qWait(60); // time itself is tested, as above
        QCOMPARE(fired, 0);
        // QTRY_VERIFY allows the timer's deletion to land on a later event-loop turn.
        QTRY_VERIFY(timer.isNull());
    }

    void eventsStillReachTheItemsUnderThePointer()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The MouseArea fills the window and counts clicks, so any event swallowed by the watcher
        // would show as a missing click.
        component.setData("import QtQuick\nWindow { id: w; width: 200; height: 200; visible: true\n"
                          "  property int clicks: 0\n"
                          "  MouseArea { anchors.fill: parent; onClicked: w.clicks++ } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        // Yields null if the root is not a QQuickWindow; the QML root here is a Window.
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        unlock();
        SessionManager session([] {}, 1h);
        session.watch(window);
        const int starts = session.timerStarts();
        // A click at the centre must both reach the MouseArea and restart the count.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(root->property("clicks").toInt(), 1);
        QVERIFY(session.timerStarts() > starts);
    }
};

// Generates main(), which creates the application object and runs every private slot as a test.
QTEST_MAIN(SessionManagerTest)
#include "tst_session_manager.moc"
