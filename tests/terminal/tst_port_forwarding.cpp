// Port forwarding against a real OpenSSH sshd that allows TCP forwarding: curl through a local forward,
// through the SOCKS port and through a remote forward to a local HTTP server; a rule whose port is taken
// fails alone; the SOCKS refusals.

#include "SshSessionProbe.h"
#include "support/RefusedPort.h"
#include "support/SshdFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

// A port of 127.0.0.1 that was free a moment ago.
int freePort()
{
    // Listening on port 0 lets the system choose the port. The number is read back before probe is
    // destroyed on return, which closes the listener so a forward or server can bind that port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

Json rule(const char* type, int bindPort, const QString& targetHost = QString(), int targetPort = 0)
{
    Json entry = Json::object();
    entry["type"] = type;
    entry["bindAddress"] = "127.0.0.1";
    entry["bindPort"] = bindPort;
    if (!targetHost.isEmpty()) {
        entry["targetHost"] = targetHost.toStdString();
        entry["targetPort"] = targetPort;
    }
    return entry;
}

// Runs curl with the arguments; its standard output, or a description of the failure.
QByteArray curl(const QStringList& arguments)
{
    QProcess process;
    // -sS hides the progress meter but keeps error messages on standard error. --max-time bounds
    // curl itself at 20 s, while the wait below bounds the test at 30 s.
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20")} +
                      arguments);
    // qWaitFor turns the event loop while it waits. A failure comes back as text rather than a
    // test failure: callers compare the result with page(), so a mismatch prints the reason.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
        return "curl did not finish";
    // A nonzero exit means curl's standard error text is returned, prefixed, in place of the page.
    if (process.exitCode() != 0)
        return "curl failed: " + process.readAllStandardError();
    return process.readAllStandardOutput();
}

// What a raw client gets back from the server for `bytes` until the server closes the connection.
struct Exchange
{
    QByteArray answer;
    bool closed = false;
};
// If the connection is not made within 10 s, the result has an empty answer and closed stays
// false.
Exchange exchange(int port, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    Exchange result;
    if (!socket.waitForConnected(10000))
        return result;
    socket.write(bytes);
    // Bytes are collected inside the predicate as they arrive, and once more at the end for
    // anything left after the disconnect. closed is true only if the server ends the connection
    // within 10 s. Every caller requires this, so a proxy that keeps the client open fails the
    // test.
    result.closed = QTest::qWaitFor(
        [&] {
            result.answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    result.answer += socket.readAll();
    return result;
}

// kGreeting starts every request the tests send. kNoAuth starts every expected answer that gets
// past the first exchange.
const QByteArray kGreeting = QByteArray::fromHex("050100");
const QByteArray kNoAuth = QByteArray::fromHex("0500");

} // namespace

// The tests share one sshd, one stored key and one HTTP server. Each test opens its own session
// and forwards on fresh ports.
class PortForwardingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void localAndSocksForwardsCarryHttp();
    void largeStreamsKeepTheirBytesBothWays();
    void socksReachesIPv6Targets();
    void remoteForwardIsReachedFromTheServerSide();
    void portInUseFailsThatRuleOnly();
    void socksRefusals_data();
    void socksRefusals();

private:
    Json host(const Json& rules) const;
    // Connects a session with the rules and waits until none of them is starting any more.
    bool openWith(SshSessionProbe& probe, const Json& rules);
    // The page names the HTTP server's port, so a reply from some other server that happens to
    // answer on a forwarded port does not match.
    QByteArray page() const { return QByteArray("forwarded page ") + QByteArray::number(m_httpPort); }

    // Created and started in initTestCase, and reset last in cleanupTestCase, after every session
    // worker has ended.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    QString m_keyId;
    // Folder served by the HTTP server, holding page.txt.
    QTemporaryDir m_site;
    QProcess m_http;
    int m_httpPort = 0;
};

