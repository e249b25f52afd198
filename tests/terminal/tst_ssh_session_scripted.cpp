/*
 * Tests SshSession, driven through SshSessionProbe, against a ScriptedSshServer. The server's
 * Script sets which authentication methods, pty and shell requests and keep-alives it accepts and
 * what greeting it sends, and its record() reports what the client actually sent. Each test builds
 * a Script, starts a server with startServer, opens a probe on a host made by passwordHost, and
 * then compares the record with the probe's outcome. initTestCase stores one ed25519 key for the
 * key-host rows, and cleanup fails a test whose session workers are still running 30 seconds after
 * it ends. The last test swaps in a blocking resolver to show that only a close ends a stuck name
 * lookup.
 */
#include "SshSessionProbe.h"
#include "support/ScriptedSshServer.h"
#include "support/SshdFixture.h"
#include "terminal/NameLookup.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

using TestSupport::ScriptedSshServer;
// Registers Round as a metatype so keyboardInteractive_data can hold QList<Round> in a QTest data
// column.
Q_DECLARE_METATYPE(ScriptedSshServer::Round)

// The session against a scripted libssh server, for what a real sshd does not show: the exact pty
// request, refused pty and shell, the order of authentication methods, keyboard-interactive rounds, and
// keep-alives left unanswered.
class SshSessionScriptedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void passwordLoginRequestsExactPtyAndNeverResizes();
    void windowChangesFollowTheSizeCoalesced();
    void noneLoginWhenThePasswordIsAbsent();
    void allMethodsRefused_data();
    void allMethodsRefused();
    void refusedChannelRequests_data();
    void refusedChannelRequests();
    void keyboardInteractive_data();
    void keyboardInteractive();
    void keepAlivesKeepComingWhenAnswered();
    void threeUnansweredKeepAlivesEndTheSession();
    void checkingAllConnectionsEndsTheDeadOnesAtOnce();
    void closingNeverWaitsForASilentPeer();
    void aHangingNameLookupGivesWayOnlyToAStop();

private:
    // Builds a password host for 127.0.0.1. When password is nullopt the "password" key is left
    // out entirely, and the session then tries "none" (see noneLoginWhenThePasswordIsAbsent).
    Json passwordHost(int port, const std::optional<QString>& password) const;
    // A server that fails to start ends the whole run through qFatal, not just the current test.
    std::unique_ptr<ScriptedSshServer> startServer(ScriptedSshServer::Script script);

    // Store id returned by SshTestStores::addKey for the key made in initTestCase; only the key
    // row of allMethodsRefused uses it.
    QString m_keyId;
};

void SshSessionScriptedTest::initTestCase()
{
    TestSupport::SshdFixture workshop; // only for ssh-keygen
    Json key = Json::object();
    key["title"] = "scripted";
    // The PEM text is trimmed before it is stored as the key's privateKey.
    key["privateKey"] = workshop.generateKey(QStringLiteral("k"), QStringLiteral("ed25519"))
                            .privateKey.trimmed()
                            .toStdString();
    m_keyId = SshTestStores::instance().addKey(std::move(key));
}

void SshSessionScriptedTest::cleanupTestCase()
{
    // waitForAllWorkers returns false if any worker thread is still running when the timeout ends,
    // so QVERIFY fails.
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
}

void SshSessionScriptedTest::cleanup()
{
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
}

std::unique_ptr<ScriptedSshServer> SshSessionScriptedTest::startServer(ScriptedSshServer::Script script)
{
    auto server = std::make_unique<ScriptedSshServer>(std::move(script));
    const QString error = server->start();
    // An empty error string means the server is listening; port() is valid only after this.
    if (!error.isEmpty())
        qFatal("scripted server: %s", qPrintable(error));
    return server;
}

Json SshSessionScriptedTest::passwordHost(int port, const std::optional<QString>& password) const
{
    Json host = Json::object();
    host["name"] = "scripted";
    host["hostname"] = "127.0.0.1";
    host["port"] = port;
    host["username"] = "tester";
    host["authMethod"] = "password";
    if (password)
        host["password"] = password->toStdString();
    return host;
}

