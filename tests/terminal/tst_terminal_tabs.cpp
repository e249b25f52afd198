// Several sessions in the real app window, offscreen, over a real sshd: tabs opened from the Hosts screen and
// the host picker, switched with the keyboard, kept running behind the inactivity lock and behind the Hosts
// screen, closed with a question when connected, marked when a background tab rings, and reconnected in
// place with their scrollback. Questions of connecting tabs never outlive the lock.

#include "app/AppHarness.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/ScriptedSshServer.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"
#include "terminal/TerminalSessions.h"
#include "terminal/TerminalView.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {

const QString masterPassword = QStringLiteral("master password");

TerminalSessions& sessions()
{
    return TerminalSessions::instance();
}

} // namespace

class TerminalTabsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void threeTabsSurviveTheLock();
    void hostsScreenInFrontAndClosingTabs();
    void reconnectKeepsTheScrollback();
    void theLockAnswersOpenQuestionsNo();

private:
    // The home screen on the unlocked vault.
    bool openHome(AppHarness& app);
    // Taps the host's tile on the Hosts screen; the new tab then connects.
    bool tapHost(AppHarness& app, const char* id);
    // Opens a tab through the host picker, typing `filter` and Enter.
    bool pickHost(AppHarness& app, const QString& filter);
    // Answers host key questions while the current tab connects.
    bool waitConnected(AppHarness& app);
    TerminalPage* controller(AppHarness& app) const;
    TerminalView* view(AppHarness& app) const;
    // Types a command that prints `shown` (computed by the shell, so the typed text differs) and waits for
    // it.
    bool echo(AppHarness& app, const QString& expression, const QString& shown);

    std::unique_ptr<TestSupport::TempDocumentsDir> m_documents;
    QTemporaryDir m_settings;
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    // Two peers that ask one-time codes (keyboard-interactive), for the hosts "otp1" and "otp2".
    std::vector<std::unique_ptr<TestSupport::ScriptedSshServer>> m_codePeers;
    QString m_skip;
};

void TerminalTabsTest::initTestCase()
{
    TestSupport::prepareViewTests();
    m_documents = std::make_unique<TestSupport::TempDocumentsDir>();
    CloudConfig::setDeviceSettingsFileForTesting(m_settings.filePath(QStringLiteral("device.ini")));
    TerminalPage::setFrameIntervalForTesting(1ms);
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    m_skip = m_sshd->start();
    if (m_skip.isEmpty())
        m_skip = TestSupport::SshdFixture::ptyProblem();
    if (!m_skip.isEmpty())
        return;

    auto& vault = VaultService::instance();
    awaitTask(vault.createVault(masterPassword));
    const auto key = m_sshd->generateKey(QStringLiteral("tabs-ed25519"), QStringLiteral("ed25519"));
    m_sshd->authorize(key.publicKey);
    Json record = Json::object();
    record["title"] = "tabs key";
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    record["createdAt"] = 1;
    const std::string keyId = awaitTask(vault.addSshKey(std::move(record))).toStdString();
    // Three names for the one sshd; the picker finds them by name, address or label.
    for (const auto& [id, name, label] :
         {std::tuple{"h1", "alpha", "Prod"}, std::tuple{"h2", "bravo", "Prod"},
          std::tuple{"h3", "charlie", "Dev"}}) {
        Json host = Json::object();
        host["id"] = id;
        host["name"] = name;
        host["hostname"] = "127.0.0.1";
        host["port"] = m_sshd->port();
        host["username"] = m_sshd->userName().toStdString();
        host["authMethod"] = "ssh_key";
        host["sshKeyId"] = keyId;
        host["label"] = label;
        awaitTask(vault.addHost(std::move(host)));
    }
    TestSupport::ScriptedSshServer::Script codes;
    codes.keyboardInteractive = {
        {QStringLiteral("Two-factor"), QString(), {{QStringLiteral("Code: "), false}}}};
    codes.acceptAnswers = {"246810"};
    for (const char* id : {"otp1", "otp2"}) {
        auto& peer = m_codePeers.emplace_back(std::make_unique<TestSupport::ScriptedSshServer>(codes));
        QCOMPARE(peer->start(), QString());
        Json host = Json::object();
        host["id"] = id;
        host["name"] = id;
        host["hostname"] = "127.0.0.1";
        host["port"] = peer->port();
        host["username"] = "tester";
        host["authMethod"] = "password"; // no password: "none", then the server's one-time code
        awaitTask(vault.addHost(std::move(host)));
    }
    vault.lockVault();
}