// The key is generated and authorized before sshd starts, and it is stored under the id that
// host() puts in sshKeyId.
void PortForwardingTest::initTestCase()
{
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    m_sshd->setExtraConfig(QStringLiteral("AllowTcpForwarding yes"));
    const auto key = m_sshd->generateKey(QStringLiteral("forwarding"), QStringLiteral("ed25519"));
    m_sshd->authorize(key.publicKey);
    Json record = Json::object();
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    m_keyId = SshTestStores::instance().addKey(std::move(record));
    const QString error = m_sshd->start();
    // A start error whose text mentions unshare skips every test instead of failing them. Any
    // other error fails the test.
    if (error.contains(QLatin1String("unshare")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A reported pty problem also skips every test.
    if (!TestSupport::SshdFixture::ptyProblem().isEmpty())
        QSKIP(qPrintable(TestSupport::SshdFixture::ptyProblem()));

    // The HTTP server the forwards lead to.
    m_httpPort = freePort();
    // page.txt is written before the server starts, so the first request already finds it.
    QFile file(QDir(m_site.path()).filePath(QStringLiteral("page.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(page());
    file.close();
    m_http.setWorkingDirectory(m_site.path());
    // The server's log goes to the test's standard error; its standard output is never read.
    m_http.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_http.start(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                  QStringLiteral("127.0.0.1"), QString::number(m_httpPort)});
    QVERIFY(m_http.waitForStarted());
    // waitForStarted only means the process was launched. Connecting is retried for up to 20 s,
    // each attempt waiting up to 200 ms, until the server accepts, so the first curl does not race
    // its startup.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_httpPort));
            return probe.waitForConnected(200);
        },
        20000));
}

void PortForwardingTest::cleanupTestCase()
{
    // The HTTP server goes first. sshd is reset only after every session worker has ended or 30 s
    // have passed.
    if (m_http.state() != QProcess::NotRunning) {
        m_http.kill();
        m_http.waitForFinished();
    }
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
    m_sshd.reset();
}

void PortForwardingTest::cleanup()
{
    // Each test's probe is destroyed at the end of its scope. Waiting here keeps one test's
    // workers from overlapping the next test.
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
}

Json PortForwardingTest::host(const Json& rules) const
{
    Json record = Json::object();
    record["hostname"] = m_sshd->host().toStdString();
    record["port"] = m_sshd->port();
    record["username"] = m_sshd->userName().toStdString();
    record["authMethod"] = "ssh_key";
    record["sshKeyId"] = m_keyId.toStdString();
    // The rules are passed through as given, in order, so forwards().at(i) matches the i-th rule.
    record["portForwards"] = rules;
    return record;
}

// Returns false if the session does not open, or if some forward is still Starting after 20 s. A
// forward that ends Failed counts as settled, which portInUseFailsThatRuleOnly relies on.
bool PortForwardingTest::openWith(SshSessionProbe& probe, const Json& rules)
{
    if (!probe.open(host(rules)))
        return false;
    return QTest::qWaitFor(
        [&] {
            const auto forwards = probe.session.forwards();
            return std::none_of(forwards.begin(), forwards.end(), [](const ForwardStatus& status) {
                return status.state == ForwardStatus::State::Starting;
            });
        },
        20000);
}

void PortForwardingTest::localAndSocksForwardsCarryHttp()
{
    const int local = freePort();
    const int socks = freePort();
    SshSessionProbe probe;
    QVERIFY(openWith(probe, Json::array({rule("local", local, QStringLiteral("127.0.0.1"), m_httpPort),
                                         rule("dynamic", socks)})));
    // The two statuses come in rule order.
    QCOMPARE(probe.session.forwards().size(), 2);
    for (const ForwardStatus& status : probe.session.forwards())
        QCOMPARE(status.state, ForwardStatus::State::Listening);

    const QString path = QStringLiteral("/page.txt");
    QCOMPARE(curl({QStringLiteral("http://127.0.0.1:%1%2").arg(local).arg(path)}), page());
    // The SOCKS client names the target by IPv4 address (--socks5) and by name (--socks5-hostname).
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(socks);
    QCOMPARE(curl({QStringLiteral("--socks5"), proxy,
                   QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path)}),
             page());
    QCOMPARE(curl({QStringLiteral("--socks5-hostname"), proxy,
                   QStringLiteral("http://localhost:%1%2").arg(m_httpPort).arg(path)}),
             page());

    // Every connection has ended; the bytes they carried are counted on their rules.
    QTRY_VERIFY_WITH_TIMEOUT(probe.session.forwards().at(0).connections == 0 &&
                                 probe.session.forwards().at(1).connections == 0,
                             10000);
    // Each count covers request and reply, headers included, so it is strictly greater than the
    // page. The SOCKS rule carried two fetches, hence more than twice the page.
    QTRY_VERIFY_WITH_TIMEOUT(probe.session.forwards().at(0).bytes > page().size() &&
                                 probe.session.forwards().at(1).bytes > 2 * page().size(),
                             10000);
    QVERIFY(probe.session.state() == SshSession::State::Connected);
}