void SshSessionScriptedTest::passwordLoginRequestsExactPtyAndNeverResizes()
{
    ScriptedSshServer::Script script;
    // The password contains a space; the record must show it verbatim after the "password:"
    // prefix.
    script.acceptPassword = QStringLiteral("s3cret pass");
    auto server = startServer(script);

    SshSessionProbe probe;
    QVERIFY2(probe.open(passwordHost(server->port(), QStringLiteral("s3cret pass"))),
             qPrintable(probe.failure.value_or(QString())));
    // Waits for the server's greeting, so the shell is up before anything is written.
    QVERIFY(probe.waitForOutput("ready\n"));
    probe.session.write("abc");
    // A control byte and a two-byte UTF-8 sequence go out as raw bytes, with no translation by the
    // session.
    probe.session.write("\x03\xc3\xa9");
    QVERIFY(probe.waitForOutput("abc\x03\xc3\xa9"));

    const auto record = server->record();
    QCOMPARE(record.authAttempts, QStringList{QStringLiteral("password:s3cret pass")});
    QVERIFY(record.pty);
    QCOMPARE(record.pty->term, QStringLiteral("xterm-256color"));
    // No size was ever set, so the pty request carries 80x24 with both pixel sizes zero.
    QCOMPARE(record.pty->columns, 80);
    QCOMPARE(record.pty->rows, 24);
    QCOMPARE(record.pty->pixelWidth, 0);
    QCOMPARE(record.pty->pixelHeight, 0);
    QVERIFY(record.shellStarted);
    // Without a setTerminalSize call after login, no window-change request is ever sent.
    QVERIFY(record.windowChanges.isEmpty());
    // The server holds the two writes joined in order, byte for byte.
    QCOMPARE(record.received, QByteArray("abc\x03\xc3\xa9"));
}

void SshSessionScriptedTest::windowChangesFollowTheSizeCoalesced()
{
    ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("pw");
    auto server = startServer(script);

    SshSessionProbe probe;
    probe.session.setTerminalSize(132, 43); // before the shell: the pty is requested with it
    QVERIFY(probe.open(passwordHost(server->port(), QStringLiteral("pw"))));
    QVERIFY(probe.waitForOutput("ready\n"));
    // The pty request used the 132x43 size that was set before open.
    QCOMPARE(server->record().pty->columns, 132);
    QCOMPARE(server->record().pty->rows, 43);

    // A burst inside one interval: its first size goes at once, its last when the interval ends, nothing
    // in between. The interval is long here so the burst surely fits in it.
    probe.session.setWindowChangeInterval(std::chrono::milliseconds(400));
    // Ten sizes, 100x30 up to 109x39, are set inside a single 400 ms interval.
    for (int i = 0; i < 10; ++i)
        probe.session.setTerminalSize(100 + i, 30 + i);
    // Waits for exactly two window changes and then checks them: the burst's first size 100x30 and
    // its last size 109x39.
    QTRY_COMPARE_WITH_TIMEOUT(server->record().windowChanges.size(), 2, 10000);
    QCOMPARE(server->record().windowChanges, QList<QSize>({QSize(100, 30), QSize(109, 39)}));

    // The same size again sends nothing.
    probe.session.setTerminalSize(109, 39);
    probe.session.setTerminalSize(90, 20);
    // A total of three proves the repeated 109x39 added nothing; only 90x20 was sent.
    QTRY_COMPARE_WITH_TIMEOUT(server->record().windowChanges.size(), 3, 10000);
    QCOMPARE(server->record().windowChanges.back(), QSize(90, 20));
}

void SshSessionScriptedTest::noneLoginWhenThePasswordIsAbsent()
{
    ScriptedSshServer::Script script;
    // The server accepts "none" and also has a password, but the host offers none, so only "none"
    // may appear in the attempts.
    script.acceptNone = true;
    script.acceptPassword = QStringLiteral("never offered");
    auto server = startServer(script);

    SshSessionProbe probe;
    QVERIFY(probe.open(passwordHost(server->port(), std::nullopt)));
    QCOMPARE(server->record().authAttempts, QStringList{QStringLiteral("none")});
}

void SshSessionScriptedTest::allMethodsRefused_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QStringList>("attempts");
    // Each row lists the attempts in order: the host's own method first (the wrong password, or
    // publickey with the ed25519 key), then "none".
    QTest::newRow("password host") << false
                                   << QStringList{QStringLiteral("password:wrong"), QStringLiteral("none")};
    QTest::newRow("key host") << true
                              << QStringList{QStringLiteral("publickey:ssh-ed25519"), QStringLiteral("none")};
}

