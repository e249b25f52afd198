/*
 * Tests SshSession against a real OpenSSH sshd run by SshdFixture. initTestCase generates six
 * client keys of differing types, formats and passphrases, authorizes their public keys, stores
 * the private keys through addKey and starts sshd; it skips the whole suite when startup reports
 * an unshare problem. Before each test init empties the known hosts, and after it cleanup waits
 * for the session workers. Tests open an SshSessionProbe on a keyHost description and check the
 * outcome, the session state, the shell's output and sshd's log. Tests that need a pty skip
 * through REQUIRE_SHELLS when the fixture reports a pty problem.
 */
#include "SshSessionProbe.h"
#include "support/RefusedPort.h"
#include "support/SshdFixture.h"

#include <QCoroSignal>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

// Shorthand for the shared test stores, which hold keys, known hosts and sessions.
SshTestStores& stores()
{
    return SshTestStores::instance();
}

// The stored known-host entry for hostId, or nullopt if none is stored.
std::optional<Json> trustedKey(const QString& hostId)
{
    return stores().knownHosts->lookup(hostId);
}

} // namespace

// A public signal to wait on: QCoro's wrapper around a private one (a QPrivateSignal argument) binds a
// reference to null, which UndefinedBehaviorSanitizer stops.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// The session against a real OpenSSH sshd: key logins, the shell's view of the terminal, the shell's
// end, the trusted host key, and the failures raised before the SSH client exists.
class SshSessionSshdTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void offersTheWireParametersInOrder();
    void keyLogin_data();
    void keyLogin();
    void bytesRoundTripUnchanged();
    void largeOutputArrivesWholeAndInOrder();
    void slowReaderKeepsOutputInFlightWithinOneWindow();
    void shellSeesXterm256At80x24();
    void exitEndsTheSession();
    void hostKeyIsAskedOnceThenTrusted();
    void changedHostKeyFailsBeforeAuthentication();
    void declinedHostKeyFailsAndStoresNothing();
    void closingWhileAskingStoresNothing();
    void failuresBeforeTheClient_data();
    void failuresBeforeTheClient();
    void keepAliveAsksForAReply();
    void oneTimeCodeThroughPam();

private:
    // A key-login host pointing at the fixture's address, port and user, with keyId as sshKeyId.
    Json keyHost(const QString& keyId) const;
    // Stores a key record and returns its new id. The passphrase is stored only when it is
    // non-empty.
    QString addKey(const QString& privateKey, const QString& passphrase = QString());
    void forgetHostKeys();
    // Polls sshd's log for text for up to 20 seconds.
    bool waitForLog(const QString& text);
    // Tests that open a shell need sshd to hand out a pty.
    bool shellsPossible();

    // The single sshd shared by all tests except oneTimeCodeThroughPam, which starts its own.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    // Maps a key kind's name, such as "rsa-pem", to its id in the stores.
    QMap<QString, QString> m_keyIds;
};