// 16 MiB each way through one connection whose client first only writes, then only reads: the forward's
// buffers fill up in both directions and the channel's window and the sockets hold the peers back.
void PortForwardingTest::largeStreamsKeepTheirBytesBothWays()
{
    QTcpServer echo;
    QVERIFY(echo.listen(QHostAddress::LocalHost, 0));
    // Whatever the echo peer reads it writes straight back, so the return flow is as large as the
    // flow sent.
    connect(&echo, &QTcpServer::newConnection, &echo, [&] {
        QTcpSocket* peer = echo.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->write(peer->readAll()); });
    });
    const int local = freePort();
    SshSessionProbe probe;
    QVERIFY(
        openWith(probe, Json::array({rule("local", local, QStringLiteral("127.0.0.1"), echo.serverPort())})));

    // 16 << 20 is 16,777,216 bytes. The i / 4093 term shifts the byte pattern every 4093 bytes, so
    // a block delivered out of place does not match by chance.
    QByteArray sent(16 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char((i * 7 + i / 4093) & 0xff);
    QTcpSocket client;
    client.setReadBufferSize(64 * 1024); // not read while writing: the way back fills up and waits
    client.connectToHost(QHostAddress::LocalHost, quint16(local));
    QVERIFY(client.waitForConnected(10000));
    client.write(sent);
    // Writing finishes only while the event loop turns. The 120 s limit covers 16 MiB through the
    // session.
    QVERIFY(QTest::qWaitFor([&] { return client.bytesToWrite() == 0; }, 120000));
    QByteArray received;
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += client.readAll();
            // Reading stops at the expected size or above, so any extra bytes show up in the size
            // comparison that follows.
            return received.size() >= sent.size();
        },
        120000));
    QCOMPARE(received.size(), sent.size());
    // Comparing digests keeps a mismatch report down to two hashes instead of two 16 MiB arrays.
    QCOMPARE(QCryptographicHash::hash(received, QCryptographicHash::Sha256),
             QCryptographicHash::hash(sent, QCryptographicHash::Sha256));
    client.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(probe.session.forwards().at(0).connections, 0, 10000);
    // Bytes are counted in both directions, so one connection that carried 16 MiB each way reaches
    // at least twice the size sent.
    QTRY_VERIFY_WITH_TIMEOUT(probe.session.forwards().at(0).bytes >= 2 * sent.size(), 10000);
}