void SshSessionScriptedTest::allMethodsRefused()
{
    QFETCH(bool, withKey);
    QFETCH(QStringList, attempts);
    // A default Script, under which every attempt below is refused.
    auto server = startServer({});

    Json host = passwordHost(server->port(), QStringLiteral("wrong"));
    if (withKey) {
        // The password host is turned into a key host: its password is dropped and m_keyId is set
        // as sshKeyId.
        host.erase("password");
        host["authMethod"] = "ssh_key";
        host["sshKeyId"] = m_keyId.toStdString();
    }
    SshSessionProbe probe;
    QVERIFY(!probe.open(host));
    QCOMPARE(probe.failure.value_or(QString()),
             QStringLiteral("Exception: All authentication methods failed"));
    QCOMPARE(server->record().authAttempts, attempts);
    // After a failed login no pty is requested.
    QVERIFY(!server->record().pty);
}

void SshSessionScriptedTest::refusedChannelRequests_data()
{
    QTest::addColumn<bool>("refusePty");
    QTest::addColumn<QString>("failure");
    QTest::newRow("pty") << true << QStringLiteral("Exception: Failed to start pty");
    QTest::newRow("shell") << false << QStringLiteral("Exception: Failed to start shell");
}

void SshSessionScriptedTest::refusedChannelRequests()
{
    QFETCH(bool, refusePty);
    QFETCH(QString, failure);
    ScriptedSshServer::Script script;
    // Accepting "none" lets authentication pass, so the failure comes from the refused pty or
    // shell request.
    script.acceptNone = true;
    script.refusePty = refusePty;
    script.refuseShell = !refusePty;
    auto server = startServer(script);

    SshSessionProbe probe;
    QVERIFY(!probe.open(passwordHost(server->port(), std::nullopt)));
    QCOMPARE(probe.failure.value_or(QString()), failure);
    // A refused channel request leaves the session Failed, not Closed.
    QCOMPARE(probe.session.state(), SshSession::State::Failed);
    QVERIFY(!server->record().shellStarted);
}

void SshSessionScriptedTest::keyboardInteractive_data()
{
    using Round = ScriptedSshServer::Round;
    QTest::addColumn<QList<Round>>("rounds");
    QTest::addColumn<QList<QStringList>>("answers");
    QTest::addColumn<QString>("failure"); // empty: logged in

    // The code round has two prompts: "User: " is echoed and "Code: " is hidden. The pin round has
    // an empty name and instruction and one hidden prompt.
    const Round code{QStringLiteral("Two-factor"),
                     QStringLiteral("Enter the code from your phone."),
                     {{QStringLiteral("User: "), true}, {QStringLiteral("Code: "), false}}};
    const Round pin{QString(), QString(), {{QStringLiteral("PIN: "), false}}};
    QTest::newRow("one round, two prompts")
        << QList<Round>{code} << QList<QStringList>{{"me", "123456"}} << QString();
    QTest::newRow("two rounds") << QList<Round>{code, pin} << QList<QStringList>{{"me", "123456"}, {"0000"}}
                                << QString();
    // The answer 9999 does not match the 0000 the script expects, so login fails.
    QTest::newRow("wrong answer") << QList<Round>{pin} << QList<QStringList>{{"9999"}}
                                  << QStringLiteral("Exception: All authentication methods failed");
    // The probe has answers for the first round only while the server asks two rounds; the
    // expected failure is a cancellation.
    QTest::newRow("cancelled") << QList<Round>{code, pin} << QList<QStringList>{{"me", "123456"}}
                               << QStringLiteral("Exception: Authentication cancelled");
}

