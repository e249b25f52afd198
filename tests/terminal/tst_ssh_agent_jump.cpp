// The session's ways in beyond a key of its own, against real OpenSSH peers: login with the keys of a
// real ssh-agent and forwarding that agent to the remote shell, and a connection tunnelled through a
// jump host's sshd.

#include "SshSessionProbe.h"
#include "support/SshdFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

namespace {

SshTestStores& stores()
{
    return SshTestStores::instance();
}

Json hostRecord(const char* id, const char* name, const TestSupport::SshdFixture& sshd)
{
    Json host = Json::object();
    host["id"] = id;
    host["name"] = name;
    host["hostname"] = sshd.host().toStdString();
    host["port"] = sshd.port();
    host["username"] = sshd.userName().toStdString();
    host["authMethod"] = "ssh_agent";
    return host;
}

} // namespace

class SshAgentJumpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void agentLoginAndForwarding();
    void agentHostWithoutAgentFails();
    void jumpHostCarriesTheConnection();
    void jumpHostLoopIsRefused();

private:
    QString startAgent();

    std::unique_ptr<TestSupport::SshdFixture> m_target;
    std::unique_ptr<TestSupport::SshdFixture> m_jump;
    std::unique_ptr<QProcess> m_agent;
    QString m_agentSocket;
    QByteArray m_savedAgentSocket;
    QString m_keyComment = QStringLiteral("agent-ed25519");
};

void SshAgentJumpTest::initTestCase()
{
    m_target = std::make_unique<TestSupport::SshdFixture>();
    m_target->setExtraConfig(QStringLiteral("AllowAgentForwarding yes"));
    m_jump = std::make_unique<TestSupport::SshdFixture>();
    m_jump->setExtraConfig(QStringLiteral("AllowTcpForwarding yes"));
    // One key for both: loaded into the agent, let in by both servers.
    const auto key = m_target->generateKey(m_keyComment, QStringLiteral("ed25519"));
    m_target->authorize(key.publicKey);
    m_jump->authorize(key.publicKey);
    for (auto* sshd : {m_target.get(), m_jump.get()}) {
        const QString error = sshd->start();
        if (error.contains(QLatin1String("unshare")))
            QSKIP(qPrintable(error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    m_savedAgentSocket = qgetenv("SSH_AUTH_SOCK");
    const QString error = startAgent();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QProcess add;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), m_agentSocket);
    add.setProcessEnvironment(environment);
    add.start(QStringLiteral("ssh-add"), {QDir(m_target->directory()).filePath(m_keyComment)});
    QVERIFY(add.waitForFinished(30000));
    QVERIFY2(add.exitCode() == 0, add.readAllStandardError().constData());
}

QString SshAgentJumpTest::startAgent()
{
    m_agentSocket = QDir(m_target->directory()).filePath(QStringLiteral("agent.sock"));
    m_agent = std::make_unique<QProcess>();
    m_agent->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_agent->start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), m_agentSocket});
    if (!m_agent->waitForStarted(10000))
        return QStringLiteral("ssh-agent did not start: ") + m_agent->errorString();
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(m_agentSocket); }, 10000))
        return QStringLiteral("ssh-agent made no socket");
    return QString();
}

void SshAgentJumpTest::cleanupTestCase()
{
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
    if (m_agent) {
        m_agent->terminate(); // by its PID
        m_agent->waitForFinished(10000);
    }
    qputenv("SSH_AUTH_SOCK", m_savedAgentSocket);
    m_target.reset();
    m_jump.reset();
}

void SshAgentJumpTest::init()
{
    stores().knownHosts->entries.clear();
    qputenv("SSH_AUTH_SOCK", m_agentSocket.toLocal8Bit());
}

void SshAgentJumpTest::cleanup()
{
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
}

#define REQUIRE_SHELLS()                                                                                     \
    if (!TestSupport::SshdFixture::ptyProblem().isEmpty())                                                   \
    QSKIP(qPrintable(TestSupport::SshdFixture::ptyProblem()))