void PortForwardingTest::socksReachesIPv6Targets()
{
    QTcpServer target;
    // The test is skipped on machines without an IPv6 loopback.
    if (!target.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback");
    // The target writes its text and closes. That close must reach the SOCKS client for
    // result.closed to hold.
    connect(&target, &QTcpServer::newConnection, &target, [&] {
        QTcpSocket* client = target.nextPendingConnection();
        client->write("hello over IPv6");
        client->disconnectFromHost();
    });
    const int socks = freePort();
    SshSessionProbe probe;
    QVERIFY(openWith(probe, Json::array({rule("dynamic", socks)})));

    // After the greeting comes a connect request whose address field is sixteen bytes, followed by
    // the target's port, high byte first.
    QByteArray request = kGreeting + QByteArray::fromHex("05010004") + QByteArray(15, '\0') + '\1';
    request.append(char(target.serverPort() >> 8)).append(char(target.serverPort() & 0xff));
    const Exchange result = exchange(socks, request);
    QVERIFY(result.closed);
    // The proxy's reply must come before the relayed text, and nothing may follow it.
    QCOMPARE(result.answer, kNoAuth + QByteArray::fromHex("05000001000000000000") + "hello over IPv6");
}

void PortForwardingTest::remoteForwardIsReachedFromTheServerSide()
{
    // The same machine is the server's side, so a port free here is the one sshd binds for the
    // remote rule.
    const int remote = freePort();
    SshSessionProbe probe;
    QVERIFY(openWith(probe, Json::array({rule("remote", remote, QStringLiteral("127.0.0.1"), m_httpPort)})));
    QCOMPARE(probe.session.forwards().at(0).state, ForwardStatus::State::Listening);

    // sshd listens on the server's side (here the same machine); each connection comes back to us.
    QCOMPARE(curl({QStringLiteral("http://127.0.0.1:%1/page.txt").arg(remote)}), page());
    // A second fetch shows that the remote listener keeps accepting after the first connection has
    // ended.
    QCOMPARE(curl({QStringLiteral("http://127.0.0.1:%1/page.txt").arg(remote)}), page());
    QTRY_COMPARE_WITH_TIMEOUT(probe.session.forwards().at(0).connections, 0, 10000);
    // Two fetches went through, so the count is above twice the page.
    QVERIFY(probe.session.forwards().at(0).bytes > 2 * page().size());
}

void PortForwardingTest::portInUseFailsThatRuleOnly()
{
    // taken listens for the whole test, so binding the first rule's port must fail.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const int busy = taken.serverPort();
    const int local = freePort();
    SshSessionProbe probe;
    QVERIFY(openWith(probe, Json::array({rule("local", busy, QStringLiteral("127.0.0.1"), m_httpPort),
                                         rule("local", local, QStringLiteral("127.0.0.1"), m_httpPort)})));

    const ForwardStatus failed = probe.session.forwards().at(0);
    QCOMPARE(failed.state, ForwardStatus::State::Failed);
    // The error names the port that was taken.
    QCOMPARE(failed.error, QStringLiteral("Port %1 is already in use").arg(busy));
    QCOMPARE(probe.session.forwards().at(1).state, ForwardStatus::State::Listening);
    QCOMPARE(curl({QStringLiteral("http://127.0.0.1:%1/page.txt").arg(local)}), page());
    // The shell carries on.
    probe.session.write("echo still-$((40+2))\n");
    QVERIFY(probe.waitForOutput("still-42"));
    QCOMPARE(probe.session.state(), SshSession::State::Connected);
}

// Each row gives the bytes sent and the exact bytes expected back before the proxy closes. An
// empty answer means the proxy closes without replying at all.
void PortForwardingTest::socksRefusals_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray ipv4Target = QByteArray::fromHex("017f0000010050"); // IPv4 127.0.0.1:80
    QTest::newRow("SOCKS4 greeting") << QByteArray::fromHex("040100507f00000100") << QByteArray();
    QTest::newRow("only user/password offered")
        << QByteArray::fromHex("050102") << QByteArray::fromHex("05ff");
    QTest::newRow("BIND") << kGreeting + QByteArray::fromHex("050200") + ipv4Target
                          << kNoAuth + QByteArray::fromHex("05070001000000000000");
    QTest::newRow("UDP ASSOCIATE") << kGreeting + QByteArray::fromHex("050300") + ipv4Target
                                   << kNoAuth + QByteArray::fromHex("05070001000000000000");
    QTest::newRow("unknown address type") << kGreeting + QByteArray::fromHex("0501000500000000")
                                          << kNoAuth + QByteArray::fromHex("05080001000000000000");
    // Only the greeting is answered: the request that follows gets no reply before the close.
    QTest::newRow("request of another version")
        << kGreeting + QByteArray::fromHex("040100") + ipv4Target << kNoAuth;
    // A connect request to the port from TestSupport::refusedPort(), written high byte first.
    QByteArray refused = kGreeting + QByteArray::fromHex("05010001") + QByteArray::fromHex("7f000001");
    refused.append(char(TestSupport::refusedPort() >> 8)).append(char(TestSupport::refusedPort() & 0xff));
    QTest::newRow("target refuses") << refused << kNoAuth + QByteArray::fromHex("05010001000000000000");
}

void PortForwardingTest::socksRefusals()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    const int socks = freePort();
    SshSessionProbe probe;
    QVERIFY(openWith(probe, Json::array({rule("dynamic", socks)})));

    const Exchange result = exchange(socks, sent);
    QVERIFY(result.closed);
    // Comparing hex makes a mismatch readable in the failure message.
    QCOMPARE(result.answer.toHex(), answer.toHex());
    // A refused client ends only its own connection: the count returns to zero and the session
    // stays connected.
    QTRY_COMPARE_WITH_TIMEOUT(probe.session.forwards().at(0).connections, 0, 10000);
    QCOMPARE(probe.session.state(), SshSession::State::Connected);
}

QTEST_GUILESS_MAIN(PortForwardingTest)
#include "tst_port_forwarding.moc"