void SshSessionScriptedTest::keyboardInteractive()
{
    using Round = ScriptedSshServer::Round;
    QFETCH(QList<Round>, rounds);
    QFETCH(QList<QStringList>, answers);
    QFETCH(QString, failure);
    ScriptedSshServer::Script script;
    // The host sends "wrong", so the password attempt fails and keyboard-interactive follows.
    script.acceptPassword = QStringLiteral("not this one");
    script.keyboardInteractive = rounds;
    // The expected answers follow the row. Two rounds give me, 123456, 0000. A single one-prompt
    // round (the wrong-answer row) gives 0000 alone. Any other row gives me, 123456.
    script.acceptAnswers = {"me", "123456"};
    if (rounds.size() == 2)
        script.acceptAnswers << "0000";
    else if (rounds.front().prompts.size() == 1)
        script.acceptAnswers = {"0000"};
    auto server = startServer(script);

    SshSessionProbe probe;
    probe.kbdAnswers = answers;
    const bool opened = probe.open(passwordHost(server->port(), QStringLiteral("wrong")));
    QCOMPARE(probe.failure.value_or(QString()), failure);
    QCOMPARE(opened, failure.isEmpty());
    // The host's own method first, then "none", then the rounds the server asks.
    QCOMPARE(server->record().authAttempts, QStringList({"password:wrong", "none", "keyboard-interactive"}));

    // Each round reached the prompt as the server sent it, echo flags included; after a cancel, no more.
    const int asked = failure.contains(QLatin1String("cancelled")) ? answers.size() + 1 : answers.size();
    QCOMPARE(probe.challenges.size(), asked);
    for (int i = 0; i < asked; ++i) {
        const auto& challenge = probe.challenges[i];
        QCOMPARE(challenge.name, rounds[i].name);
        QCOMPARE(challenge.instruction, rounds[i].instruction);
        // The connection is direct, so no jump host is named in any challenge.
        QVERIFY(challenge.jumpHost.isEmpty());
        QCOMPARE(challenge.prompts.size(), rounds[i].prompts.size());
        for (int p = 0; p < challenge.prompts.size(); ++p) {
            QCOMPARE(challenge.prompts[p].text, rounds[i].prompts[p].first);
            QCOMPARE(challenge.prompts[p].echo, rounds[i].prompts[p].second);
        }
    }
    // The server records the answers as one flat list. In the cancelled row that is only me and
    // 123456.
    QStringList sent;
    for (const QStringList& round : answers)
        sent += round;
    QCOMPARE(server->record().answers, sent);
}

void SshSessionScriptedTest::keepAlivesKeepComingWhenAnswered()
{
    ScriptedSshServer::Script script;
    script.acceptNone = true;
    auto server = startServer(script);

    SshSessionProbe probe;
    // With a 50 ms interval, four keep-alives arrive within a fraction of a second if they keep
    // coming.
    probe.session.setKeepAliveInterval(std::chrono::milliseconds(50));
    QVERIFY(probe.open(passwordHost(server->port(), std::nullopt)));
    QVERIFY(QTest::qWaitFor([&] { return server->record().keepAlives >= 4; }, 20000));
    QCOMPARE(probe.closedCount, 0);
}

void SshSessionScriptedTest::threeUnansweredKeepAlivesEndTheSession()
{
    ScriptedSshServer::Script script;
    script.acceptNone = true;
    // The server answers no keep-alive and sends no greeting, so nothing reaches the client after
    // login.
    script.answerKeepAlives = false;
    script.greeting = "";
    auto server = startServer(script);

    SshSessionProbe probe;
    probe.session.setKeepAliveInterval(std::chrono::milliseconds(100));
    QVERIFY(probe.open(passwordHost(server->port(), std::nullopt)));
    QVERIFY(probe.waitForClosed(20000));
    // A session dropped over missed keep-alives is Closed with connectionLostText as its close
    // reason.
    QCOMPARE(probe.session.closeReason(), SshSession::connectionLostText);
    QCOMPARE(probe.session.state(), SshSession::State::Closed);
    QVERIFY(server->record().keepAlives >= 1);

    // Anything from the server counts as an answer: output keeps a session whose keep-alives go
    // unanswered alive.
    auto chatty = startServer(script);
    SshSessionProbe talking;
    talking.session.setKeepAliveInterval(std::chrono::milliseconds(100));
    QVERIFY(talking.open(passwordHost(chatty->port(), std::nullopt)));
    // Ten echoed writes 60 ms apart take over 600 ms, longer than three 100 ms intervals, yet the
    // session stays open.
    for (int i = 0; i < 10; ++i) {
        const QByteArray line = "tick " + QByteArray::number(i);
        talking.session.write(line);
        QVERIFY(talking.waitForOutput(line)); // echoed by the server
        QTest::qWait(60);
    }
    QCOMPARE(talking.closedCount, 0);
}

void SshSessionScriptedTest::checkingAllConnectionsEndsTheDeadOnesAtOnce()
{
    ScriptedSshServer::Script silent;
    silent.acceptNone = true;
    silent.answerKeepAlives = false;
    silent.greeting = "";
    auto deadServer = startServer(silent);
    ScriptedSshServer::Script answering;
    answering.acceptNone = true;
    auto liveServer = startServer(answering);

    // Long intervals: without the check, the dead link would take three of them to notice.
    const auto interval = std::chrono::seconds(4);
    SshSessionProbe dead;
    dead.session.setKeepAliveInterval(interval);
    SshSessionProbe live;
    live.session.setKeepAliveInterval(interval);
    QVERIFY(dead.open(passwordHost(deadServer->port(), std::nullopt)));
    QVERIFY(live.open(passwordHost(liveServer->port(), std::nullopt)));

    // The dead session has to close within 10 s, well short of the three 4 s intervals (12 s) that
    // keep-alives alone would take.
    SshSession::checkAllConnections();
    QVERIFY(dead.waitForClosed(10000));
    QCOMPARE(dead.session.closeReason(), SshSession::connectionLostText);
    QCOMPARE(live.closedCount, 0);
    // The answering session stays Connected and still carries data afterwards.
    QCOMPARE(live.session.state(), SshSession::State::Connected);
    live.session.write("still there?");
    QVERIFY(live.waitForOutput("still there?"));
}