void TerminalTabsTest::cleanupTestCase()
{
    sessions().closeAll();
    TerminalPage::setFrameIntervalForTesting(TerminalPage::defaultFrameInterval);
    QVERIFY(SshSession::waitForAllWorkers(30s));
    m_sshd.reset();
    m_codePeers.clear();
    CloudConfig::setDeviceSettingsFileForTesting(QString());
    m_documents.reset();
}

void TerminalTabsTest::init()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
}

void TerminalTabsTest::cleanup()
{
    sessions().closeAll();
    VaultService::instance().lockVault();
    QVERIFY(SshSession::waitForAllWorkers(30s));
}

bool TerminalTabsTest::openHome(AppHarness& app)
{
    if (!app.waitForStartScreen(QStringLiteral("/unlock")))
        return false;
    if (!awaitTask(VaultService::instance().unlockVault(masterPassword)))
        return false;
    navigatorKey().replace(QStringLiteral("/home"));
    return app.waitSettled() && app.item(QStringLiteral("hostsPage"));
}

TerminalPage* TerminalTabsTest::controller(AppHarness& app) const
{
    QQuickItem* page = app.item(QStringLiteral("terminalPage"));
    return page ? qobject_cast<TerminalPage*>(page->property("controller").value<QObject*>()) : nullptr;
}

TerminalView* TerminalTabsTest::view(AppHarness& app) const
{
    return qobject_cast<TerminalView*>(app.item(QStringLiteral("terminalView")));
}

bool TerminalTabsTest::waitConnected(AppHarness& app)
{
    const bool ok = QTest::qWaitFor(
        [&] {
            if (Dialogs::instance().confirmOpen() &&
                Dialogs::instance().confirmTitle() == QStringLiteral("Trust this host?"))
                Dialogs::instance().answer(true);
            return controller(app) && controller(app)->connected() && view(app) &&
                   view(app)->terminal() == controller(app)->terminal();
        },
        30000);
    if (!ok)
        qWarning("routes %s, page %d, connected %d, view %d, tabs %d",
                 qPrintable(navigatorKey().routes().join(' ')), controller(app) != nullptr,
                 controller(app) && controller(app)->connected(), view(app) != nullptr, sessions().count());
    return ok;
}

bool TerminalTabsTest::tapHost(AppHarness& app, const char* id)
{
    app.click(QStringLiteral("hostTile_") + QLatin1String(id));
    return app.waitSettled() && waitConnected(app);
}

bool TerminalTabsTest::pickHost(AppHarness& app, const QString& filter)
{
    QObject* picker = app.popup(QStringLiteral("hostPicker"));
    if (!picker || !QTest::qWaitFor([&] { return picker->property("opened").toBool(); }, 5000))
        return false;
    app.type(filter);
    app.shoot(QStringLiteral("tabs-host-picker"));
    app.key(Qt::Key_Return);
    return QTest::qWaitFor([&] { return !picker->property("visible").toBool(); }, 5000) && waitConnected(app);
}

bool TerminalTabsTest::echo(AppHarness& app, const QString& expression, const QString& shown)
{
    app.type(QStringLiteral("echo %1").arg(expression));
    app.key(Qt::Key_Return);
    const bool ok =
        QTest::qWaitFor([&] { return view(app)->visibleText().contains(QLatin1Char('\n') + shown); }, 20000);
    if (!ok)
        qWarning("screen:\n%s", qPrintable(view(app)->visibleText()));
    return ok;
}