void SshSessionSshdTest::initTestCase()
{
    m_sshd = std::make_unique<TestSupport::SshdFixture>();

    // bits is 0 for the ed25519 rows. An empty passphrase leaves the key unencrypted, and the
    // format is "PEM" for the PEM rows and empty otherwise.
    struct KeyKind
    {
        const char* name;
        const char* type;
        int bits;
        const char* passphrase;
        const char* format;
    };
    const KeyKind keyKinds[] = {
        {"ed25519", "ed25519", 0, "", ""},
        {"ecdsa", "ecdsa", 256, "", ""},
        {"rsa-openssh", "rsa", 2048, "", ""},
        {"rsa-pem", "rsa", 2048, "", "PEM"},
        {"ed25519-encrypted", "ed25519", 0, "open sesame", ""},
        {"rsa-pem-encrypted", "rsa", 2048, "open sesame", "PEM"},
    };
    for (const KeyKind& kind : keyKinds) {
        const auto key =
            m_sshd->generateKey(QString::fromLatin1(kind.name), QString::fromLatin1(kind.type), kind.bits,
                                QString::fromLatin1(kind.passphrase), QString::fromLatin1(kind.format));
        // Public keys are authorized before sshd starts.
        m_sshd->authorize(key.publicKey);
        m_keyIds[QString::fromLatin1(kind.name)] =
            addKey(key.privateKey, QString::fromLatin1(kind.passphrase));
    }
    const QString error = m_sshd->start();
    // Without unshare the fixture cannot run sshd here, so the suite is skipped instead of failed.
    if (error.contains(QLatin1String("unshare")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void SshSessionSshdTest::cleanupTestCase()
{
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
    m_sshd.reset();
}

void SshSessionSshdTest::init()
{
    // Every test starts with the fixture's current host key trusted, unless it says otherwise.
    forgetHostKeys();
}

void SshSessionSshdTest::cleanup()
{
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
}

QString SshSessionSshdTest::addKey(const QString& privateKey, const QString& passphrase)
{
    Json record = Json::object();
    record["title"] = "test key";
    // Fixed values that every stored test key shares.
    record["keyType"] = "Unknown";
    record["privateKey"] = privateKey.trimmed().toStdString();
    record["createdAt"] = 1;
    record["updatedAt"] = 1;
    if (!passphrase.isEmpty())
        record["passphrase"] = passphrase.toStdString();
    return stores().addKey(std::move(record));
}

Json SshSessionSshdTest::keyHost(const QString& keyId) const
{
    Json host = Json::object();
    // All hosts built here share the id "1".
    host["id"] = "1";
    host["name"] = "fixture";
    host["hostname"] = m_sshd->host().toStdString();
    host["port"] = m_sshd->port();
    host["username"] = m_sshd->userName().toStdString();
    host["label"] = "All";
    host["authMethod"] = "ssh_key";
    host["sshKeyId"] = keyId.toStdString();
    return host;
}

void SshSessionSshdTest::forgetHostKeys()
{
    // Emptying the known hosts means each test's first connection is asked about the host key.
    stores().knownHosts->entries.clear();
}

bool SshSessionSshdTest::waitForLog(const QString& text)
{
    return QTest::qWaitFor([&] { return m_sshd->log().contains(text); }, 20000);
}

bool SshSessionSshdTest::shellsPossible()
{
    // An empty problem string from the fixture means sshd can hand out a pty.
    return TestSupport::SshdFixture::ptyProblem().isEmpty();
}

// Skips the current test with the fixture's pty problem as the reason.
#define REQUIRE_SHELLS()                                                                                     \
    if (!shellsPossible())                                                                                   \
    QSKIP(qPrintable(TestSupport::SshdFixture::ptyProblem()))

void SshSessionSshdTest::offersTheWireParametersInOrder()
{
    SshSessionProbe probe(false); // the proposal is logged during the key exchange; no login needed
    probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")]));
    // sshd logs the client's proposal during key exchange, before any authentication.
    QVERIFY(waitForLog(QStringLiteral("peer client KEXINIT proposal")));
    const QString log = m_sshd->log();
    // Only the log from the first proposal onwards is searched.
    const QStringList lines =
        log.mid(log.indexOf(QLatin1String("peer client KEXINIT proposal"))).split(QLatin1Char('\n'));
    // Returns the first word after "debug2: <name>: ", which is the comma-separated list, or
    // "<missing>" if no such line exists.
    auto offered = [&](const QString& name) {
        for (const QString& line : lines) {
            const QString prefix = QStringLiteral("debug2: ") + name + QStringLiteral(": ");
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0);
        }
        return QStringLiteral("<missing>");
    };
    // libssh adds its two extension markers after our key exchange list.
    QCOMPARE(
        offered(QStringLiteral("KEX algorithms")),
        QStringLiteral(
            "curve25519-sha256@libssh.org,ecdh-sha2-nistp521,ecdh-sha2-nistp384,ecdh-sha2-nistp256,"
            "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
            "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1,ext-info-c,kex-strict-c-v00@"
            "openssh.com"));
    // The host key algorithms have to arrive in exactly this order.
    QCOMPARE(offered(QStringLiteral("host key algorithms")),
             QStringLiteral("ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp521,ecdsa-sha2-"
                            "nistp384,ecdsa-sha2-nistp256"));
    // Client-to-server and server-to-client must offer identical cipher, MAC and compression
    // lists.
    for (const char* direction : {"ctos", "stoc"}) {
        const QString d = QString::fromLatin1(direction);
        QCOMPARE(offered(QStringLiteral("ciphers ") + d),
                 QStringLiteral("aes128-ctr,aes128-cbc,aes256-ctr,aes256-cbc"));
        // hmac-sha2-256-96, hmac-sha2-512-96 and hmac-md5 are missing from libssh 0.10.
        QCOMPARE(offered(QStringLiteral("MACs ") + d),
                 QStringLiteral("hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1,hmac-"
                                "sha2-256,hmac-sha2-512"));
        QCOMPARE(offered(QStringLiteral("compression ") + d), QStringLiteral("none"));
    }
    // Confirms that the client sshd saw identified itself as libssh.
    QVERIFY(log.contains(QLatin1String("Remote protocol version 2.0, remote software version libssh")));
}

void SshSessionSshdTest::keyLogin_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("passphrase"); // overrides the stored one when not null
    QTest::addColumn<QString>("failure");

    QTest::newRow("Ed25519") << QStringLiteral("ed25519") << QString() << QString();
    QTest::newRow("ECDSA") << QStringLiteral("ecdsa") << QString() << QString();
    QTest::newRow("RSA, OpenSSH format") << QStringLiteral("rsa-openssh") << QString() << QString();
    QTest::newRow("RSA, PEM") << QStringLiteral("rsa-pem") << QString() << QString();
    QTest::newRow("encrypted OpenSSH, right passphrase")
        << QStringLiteral("ed25519-encrypted") << QString() << QString();
    QTest::newRow("encrypted PEM, right passphrase")
        << QStringLiteral("rsa-pem-encrypted") << QString() << QString();
    // A wrong passphrase fails with different messages: "Invalid passphrase" for the OpenSSH
    // format, a decode failure for PEM.
    QTest::newRow("encrypted OpenSSH, wrong passphrase")
        << QStringLiteral("ed25519-encrypted") << QStringLiteral("guess")
        << QStringLiteral("Exception: Invalid passphrase");
    QTest::newRow("encrypted PEM, wrong passphrase")
        << QStringLiteral("rsa-pem-encrypted") << QStringLiteral("guess")
        << QStringLiteral("Exception: Failed to decode private key");
}

void SshSessionSshdTest::keyLogin()
{
    QFETCH(QString, key);
    QFETCH(QString, passphrase);
    QFETCH(QString, failure);
    // Only the rows that log in need a shell; the failing rows stop at key decoding.
    if (failure.isEmpty())
        REQUIRE_SHELLS();

    QString keyId = m_keyIds[key];
    // A non-null passphrase stores a fresh key with the same private key and that passphrase,
    // leaving the shared entry untouched for other rows.
    if (!passphrase.isNull()) {
        Json record = stores().keys.value(keyId);
        record.erase("id");
        record["passphrase"] = passphrase.toStdString();
        keyId = addKey(QString::fromStdString(record["privateKey"].get<std::string>()), passphrase);
    }

    SshSessionProbe probe;
    const bool opened = probe.open(keyHost(keyId));
    if (!failure.isEmpty()) {
        QVERIFY(!opened);
        QCOMPARE(probe.failure.value_or(QString()), failure);
        // A key that cannot be decoded leaves the session Failed.
        QCOMPARE(probe.session.state(), SshSession::State::Failed);
        return;
    }
    QVERIFY2(opened, qPrintable(probe.failure.value_or(QStringLiteral("no outcome"))));
    QCOMPARE(probe.session.state(), SshSession::State::Connected);
    // The shell computes 6*7, so the echoed command line, which still shows $((6*7)), cannot match
    // "login-42".
    probe.session.write("echo login-$((6*7))\n");
    QVERIFY(probe.waitForOutput("login-42"));
    // For RSA rows the sshd log has to show rsa-sha2-256 and neither rsa-sha2-512 nor ssh-rsa.
    if (key.startsWith(QLatin1String("rsa"))) {
        // RSA keys sign with rsa-sha2-256 only (sshd logs the algorithm of every attempt).
        const QString log = m_sshd->log();
        QVERIFY2(log.contains(QLatin1String("public key rsa-sha2-256")), qPrintable(log));
        QVERIFY(!log.contains(QLatin1String("public key rsa-sha2-512")));
        QVERIFY(!log.contains(QLatin1String("public key ssh-rsa ")));
    }
}

void SshSessionSshdTest::bytesRoundTripUnchanged()
{
    REQUIRE_SHELLS();
    SshSessionProbe probe;
    QVERIFY(probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    // A raw tty hands the bytes to od untouched: UTF-8, a control byte, DEL. The markers are computed by
    // the shell, so the echo of the command line never matches them.
    probe.session.write(
        "stty raw -echo; echo raw-$((40+2)); head -c 4 | od -An -tx1; stty sane; echo dump-$((40+2))\n");
    QVERIFY(probe.waitForOutput("raw-42"));
    // Exactly the four bytes head -c 4 waits for, so od prints them and the command line goes on.
    probe.session.write(QByteArray("\xc3\xa9\x01\x7f", 4));
    QVERIFY(probe.waitForOutput("dump-42"));
    // od prints the bytes as lowercase hex pairs; they have to come back unchanged.
    QVERIFY2(probe.output.contains("c3 a9 01 7f"), probe.output.constData());
}

void SshSessionSshdTest::largeOutputArrivesWholeAndInOrder()
{
    REQUIRE_SHELLS();
    SshSessionProbe probe;
    QVERIFY(probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    // About 1.3 MB: more than the SSH window and the session's output chunks.
    probe.session.write("echo seq-$((1+1))-from; seq 1 200000; echo seq-$((40+2))\n");
    QVERIFY(probe.waitForOutput("seq-42", 60000));
    // Skips the 12 bytes of "seq-2-from\r\n". If the marker were missing, indexOf would give -1
    // and first 11, which the next check rejects.
    const qsizetype first = probe.output.indexOf("seq-2-from\r\n") + 12;
    QVERIFY(first >= 12);
    const QList<QByteArray> lines =
        probe.output.mid(first, probe.output.indexOf("seq-42") - first).split('\n');
    int expected = 1;
    for (const QByteArray& line : lines) {
        // Blank pieces, such as the one left before "seq-42", are skipped.
        if (line.trimmed().isEmpty())
            continue;
        if (line.trimmed().toInt() != expected)
            QFAIL(
                qPrintable(QStringLiteral("line %1 reads %2").arg(expected).arg(QString::fromLatin1(line))));
        ++expected;
    }
    // 200000 lines in order leave expected at 200001.
    QCOMPARE(expected, 200001);
}

void SshSessionSshdTest::slowReaderKeepsOutputInFlightWithinOneWindow()
{
    REQUIRE_SHELLS();
    // The remote `cat` reads a file as fast as the pipe to the reader lets it; the reader holds each chunk
    // and consumes at most 64 KB every 10 ms. What cat has read but the reader has not consumed is the
    // output in flight: the SSH window (libssh's fixed 1.28 MB), the session's queue, and the few
    // hundred kilobytes of cat's and the tty's buffers. It must stay there however long the flood lasts;
    // a library that tops the window up on each read while it still holds data lets it grow without end.
    const QString dir = m_sshd->directory();
    QFile file(dir + QStringLiteral("/flood.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 26 letters times 40000 makes a 1,040,000-byte block; 16 of them make 16,640,000 bytes.
    const QByteArray block = QByteArray("abcdefghijklmnopqrstuvwxyz").repeated(40000); // no line ends
    for (int i = 0; i < 16; ++i)
        file.write(block);
    file.close();
    // A pid file left over from an earlier run would be read before the new cat has written its
    // own.
    QFile::remove(dir + QStringLiteral("/cat.pid"));

    SshSessionProbe probe;
    qint64 held = 0;
    qint64 consumed = 0;
    // Each chunk is held back from the session as it arrives; held totals what has been delivered.
    QObject::connect(&probe.session, &SshSession::output, [&](const QByteArray& chunk) {
        probe.session.holdOutput(chunk.size());
        held += chunk.size();
    });
    QVERIFY(probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    // The shell writes its own pid and then execs cat, so the pid in the file is cat's.
    probe.session.write(QStringLiteral("echo $$ > %1/cat.pid; exec cat < %1/flood.txt\n").arg(dir).toUtf8());
    QFile pidFile(dir + QStringLiteral("/cat.pid"));
    QVERIFY(QTest::qWaitFor([&] { return pidFile.exists() && pidFile.size() > 0; }, 20000));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    // On Linux the "pos:" line of a descriptor's fdinfo gives its file offset, so for cat's stdin
    // this is the number of bytes cat has read.
    const QString fdInfo = QStringLiteral("/proc/%1/fdinfo/0").arg(pidFile.readAll().trimmed());
    const auto catHasRead = [&]() -> qint64 {
        QFile info(fdInfo);
        if (!info.open(QIODevice::ReadOnly))
            return -1; // cat has ended
        const QByteArray text = info.readAll();
        const qsizetype at = text.indexOf("pos:");
        return at < 0 ? -1 : text.mid(at + 4, text.indexOf('\n', at) - at - 4).trimmed().toLongLong();
    };

    qint64 mostInFlight = 0;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        const qint64 read = catHasRead();
        if (read >= 0)
            mostInFlight = std::max(mostInFlight, read - consumed);
        // At most 64 KB per 10 ms tick is released, about 6.5 MB/s, so the 16.64 MB flood takes at
        // least 2.5 seconds.
        const qint64 piece = std::min<qint64>(held - consumed, 64 * 1024);
        probe.session.releaseOutput(piece);
        consumed += piece;
    });
    reader.start(10);
    const qint64 total = block.size() * 16;
    QVERIFY2(QTest::qWaitFor([&] { return consumed >= total; }, 120000),
             qPrintable(QStringLiteral("%1 of %2 bytes consumed").arg(consumed).arg(total)));
    reader.stop();
    // The bound of 2,000,000 bytes allows for the 1.28 MB window plus the session's queue and
    // cat's and the tty's buffers.
    QVERIFY2(mostInFlight <= 2'000'000, qPrintable(QStringLiteral("%1 bytes in flight").arg(mostInFlight)));
    // Nothing was lost or reordered on the way: the file arrives whole after the command's echo.
    QVERIFY(probe.output.endsWith(block));
    QVERIFY(probe.output.contains(block.repeated(15)));
}

void SshSessionSshdTest::shellSeesXterm256At80x24()
{
    REQUIRE_SHELLS();
    SshSessionProbe probe;
    QVERIFY(probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    probe.session.write("echo \"term=$TERM size=$(stty size)\"\n");
    // stty size prints rows before columns, hence "24 80".
    QVERIFY(probe.waitForOutput("term=xterm-256color size=24 80"));
}

void SshSessionSshdTest::exitEndsTheSession()
{
    REQUIRE_SHELLS();
    SshSessionProbe probe;
    QVERIFY(probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    probe.session.write("exit\n");
    QVERIFY(probe.waitForClosed());
    QCOMPARE(probe.closedCount, 1);
    QCOMPARE(probe.session.state(), SshSession::State::Closed);
    // A shell that exits closes the session without setting a failure.
    QVERIFY(!probe.failure);
    // Writing after the end goes nowhere and raises nothing.
    probe.session.write("echo late\n");
    QTest::qWait(50); // nothing to watch for: time in which a second close would be reported
    QCOMPARE(probe.closedCount, 1);
}

void SshSessionSshdTest::hostKeyIsAskedOnceThenTrusted()
{
    REQUIRE_SHELLS();
    // The known-host key for the fixture's host and port.
    const QString id = HostKeyCheck::hostId(m_sshd->host(), m_sshd->port());
    {
        SshSessionProbe first;
        QVERIFY(first.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
        // The first connection asks exactly once, reporting the fixture's ed25519 key, its
        // fingerprint and the port.
        QCOMPARE(first.questions.size(), 1);
        QCOMPARE(first.questions.first().algorithm, QStringLiteral("ssh-ed25519"));
        QCOMPARE(first.questions.first().fingerprint, m_sshd->hostKeyFingerprint());
        QCOMPARE(first.questions.first().port, m_sshd->port());
    }
    // Trusting stores the fingerprint, the algorithm and an integer addedAt.
    const std::optional<Json> stored = trustedKey(id);
    QVERIFY(stored);
    QCOMPARE(QString::fromStdString((*stored)["fingerprint"].get<std::string>()),
             m_sshd->hostKeyFingerprint());
    QCOMPARE(QString::fromStdString((*stored)["algorithm"].get<std::string>()),
             QStringLiteral("ssh-ed25519"));
    QVERIFY((*stored)["addedAt"].is_number_integer());

    SshSessionProbe second;
    QVERIFY(second.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    // The stored key is matched, so the second connection asks nothing.
    QCOMPARE(second.questions.size(), 0);
    // The log does show authentication requests when there are some (the changed-key test relies on it).
    QVERIFY(m_sshd->log().contains(QLatin1String("userauth")));
}

void SshSessionSshdTest::changedHostKeyFailsBeforeAuthentication()
{
    const QString id = HostKeyCheck::hostId(m_sshd->host(), m_sshd->port());
    {
        // Trusting happens before authentication; whether a shell opens does not matter here.
        SshSessionProbe trusting;
        // The result is ignored; only the question and the trust it stores matter here.
        trusting.open(keyHost(m_keyIds[QStringLiteral("ed25519")]));
        QCOMPARE(trusting.questions.size(), 1);
    }
    const std::optional<Json> trusted = trustedKey(id);
    QVERIFY(trusted);
    // The workers end before sshd restarts, so none is still connected to the old key.
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));

    // The same host and port now present a different key.
    const QString error = m_sshd->restartWithNewHostKey();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    SshSessionProbe probe;
    QVERIFY(!probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    // The failure names the change and the new fingerprint, no question is asked, and the stored
    // entry is left exactly as it was.
    QVERIFY2(probe.failure->startsWith(QLatin1String("Exception: Host key verification failed")),
             qPrintable(*probe.failure));
    QVERIFY(probe.failure->contains(QLatin1String("has changed")));
    QVERIFY(probe.failure->contains(m_sshd->hostKeyFingerprint()));
    QCOMPARE(probe.questions.size(), 0);
    QCOMPARE(trustedKey(id), trusted);

    // The server saw the connection end without a single authentication request.
    QVERIFY(waitForLog(QStringLiteral("Connection closed by")) ||
            waitForLog(QStringLiteral("Disconnected from")));
    QVERIFY(m_sshd->log().contains(QLatin1String("Connection from 127.0.0.1")));
    QVERIFY2(!m_sshd->log().contains(QLatin1String("userauth")), qPrintable(m_sshd->log()));
}

void SshSessionSshdTest::declinedHostKeyFailsAndStoresNothing()
{
    // Restarting sshd gives the log checks below only this test's lines.
    const QString error = m_sshd->start(); // a fresh log for this test
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // This probe declines the host key question.
    SshSessionProbe probe(false);
    QVERIFY(!probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    QCOMPARE(probe.questions.size(), 1);
    QVERIFY2(probe.failure->contains(QLatin1String("was not trusted")), qPrintable(*probe.failure));
    // Declining stores nothing for this host.
    QVERIFY(!trustedKey(HostKeyCheck::hostId(m_sshd->host(), m_sshd->port())));
    QVERIFY(waitForLog(QStringLiteral("Connection closed by")) ||
            waitForLog(QStringLiteral("Disconnected from")));
    QVERIFY(m_sshd->log().contains(QLatin1String("Connection from 127.0.0.1")));
    QVERIFY2(!m_sshd->log().contains(QLatin1String("userauth")), qPrintable(m_sshd->log()));
}

void SshSessionSshdTest::closingWhileAskingStoresNothing()
{
    Gate gate;
    bool asked = false;
    // A bare session, not a probe, so the test can install its own host key prompt.
    auto session = stores().newSession();
    QSignalSpy connected(session.get(), &SshSession::connected);
    QSignalSpy failed(session.get(), &SshSession::failed);
    // The prompt stays suspended until gate emits opened, and then answers trust.
    session->setHostKeyPrompt([&](HostKeyQuestion) -> QCoro::Task<bool> {
        asked = true;
        co_await qCoro(&gate, &Gate::opened);
        co_return true;
    });
    session->connectToHost(keyHost(m_keyIds[QStringLiteral("ed25519")]));
    QVERIFY(QTest::qWaitFor([&] { return asked; }, 20000));
    // The session is closed while the question is still open, and only then answered.
    session->close();
    Q_EMIT gate.opened(); // answered: trust
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
    // Delivers any queued signals before they are counted.
    QCoreApplication::processEvents();
    // A trust answered after close stores nothing and emits neither connected nor failed.
    QVERIFY(!trustedKey(HostKeyCheck::hostId(m_sshd->host(), m_sshd->port())));
    QCOMPARE(connected.count(), 0);
    QCOMPARE(failed.count(), 0);
}

void SshSessionSshdTest::failuresBeforeTheClient_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("failure");
    QTest::newRow("no key id") << QStringLiteral("no key id")
                               << QStringLiteral("Exception: SSH key ID not found in host configuration");
    QTest::newRow("deleted key") << QStringLiteral("deleted key")
                                 << QStringLiteral("Exception: SSH key not found in vault");
    QTest::newRow("unknown method") << QStringLiteral("unknown method")
                                    << QStringLiteral("Exception: Failed to create SSH client");
    QTest::newRow("port as text") << QStringLiteral("port as text")
                                  << QStringLiteral(
                                         "Exception: type mismatch: host \"port\" is string, not an integer");
    // Only this row's failure lacks the "Exception: " prefix.
    QTest::newRow("closed port") << QStringLiteral("closed port") << QStringLiteral("Connection refused");
}

void SshSessionSshdTest::failuresBeforeTheClient()
{
    QFETCH(QString, change);
    QFETCH(QString, failure);
    Json host = keyHost(m_keyIds[QStringLiteral("ed25519")]);
    if (change == QLatin1String("no key id"))
        host.erase("sshKeyId");
    else if (change == QLatin1String("deleted key"))
        host["sshKeyId"] = "404";
    else if (change == QLatin1String("unknown method"))
        host["authMethod"] = "kerberos";
    else if (change == QLatin1String("port as text"))
        host["port"] = std::to_string(m_sshd->port());
    else if (change == QLatin1String("closed port"))
        host["port"] = TestSupport::refusedPort();

    SshSessionProbe probe;
    QVERIFY(!probe.open(host));
    QVERIFY2(probe.failure->contains(failure), qPrintable(*probe.failure));
    // The type-mismatch row and the refused-port row are checked by substring only; the others
    // have to match exactly and ask no host key question.
    if (failure.startsWith(QLatin1String("Exception: type")) ||
        !failure.startsWith(QLatin1String("Exception")))
        return;
    QCOMPARE(*probe.failure, failure);
    QCOMPARE(probe.questions.size(), 0);
}

void SshSessionSshdTest::keepAliveAsksForAReply()
{
    REQUIRE_SHELLS();
    SshSessionProbe probe;
    // A 100 ms interval produces three keep-alives within a second or so.
    probe.session.setKeepAliveInterval(std::chrono::milliseconds(100));
    QVERIFY(probe.open(keyHost(m_keyIds[QStringLiteral("ed25519")])));
    // sshd logs every global request with its want-reply flag; it answers keep-alives with a failure,
    // which counts as the reply, so they keep coming.
    QVERIFY(QTest::qWaitFor(
        [&] { return m_sshd->log().count(QLatin1String("rtype keepalive@openssh.com want_reply 1")) >= 3; },
        20000));
    // No keep-alive may ever go out with want_reply 0.
    QVERIFY(!m_sshd->log().contains(QLatin1String("rtype keepalive@openssh.com want_reply 0")));
    probe.session.write("echo still-here\n");
    QVERIFY(probe.waitForOutput("still-here"));
}

// Keyboard-interactive against sshd itself: its PAM conversation asks, the prompt reaches the session as
// sshd sent it, and the code decides.
void SshSessionSshdTest::oneTimeCodeThroughPam()
{
    // A separate sshd configured to ask for the one-time code 246810; a non-empty problem string
    // skips the test.
    TestSupport::SshdFixture sshd;
    if (const QString problem = sshd.askOneTimeCode(QStringLiteral("246810")); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    QCOMPARE(sshd.start(), QString());
    Json host = Json::object();
    host["name"] = "pam";
    host["hostname"] = "127.0.0.1";
    host["port"] = sshd.port();
    host["username"] = sshd.userName().toStdString();
    host["authMethod"] = "password"; // no password: "none", then the server's prompt

    SshSessionProbe probe;
    probe.kbdAnswers = {{QStringLiteral("246810")}};
    QVERIFY2(probe.open(host), qPrintable(probe.failure.value_or(QString())));
    QCOMPARE(probe.challenges.size(), 1);
    QCOMPARE(probe.challenges[0].prompts.size(), 1);
    // The prompt comes from sshd's PAM conversation, whose text contains "Password".
    QVERIFY2(probe.challenges[0].prompts[0].text.contains(QLatin1String("Password")),
             qPrintable(probe.challenges[0].prompts[0].text));
    // The prompt is sent with echo off.
    QVERIFY(!probe.challenges[0].prompts[0].echo);
    QVERIFY(sshd.log().contains(QLatin1String("Accepted keyboard-interactive/pam")));

    // A wrong code against the same sshd fails with some failure text and meets the same prompt
    // text.
    SshSessionProbe wrong;
    wrong.kbdAnswers = {{QStringLiteral("135790")}};
    QVERIFY(!wrong.open(host));
    QVERIFY2(!wrong.failure.value_or(QString()).isEmpty(), "no failure");
    QCOMPARE(wrong.challenges.first().prompts.first().text, probe.challenges[0].prompts[0].text);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(SshSessionSshdTest)
#include "tst_ssh_session_sshd.moc"