// Quitting waits for the sessions' threads; a peer that takes the connection and never says a word (no
// banner, no reply, no close) must not hold them: closing breaks off the attempt at once.
void SshSessionScriptedTest::closingNeverWaitsForASilentPeer()
{
    // A plain TCP listener that never speaks SSH.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held; // accepted and kept open, never written to, until the test ends
    // Accepted sockets are kept in held, so the connection stays open without the server ever
    // writing.
    connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held << socket;
    });
    SshSessionProbe probe;
    // connectToHost, not open: the test must not wait for an outcome that never comes.
    probe.session.connectToHost(passwordHost(silent.serverPort(), QStringLiteral("pw")));
    // Once the listener has accepted the connection, the worker is inside the connection attempt.
    QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, 10000);
    probe.session.close();
    // Succeeds only if close broke the worker out of waiting for the banner.
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
}

void SshSessionScriptedTest::aHangingNameLookupGivesWayOnlyToAStop()
{
    // A name server that does not answer, in the system's resolver's place: each lookup waits until the
    // test lets it go on.
    struct Held
    {
        // Shared by the resolver, which runs on the worker's thread, and the test. entered counts
        // the calls; released lets them go on.
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool released = false;
    };
    // A shared_ptr keeps Held alive for a lookup left blocked after its session has gone.
    auto held = std::make_shared<Held>();
    NameLookup::setResolverForTesting(
        [held](const char*, const char* service, const addrinfo* hints, addrinfo** result) {
            std::unique_lock lock(held->mutex);
            ++held->entered;
            held->changed.notify_all();
            // The predicate guards against spurious wake-ups; the call leaves only once released
            // is true.
            held->changed.wait(lock, [&] { return held->released; });
            return ::getaddrinfo("127.0.0.1", service, hints, result);
        });
    const auto release = [held] {
        std::lock_guard lock(held->mutex);
        held->released = true;
        held->changed.notify_all();
    };
    const auto entered = [held] {
        std::lock_guard lock(held->mutex);
        return held->entered;
    };

    ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("pw");
    auto server = startServer(script);
    // Work given while the worker waits for the name (a files panel asking for a listing) wakes it; that
    // does not end the attempt.
    {
        SshSessionProbe probe;
        probe.session.connectToHost(passwordHost(server->port(), QStringLiteral("pw")));
        // The worker is now blocked in the first lookup.
        QTRY_COMPARE_WITH_TIMEOUT(entered(), 1, 10000);
        // Queues SFTP work while the lookup is blocked, which wakes the worker.
        probe.session.runSftp([](SftpClient&) { return true; });
        QTest::qWait(100); // no state to wait on: time for a wrongly taken wake-up to end the attempt
        release();
        // After release the connection must complete, which shows the wake-up did not end the
        // attempt.
        QVERIFY2(probe.waitForOutcome() && probe.connected, qPrintable(probe.failure.value_or(QString())));
    }
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));

    // Closing the session gives up on a lookup that still hangs: the worker ends without it.
    {
        // Re-arms the gate so the second lookup blocks as well.
        std::lock_guard lock(held->mutex);
        held->released = false;
    }
    {
        SshSessionProbe probe;
        probe.session.connectToHost(passwordHost(server->port(), QStringLiteral("pw")));
        QTRY_COMPARE_WITH_TIMEOUT(entered(), 2, 10000);
        probe.session.close();
        // This succeeds while the resolver is still blocked, so the worker did not wait for the
        // lookup to finish.
        QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
    }
    // Unblocks the abandoned lookup, then restores the system resolver by passing an empty
    // function.
    release(); // the lookup left behind ends on its own
    NameLookup::setResolverForTesting({});
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(SshSessionScriptedTest)
#include "tst_ssh_session_scripted.moc"
