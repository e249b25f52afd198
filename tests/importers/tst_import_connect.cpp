// A real-looking ~/.ssh (a config with a jump host and Host * defaults, an encrypted key, a hashed
// known_hosts) imported in one pass into a real vault, then a connection to a real sshd through the
// imported jump host (a second real sshd) with the imported key: no host key question is asked.

#include "SshHome.h"
#include "importers/SshImport.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/VaultSshStores.h"

#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using ImportTest::SshHome;
using TestSupport::awaitTask;

// A single slot that runs two local sshd fixtures and a temporary home directory, all released
// when the slot returns.
class ImportConnectTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void importedJumpHostAndKeyConnect();
};

void ImportConnectTest::importedJumpHostAndKeyConnect()
{
    // When the fixture reports a pty problem, the test is skipped and that message becomes the
    // reason.
    if (!TestSupport::SshdFixture::ptyProblem().isEmpty())
        QSKIP(qPrintable(TestSupport::SshdFixture::ptyProblem()));
    TestSupport::SshdFixture target;
    TestSupport::SshdFixture jump;
    // The jump server must allow TCP forwarding, because the jump connection to the target is
    // opened through it.
    jump.setExtraConfig(QStringLiteral("AllowTcpForwarding yes"));

    SshHome home;
    const QString passphrase = QStringLiteral("open sesame");
    // One passphrase-protected key is authorized on both servers, so the single imported key logs
    // into both the jump host and the target.
    const QString publicKey =
        home.generateKey(QStringLiteral("id_ed25519"), QStringLiteral("ed25519"), passphrase);
    target.authorize(publicKey);
    jump.authorize(publicKey);
    for (auto* sshd : {&target, &jump}) {
        // A start error that mentions "unshare" skips the test; any other error fails it.
        const QString error = sshd->start();
        if (error.contains(QLatin1String("unshare")))
            QSKIP(qPrintable(error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // bastion points at the jump server's port. app points at the target's port and reaches it
    // through bastion. The Host * block gives both of them the user and the key file.
    home.write(QStringLiteral(".ssh/config"), QStringLiteral("# work machines\n"
                                                             "Host bastion\n"
                                                             "    HostName 127.0.0.1\n"
                                                             "    Port %1\n"
                                                             "Host app\n"
                                                             "    HostName 127.0.0.1\n"
                                                             "    Port %2\n"
                                                             "    ProxyJump bastion\n"
                                                             "Host *\n"
                                                             "    User %3\n"
                                                             "    IdentityFile ~/.ssh/id_ed25519\n"
                                                             "    ServerAliveInterval 30\n")
                                                  .arg(jump.port())
                                                  .arg(target.port())
                                                  .arg(target.userName()));
    // Neither server listens on port 22, so the entries use the [host]:port form. Hashing them
    // afterwards means the import must match hashed names to trust these keys.
    home.write(QStringLiteral(".ssh/known_hosts"), QStringLiteral("[127.0.0.1]:%1 %2\n[127.0.0.1]:%3 %4\n")
                                                       .arg(jump.port())
                                                       .arg(jump.hostPublicKey())
                                                       .arg(target.port())
                                                       .arg(target.hostPublicKey()));
    home.hashKnownHosts();

    TestSupport::TempDocumentsDir documents;
    auto& vault = VaultService::instance();
    awaitTask(vault.createVault(QStringLiteral("Orvelle#2024")));

    // Every entry, as the sheet ticks them at first.
    const SshConfig config = SshConfig::load(home.path(), QStringLiteral("nobody"));
    QStringList aliases;
    for (const SshConfigHost& host : config.hosts())
        aliases << host.alias;
    // Only bastion and app are listed as entries; Host * is not among them.
    QCOMPARE(aliases, (QStringList{"bastion", "app"}));
    SshImport::Options options;
    options.knownHostsFile = home.filePath(QStringLiteral(".ssh/known_hosts"));
    int asked = 0;
    // Counts each passphrase request and answers with the right passphrase. Exactly one request is
    // expected, because both hosts share the same key file.
    options.askPassphrase = [&](QString, QString) -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_return passphrase;
    };
    const SshImportReport report = awaitTask(SshImport::run(config, aliases, options));
    QCOMPARE(report.summary(), QStringLiteral("Imported 2 hosts and 1 key; skipped 1"));
    // Both known_hosts lines were matched and trusted despite being hashed.
    QCOMPARE(report.hostKeysTrusted, 2);
    QCOMPARE(asked, 1);

    std::optional<Json> app;
    // Finds the imported host named "app" among the stored hosts.
    for (const Json& host : vault.getHosts()) {
        if (host.value("name", std::string()) == "app")
            app = host;
    }
    QVERIFY(app);

    // The session as the terminal screen makes it, on the vault's stores.
    SshSession session(VaultSshStores::keyRecord, VaultSshStores::knownHosts());
    // The session can look up other stored host records as well as the one it connects to.
    session.setHostLookup(VaultSshStores::hostRecord);
    QList<HostKeyQuestion> questions;
    // Records any host key question and refuses it. The check below requires that no question was
    // asked at all, so both server keys must already be trusted from the import.
    session.setHostKeyPrompt([&](HostKeyQuestion question) -> QCoro::Task<bool> {
        questions << question;
        co_return false;
    });
    bool connected = false;
    std::optional<QString> failure;
    QByteArray output;
    connect(&session, &SshSession::connected, this, [&] { connected = true; });
    connect(&session, &SshSession::failed, this, [&](const QString& text) { failure = text; });
    connect(&session, &SshSession::output, this, [&](const QByteArray& chunk) { output += chunk; });
    session.connectToHost(*app);
    // Waits up to 30 seconds for either connected or failed; a failure's text becomes the
    // assertion message.
    QVERIFY(QTest::qWaitFor([&] { return connected || failure; }, 30000));
    QVERIFY2(connected, qPrintable(failure.value_or(QString())));
    QVERIFY(questions.isEmpty());

    // The remote shell expands $((6*7)) to 42. So "imported-42" appears only if the command
    // actually ran, not merely from the typed input being echoed back.
    session.write("echo imported-$((6*7))\n");
    QVERIFY(QTest::qWaitFor([&] { return output.contains("imported-42"); }, 30000));
    // The jump sshd opened the way to the target.
    QVERIFY(QTest::qWaitFor(
        [&] { return jump.log().contains(QStringLiteral("target 127.0.0.1 port %1").arg(target.port())); },
        20000));
    session.close();
    // After closing, the test waits for the session workers to finish, then resets the vault
    // singleton. This happens before the documents directory is removed when the function returns.
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(20)));
    VaultService::resetForTesting();
}

QTEST_GUILESS_MAIN(ImportConnectTest)
#include "tst_import_connect.moc"