void TerminalTabsTest::threeTabsSurviveTheLock()
{
    AppHarness app;
    QVERIFY(openHome(app));
    QVERIFY(tapHost(app, "h1"));
    // One session: no strip.
    QVERIFY(!app.item(QStringLiteral("tabStrip")));

    // The picker by its key, filtered by name; then by its button, filtered by label.
    QTest::keyClick(app.window(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(pickHost(app, QStringLiteral("brav")));
    app.click(QStringLiteral("newTabButton"));
    QVERIFY(pickHost(app, QStringLiteral("dev")));
    TerminalPage* page = controller(app);
    QCOMPARE(int(page->tabs().size()), 3);
    QStringList names;
    for (QObject* tab : page->tabs())
        names << tab->property("name").toString();
    QCOMPARE(names, QStringList({"alpha", "bravo", "charlie"}));
    QVERIFY(app.waitStill(QStringLiteral("tabStrip")));
    QCOMPARE(page->currentIndex(), 2);

    // A marker in each tab, reached with the keyboard; the keys go round at both ends.
    QTest::keyClick(app.window(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(page->currentIndex(), 0);
    QTRY_COMPARE(view(app)->terminal(), page->terminal());
    QVERIFY(echo(app, QStringLiteral("a-$((40+2))"), QStringLiteral("a-42")));
    QTest::keyClick(app.window(), Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(page->currentIndex(), 1);
    QVERIFY(echo(app, QStringLiteral("b-$((40+3))"), QStringLiteral("b-43")));
    QTest::keyClick(app.window(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(page->currentIndex(), 0);
    QTest::keyClick(app.window(), Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(page->currentIndex(), 2);
    QVERIFY(echo(app, QStringLiteral("c-$((40+4))"), QStringLiteral("c-44")));
    // Each tab is its own session with its own model; the view shows the current tab only.
    for (TerminalTab* tab : sessions().tabs())
        QVERIFY2(tab->allText().contains(QLatin1String("Welcome to ") + tab->name()),
                 qPrintable(tab->allText()));
    QVERIFY(!view(app)->visibleText().contains(QLatin1String("a-42")));
    QVERIFY(app.nextFrame());
    app.shoot(QStringLiteral("tabs-three"));

    // Output that comes while locked: the second tab prints a while after the lock.
    QTest::keyClick(app.window(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(page->currentIndex(), 1);
    app.type(QStringLiteral("sleep 2; echo late-$((20+5))"));
    app.key(Qt::Key_Return);

    // The lock by its key, from inside the terminal: nothing of the sessions is left in the window.
    QTest::keyClick(app.window(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(navigatorKey().routes(), QStringList({"/unlock"}));
    QVERIFY(app.waitSettled());
    QVERIFY(!app.item(QStringLiteral("terminalPage")));
    QVERIFY(!VaultService::instance().isUnlocked());
    QCOMPARE(sessions().count(), 3);
    QCOMPARE(sessions().connectedCount(), 3);
    QVERIFY(!TestSupport::holdsText(app.window(), QStringLiteral("a-42")));
    QTRY_VERIFY_WITH_TIMEOUT(sessions().tabs().at(1)->allText().contains(QLatin1String("\nlate-25")), 20000);
    app.shoot(QStringLiteral("tabs-locked"));

    // Unlocking by typing the password: none of it reaches a session, and the terminal screen comes back as
    // it was, on the same tab.
    QQuickItem* field = app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
    QVERIFY(field);
    QTRY_VERIFY(field->hasActiveFocus());
    app.type(masterPassword);
    app.key(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("terminalPage")), 20000);
    QVERIFY(app.waitSettled());
    QCOMPARE(navigatorKey().routes(), QStringList({"/home", "TerminalPage"}));
    page = controller(app);
    QCOMPARE(page->currentIndex(), 1);
    QTRY_VERIFY(view(app)->hasActiveFocus());
    QVERIFY(view(app)->visibleText().contains(QLatin1String("\nlate-25")));
    for (TerminalTab* tab : sessions().tabs())
        QVERIFY2(!tab->allText().contains(masterPassword), qPrintable(tab->name()));
    // Every session is alive.
    for (int i = 0; i < 3; ++i) {
        page->selectTab(i);
        QTRY_COMPARE(view(app)->terminal(), page->terminal());
        QVERIFY(echo(app, QStringLiteral("after-%1-$((%1*11))").arg(i),
                     QStringLiteral("after-%1-%2").arg(i).arg(i * 11)));
    }

    // The header's close button asks first when more than one session is connected.
    app.click(QStringLiteral("closeButton"));
    QTRY_VERIFY(Dialogs::instance().confirmOpen());
    QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Close Sessions"));
    app.shoot(QStringLiteral("tabs-close-all-question"));
    Dialogs::instance().answer(true);
    QTRY_COMPARE(navigatorKey().routes(), QStringList({"/home"}));
    QVERIFY(app.waitSettled());
    QCOMPARE(sessions().count(), 0);
    QVERIFY(SshSession::waitForAllWorkers(20s));
}

void TerminalTabsTest::hostsScreenInFrontAndClosingTabs()
{
    AppHarness app;
    QVERIFY(openHome(app));
    QVERIFY(!app.item(QStringLiteral("sessionsButton")));
    QVERIFY(tapHost(app, "h1"));

    // The Hosts button shows the Hosts screen; the session keeps running behind it.
    app.click(QStringLiteral("hostsButton"));
    QVERIFY(app.waitSettled());
    QVERIFY(!app.item(QStringLiteral("terminalPage")));
    QQuickItem* back = app.waitStill(QStringLiteral("sessionsButton"));
    QVERIFY(back);
    QCOMPARE(back->property("text").toString(), QStringLiteral("Sessions (1)"));
    QCOMPARE(sessions().connectedCount(), 1);
    app.shoot(QStringLiteral("tabs-hosts-sessions-button"));

    // A host tapped there adds a tab beside the running one.
    QVERIFY(tapHost(app, "h2"));
    TerminalPage* page = controller(app);
    QCOMPARE(int(page->tabs().size()), 2);
    QCOMPARE(page->currentIndex(), 1);
    app.click(QStringLiteral("hostsButton"));
    QVERIFY(app.waitSettled());
    QCOMPARE(app.waitStill(QStringLiteral("sessionsButton"))->property("text").toString(),
             QStringLiteral("Sessions (2)"));
    app.click(QStringLiteral("sessionsButton"));
    QVERIFY(app.waitSettled());
    QVERIFY(waitConnected(app));
    page = controller(app);
    QCOMPARE(int(page->tabs().size()), 2);
    QCOMPARE(page->currentIndex(), 1);

    // A bell in the background tab marks it; showing the tab clears the mark.
    app.type(QStringLiteral("sleep 1; printf '\\a'"));
    app.key(Qt::Key_Return);
    page->selectTab(0);
    TerminalTab* ringing = sessions().tabs().at(1);
    QTRY_VERIFY_WITH_TIMEOUT(ringing->marked(), 20000);
    QVERIFY(app.item(QStringLiteral("tabMark")));
    QVERIFY(!sessions().tabs().at(0)->marked());
    app.shoot(QStringLiteral("tabs-background-bell"));
    page->selectTab(1);
    QVERIFY(!ringing->marked());

    // Closing a connected tab asks; "Cancel" keeps it, "Close" closes it and the strip goes.
    QTest::keyClick(app.window(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(Dialogs::instance().confirmOpen());
    QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Close Session"));
    Dialogs::instance().answer(false);
    QCOMPARE(int(page->tabs().size()), 2);
    QTest::keyClick(app.window(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(Dialogs::instance().confirmOpen());
    Dialogs::instance().answer(true);
    QTRY_COMPARE(int(page->tabs().size()), 1);
    QCOMPARE(page->hostName(), QStringLiteral("alpha"));
    QTRY_VERIFY(!app.item(QStringLiteral("tabStrip")));
    QTRY_COMPARE(view(app)->terminal(), page->terminal());

    // The last tab's close button ends the screen too, asking first as it is connected.
    page->closeTab(0);
    QTRY_VERIFY(Dialogs::instance().confirmOpen());
    Dialogs::instance().answer(true);
    QTRY_COMPARE(navigatorKey().routes(), QStringList({"/home"}));
    QVERIFY(app.waitSettled());
    QCOMPARE(sessions().count(), 0);
    QVERIFY(!app.item(QStringLiteral("sessionsButton")));
}

void TerminalTabsTest::reconnectKeepsTheScrollback()
{
    AppHarness app;
    QVERIFY(openHome(app));
    QVERIFY(tapHost(app, "h3"));
    QVERIFY(echo(app, QStringLiteral("before-$((6*7))"), QStringLiteral("before-42")));
    app.type(QStringLiteral("exit"));
    app.key(Qt::Key_Return);
    TerminalPage* page = controller(app);
    QTRY_VERIFY_WITH_TIMEOUT(page->canReconnect(), 20000);
    QTRY_VERIFY(view(app)->visibleText().contains(QLatin1String("Press Enter or click Reconnect.")));
    QQuickItem* button = app.waitStill(QStringLiteral("reconnectButton"));
    QVERIFY(button);
    app.shoot(QStringLiteral("tabs-disconnected"));

    app.click(button);
    QVERIFY(waitConnected(app));
    QVERIFY(!app.item(QStringLiteral("reconnectButton")));
    QCOMPARE(int(page->tabs().size()), 1);
    QVERIFY(echo(app, QStringLiteral("after-$((6*8))"), QStringLiteral("after-48")));
    // One model: the first session's lines are still above the second's.
    const QString text = page->allText();
    QVERIFY2(text.indexOf(QLatin1String("\nbefore-42")) < text.indexOf(QLatin1String("Connection closed.")),
             qPrintable(text));
    QCOMPARE(int(text.count(QLatin1String("Welcome to charlie"))), 2);
    QCOMPARE(int(text.count(QLatin1String("\nbefore-42"))), 1);
}

void TerminalTabsTest::theLockAnswersOpenQuestionsNo()
{
    AppHarness app;
    QVERIFY(openHome(app));
    const auto codeAsked = [] {
        return Dialogs::instance().confirmOpen() && Dialogs::instance().confirmHasInput();
    };
    // The first tab waits at its one-time code prompt, the second tab's host key question waits behind it.
    app.click(QStringLiteral("hostTile_otp1"));
    QVERIFY(app.waitSettled());
    QTRY_VERIFY_WITH_TIMEOUT(Dialogs::instance().confirmOpen(), 30000);
    QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Trust this host?"));
    Dialogs::instance().answer(true);
    QTRY_VERIFY_WITH_TIMEOUT(codeAsked(), 30000);
    TerminalPage* page = controller(app);
    page->openHost(QStringLiteral("otp2"));
    QTRY_VERIFY_WITH_TIMEOUT(sessions().tabs().at(1)->asking(), 30000);
    QVERIFY(codeAsked());
    QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Two-factor"));
    app.shoot(QStringLiteral("tabs-code-prompt"));

    // Locking answers both "no": nothing is asked over the unlock screen, not even for a moment.
    int opened = 0;
    QObject guard;
    connect(&Dialogs::instance(), &Dialogs::confirmChanged, &guard, [&] {
        if (Dialogs::instance().confirmOpen())
            ++opened;
    });
    QTest::keyClick(app.window(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(navigatorKey().routes(), QStringList({"/unlock"}));
    QVERIFY(!Dialogs::instance().confirmOpen());
    TerminalTab* first = sessions().tabs().at(0);
    TerminalTab* second = sessions().tabs().at(1);
    QTRY_VERIFY_WITH_TIMEOUT(!first->connecting() && !second->connecting(), 20000);
    QCOMPARE(opened, 0);
    QVERIFY(app.waitSettled());
    app.shoot(QStringLiteral("tabs-locked-after-prompt"));
    QVERIFY2(
        first->allText().contains(QLatin1String("Connection failed: Exception: Authentication cancelled")),
        qPrintable(first->allText()));
    QVERIFY2(second->allText().contains(QLatin1String("was not trusted")), qPrintable(second->allText()));
    QVERIFY(first->canReconnect() && second->canReconnect());

    // After unlocking, the terminal screen is back with both tabs; the first connects again and asks its
    // code now.
    awaitTask(VaultService::instance().unlockVault(masterPassword));
    navigatorKey().replace(QStringLiteral("/home"));
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("terminalPage")), 20000);
    page = controller(app);
    QCOMPARE(int(page->tabs().size()), 2);
    page->selectTab(0);
    page->reconnect();
    QTRY_VERIFY_WITH_TIMEOUT(codeAsked(), 30000);
    Dialogs::instance().setInputText(QStringLiteral("246810"));
    Dialogs::instance().answer(true);
    QTRY_VERIFY_WITH_TIMEOUT(first->connected(), 30000);
}

QTEST_MAIN(TerminalTabsTest)
#include "tst_terminal_tabs.moc"
