// The terminal screen's "N forwards" in the real app window over a real sshd: the header counts the
// host's rules and lists each one's state, a taken port on its own rule, connections and bytes.

#include "TerminalScreenEnvironment.h"
#include "app/AppHarness.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"
#include "terminal/TerminalTab.h"

#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

// Brings in the statically linked QML plugin, so the app's QML types resolve inside this test
// binary.
Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

class TerminalForwardsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void headerListsTheRulesAndTheirStates();

private:
    // Created once in initTestCase and checked in cleanupTestCase, so one environment serves every
    // test in the run.
    std::unique_ptr<TestSupport::TerminalScreenEnvironment> m_environment;
};

void TerminalForwardsTest::initTestCase()
{
    m_environment = std::make_unique<TestSupport::TerminalScreenEnvironment>();
}

void TerminalForwardsTest::cleanupTestCase()
{
    // A false result from finish() fails the run after all tests have run.
    QVERIFY(m_environment->finish());
}

void TerminalForwardsTest::headerListsTheRulesAndTheirStates()
{
    TestSupport::SshdFixture sshd;
    // Without this setting the server may refuse the local forwards, and both rules would fail
    // instead of only the taken one.
    sshd.setExtraConfig(QStringLiteral("AllowTcpForwarding yes"));
    // The key is authorized before start(), so the running server already accepts it.
    const auto key = sshd.generateKey(QStringLiteral("forwards-ed25519"), QStringLiteral("ed25519"));
    sshd.authorize(key.publicKey);
    // A non-empty string means the server could not start; the test skips rather than fails.
    if (const QString error = sshd.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    if (const QString problem = TestSupport::SshdFixture::ptyProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));

    // A target that answers, a port that is taken, a free port for the forward.
    QTcpServer target;
    // Port 0 lets the system choose a free port; serverPort() reads it back.
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    // Each connection gets the 25-byte greeting and is then closed: "hello"(5) + " through"(8) + "
    // the"(4) + " forward"(8) = 25, the "25 B" checked later.
    connect(&target, &QTcpServer::newConnection, &target, [&] {
        QTcpSocket* client = target.nextPendingConnection();
        client->write("hello through the forward");
        client->disconnectFromHost();
    });
    // Stays listening for the whole test, so the second rule's bind on this port fails.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    // Finds a free port and releases it, so the first rule can bind it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const int local = probe.serverPort();
    probe.close();

    Json record = Json::object();
    record["title"] = "forwards key";
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    record["createdAt"] = 1;
    // Blocks until the vault stores the key, then returns the id that the host's sshKeyId points
    // to.
    const QString keyId = awaitTask(VaultService::instance().addSshKey(std::move(record)));
    const auto rule = [](int bindPort, int targetPort) {
        return Json{{"type", "local"},
                    {"bindAddress", "127.0.0.1"},
                    {"bindPort", bindPort},
                    {"targetHost", "127.0.0.1"},
                    {"targetPort", targetPort}};
    };
    // The rule order sets the list order: entry 0 uses the free port and works, entry 1 uses the
    // taken port and fails.
    const Json host = {{"id", "7"},
                       {"name", "forwards"},
                       {"hostname", "127.0.0.1"},
                       {"port", sshd.port()},
                       {"username", sshd.userName().toStdString()},
                       {"authMethod", "ssh_key"},
                       {"sshKeyId", keyId.toStdString()},
                       {"portForwards", Json::array({rule(local, target.serverPort()),
                                                     rule(taken.serverPort(), target.serverPort())})}};

    AppHarness app(QSize(1000, 700));
    QVERIFY(app.ok());
    (void)QTest::qWaitFor([] { return navigatorKey().currentRoute() != QStringLiteral("/"); }, 5000);
    app.waitSettled();
    navigatorKey().clearAndShow(QStringLiteral("/unlock"));
    QVERIFY(app.waitSettled());
    // Unlocks only when the vault is still locked, so an already unlocked vault is left as it is.
    if (!VaultService::instance().isUnlocked())
        awaitTask(VaultService::instance().unlockVault(QStringLiteral("master password")));
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), JsonUtil::toVariant(host).toMap()}});
    QVERIFY(app.waitSettled());
    // The session waits on this confirmation; the forwards button must still be absent until it is
    // answered with yes.
    QVERIFY(QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000));
    QVERIFY(!app.item(QStringLiteral("forwardsButton"))); // nothing before the session is open
    Dialogs::instance().answer(true);

    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("forwardsButton")), 30000);
    QQuickItem* button = app.item(QStringLiteral("forwardsButton"));
    // The count includes the failed rule, so two rules give "2 forwards".
    QCOMPARE(button->property("text").toString(), QStringLiteral("2 forwards"));

    // One connection through the working rule.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(local));
    QByteArray received;
    // Reads until the target's disconnect reaches this socket, collecting data as it arrives so
    // none is lost when the socket closes.
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        },
        20000));
    // Picks up any bytes still buffered when the socket turned unconnected.
    received += client.readAll();
    QCOMPARE(received, QByteArray("hello through the forward"));

    app.click(button);
    QVERIFY(app.waitStill(QStringLiteral("forwardsList")));
    const auto text = [&](const char* entry, const char* field) {
        QQuickItem* item = app.itemIn(QString::fromLatin1(entry), QString::fromLatin1(field));
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    };
    QCOMPARE(text("forwardEntry_0", "forwardTitle"),
             QStringLiteral("Local 127.0.0.1:%1 → 127.0.0.1:%2").arg(local).arg(target.serverPort()));
    QCOMPARE(text("forwardEntry_0", "forwardState"), QStringLiteral("Listening"));
    // Polled because the counters may update later; after the single connection has closed, the
    // expected text shows 0 connections while its 25 bytes stay counted.
    QTRY_COMPARE(text("forwardEntry_0", "forwardTraffic"), QStringLiteral("0 connections · 25 B"));
    // The failure text names the port that was already taken.
    QCOMPARE(text("forwardEntry_1", "forwardState"),
             QStringLiteral("Failed: Port %1 is already in use").arg(taken.serverPort()));
    app.shoot(QStringLiteral("terminal-forwards-list"));
}

// QTEST_MAIN creates a full application object, which the real window needs.
QTEST_MAIN(TerminalForwardsTest)
#include "tst_terminal_forwards.moc"