void SshAgentJumpTest::agentLoginAndForwarding()
{
    REQUIRE_SHELLS();
    // Without forwarding the remote shell sees no agent; with it, the agent's key.
    for (const bool forward : {false, true}) {
        Json host = hostRecord("1", "target", *m_target);
        if (forward)
            host["agentForwarding"] = true;
        SshSessionProbe probe;
        QVERIFY2(probe.open(host), qPrintable(probe.failure.value_or(QString())));
        probe.session.write("ssh-add -l; echo list-done-$?\n");
        // The exit status, not the echo of the command line.
        const QRegularExpression done(QStringLiteral("list-done-\\d"));
        QVERIFY(
            QTest::qWaitFor([&] { return done.match(QString::fromUtf8(probe.output)).hasMatch(); }, 30000));
        const QByteArray output = probe.output;
        QCOMPARE(output.contains(m_keyComment.toUtf8()), forward);
        // ssh-add -l: 0 with keys listed, 2 when it finds no agent.
        QVERIFY2(output.contains(forward ? "list-done-0" : "list-done-2"), output.constData());
        probe.session.close();
    }
    // The server saw the agent's key.
    QVERIFY(m_target->log().contains(QLatin1String("Accepted publickey")));
}

void SshAgentJumpTest::agentHostWithoutAgentFails()
{
    qunsetenv("SSH_AUTH_SOCK");
    SshSessionProbe probe;
    QVERIFY(!probe.open(hostRecord("1", "target", *m_target)));
    QCOMPARE(probe.failure.value_or(QString()),
             QStringLiteral("Exception: No SSH agent is running (SSH_AUTH_SOCK is not set)"));
}

void SshAgentJumpTest::jumpHostCarriesTheConnection()
{
    REQUIRE_SHELLS();
    stores().hosts.insert(QStringLiteral("10"), hostRecord("10", "jump", *m_jump));
    Json target = hostRecord("11", "target", *m_target);
    target["jumpHostId"] = "10";

    SshSessionProbe probe;
    QVERIFY2(probe.open(target), qPrintable(probe.failure.value_or(QString())));
    probe.session.write("echo through-$((6*7))\n");
    QVERIFY(probe.waitForOutput("through-42"));
    // Files take the same tunnel: the target's SFTP server names the home folder.
    const auto home =
        onWorker(probe.session, [](SftpClient& client) { return client.canonicalPath(QStringLiteral(".")); });
    QVERIFY2(home.error.isEmpty(), qPrintable(home.error));
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    QCOMPARE(*home.value, QFileInfo(QString::fromLocal8Bit(user->pw_dir)).canonicalFilePath());

    // Both host keys went through the trust question, the jump host's first and named.
    QCOMPARE(probe.questions.size(), 2);
    QCOMPARE(probe.questions[0].jumpHost, QStringLiteral("jump"));
    QCOMPARE(probe.questions[0].port, m_jump->port());
    QCOMPARE(probe.questions[0].fingerprint, m_jump->hostKeyFingerprint());
    QVERIFY(probe.questions[1].jumpHost.isEmpty());
    QCOMPARE(probe.questions[1].port, m_target->port());
    QCOMPARE(probe.questions[1].fingerprint, m_target->hostKeyFingerprint());
    QCOMPARE(probe.stages, QList<SshSession::Stage>(
                               {SshSession::Stage::Resolving, SshSession::Stage::Connecting,
                                SshSession::Stage::Authenticating, SshSession::Stage::OpeningSession}));
    // The target's connection was opened by the jump sshd, on our request for a direct-tcpip channel.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_jump->log().contains(QStringLiteral("target 127.0.0.1 port %1").arg(m_target->port()));
        },
        20000));
    QVERIFY(m_jump->log().contains(QLatin1String("direct-tcpip")));

    // The session ends with the shell, and the jump host's connection goes with it.
    probe.session.write("exit\n");
    QVERIFY(probe.waitForClosed());
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(20)));
}

void SshAgentJumpTest::jumpHostLoopIsRefused()
{
    Json a = hostRecord("20", "a", *m_jump);
    a["jumpHostId"] = "21";
    Json b = hostRecord("21", "b", *m_jump);
    b["jumpHostId"] = "20";
    stores().hosts.insert(QStringLiteral("20"), a);
    stores().hosts.insert(QStringLiteral("21"), b);
    SshSessionProbe probe;
    QVERIFY(!probe.open(a));
    QCOMPARE(probe.failure.value_or(QString()), QStringLiteral("Exception: ") + SshSession::jumpLoopText);
    QVERIFY(probe.questions.isEmpty());
}

QTEST_GUILESS_MAIN(SshAgentJumpTest)
#include "tst_ssh_agent_jump.moc"
