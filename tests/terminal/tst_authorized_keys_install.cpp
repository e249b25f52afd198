/*
 * Checks that AuthorizedKeysInstall::install adds a public key to a remote authorized_keys file
 * over an already open SshSession, against a real sshd run by SshdFixture. initTestCase skips when
 * the environment lacks ptys or namespaces. It then points HOME and the first AuthorizedKeysFile
 * into the fixture's directory, authorizes a login key and opens one SshSessionProbe that every
 * test method shares. The methods run in declaration order against the same authorized_keys file,
 * which later tests rewrite or append to. cleanupTestCase closes the probe, waits for session
 * workers and only then stops sshd.
 */
#include "SshSessionProbe.h"
#include "core/AppError.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "terminal/AuthorizedKeysInstall.h"
#include "terminal/SshKeyGenerator.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace {

using TestSupport::awaitTask;

// Keeps the permission bits including setuid, setgid and sticky; -1 when stat fails, so a missing
// path never matches 0700 or 0600.
int modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// An unreadable or missing file yields an empty string, which fails any comparison with expected
// content.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Installing a public key over an open session, against a real sshd whose user has a home of the test's
// own (HOME and AuthorizedKeysFile point into a temporary directory).
class AuthorizedKeysInstallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void installsOnceWithPrivateModesThenLogsIn();
    void appendsAfterALastLineWithoutLineEnd();
    void keyTextNeverRunsAsCode();
    void refusesWhenNotConnected();

private:
    // The private key is stored through SshTestStores and the host refers to it only by the
    // returned id.
    Json hostWithKey(const QString& privateKey) const;
    QString home() const { return m_sshd->directory() + QStringLiteral("/home"); }
    QString authorizedKeys() const { return home() + QStringLiteral("/.ssh/authorized_keys"); }

    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    std::unique_ptr<SshSessionProbe> m_probe;
};

void AuthorizedKeysInstallTest::initTestCase()
{
    if (const QString problem = TestSupport::SshdFixture::ptyProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem)); // the command channel runs beside an open shell
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    QVERIFY(QDir().mkpath(home()));
    // sshd checks both listed files: the home one that install writes and a second in the fixture
    // directory, so the tests can rewrite the home file without locking out the probe.
    m_sshd->setExtraConfig(QStringLiteral("SetEnv HOME=%1\nAuthorizedKeysFile %2 %3/authorized_keys\n")
                               .arg(home(), authorizedKeys(), m_sshd->directory()));
    const auto login = m_sshd->generateKey(QStringLiteral("login"), QStringLiteral("ed25519"));
    m_sshd->authorize(login.publicKey);
    const QString error = m_sshd->start();
    // An error mentioning unshare skips the whole case; any other error fails it.
    if (error.contains(QLatin1String("unshare")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));

    m_probe = std::make_unique<SshSessionProbe>();
    // Every test method reuses this probe's session.
    QVERIFY2(m_probe->open(hostWithKey(login.privateKey)), qPrintable(m_probe->failure.value_or(QString())));
}

void AuthorizedKeysInstallTest::cleanupTestCase()
{
    // The probe closes before waiting for workers, and sshd stops only after they have finished.
    m_probe.reset();
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
    m_sshd.reset();
}

Json AuthorizedKeysInstallTest::hostWithKey(const QString& privateKey) const
{
    Json record = Json::object();
    record["privateKey"] = privateKey.toStdString();
    Json host = Json::object();
    host["hostname"] = m_sshd->host().toStdString();
    host["port"] = m_sshd->port();
    host["username"] = m_sshd->userName().toStdString();
    host["authMethod"] = "ssh_key";
    host["sshKeyId"] = SshTestStores::instance().addKey(record).toStdString();
    return host;
}

void AuthorizedKeysInstallTest::installsOnceWithPrivateModesThenLogsIn()
{
    const auto key =
        SshKeyGenerator::generate(SshKeyGenerator::KeyType::Ed25519, QStringLiteral("new key"), {});
    // The home starts without .ssh, so the expected modes show that install creates the directory
    // as 0700 and the file as 0600.
    QCOMPARE(awaitTask(AuthorizedKeysInstall::install(m_probe->session, key.publicKey)),
             AuthorizedKeysInstall::Outcome::Added);
    QCOMPARE(modeOf(home() + QStringLiteral("/.ssh")), 0700);
    QCOMPARE(modeOf(authorizedKeys()), 0600);
    // A second install, even with another comment, finds the key there.
    const QString otherComment = key.publicKey.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" renamed");
    QCOMPARE(awaitTask(AuthorizedKeysInstall::install(m_probe->session, otherComment)),
             AuthorizedKeysInstall::Outcome::AlreadyThere);
    QCOMPARE(readText(authorizedKeys()), key.publicKey + QLatin1Char('\n'));

    // The shell beside the command is still alive, and the new key logs in.
    m_probe->session.write("echo still-here\n");
    // The install ran beside this shell; an echo answered here shows the shell was not disturbed.
    QVERIFY(m_probe->waitForOutput("still-here"));
    // A second connection using the new private key proves sshd accepts what was written.
    SshSessionProbe second;
    QVERIFY2(second.open(hostWithKey(key.privateKey)), qPrintable(second.failure.value_or(QString())));
    second.session.close();
}

void AuthorizedKeysInstallTest::appendsAfterALastLineWithoutLineEnd()
{
    QFile file(authorizedKeys());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The old line is written with no line end; the expected text shows install adds "\n" before
    // its key so the two lines are not joined.
    file.write("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld old");
    file.close();
    const auto key = SshKeyGenerator::generate(SshKeyGenerator::KeyType::EcdsaP256, QStringLiteral("ec"), {});
    QCOMPARE(awaitTask(AuthorizedKeysInstall::install(m_probe->session, key.publicKey)),
             AuthorizedKeysInstall::Outcome::Added);
    QCOMPARE(readText(authorizedKeys()), QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld old\n") +
                                             key.publicKey + QLatin1Char('\n'));
}

void AuthorizedKeysInstallTest::keyTextNeverRunsAsCode()
{
    const QString marker = home() + QStringLiteral("/ran");
    // The comment carries a single quote, $(), backticks, a semicolon and an unbalanced double
    // quote; if any reached a shell unquoted, touch would create the marker.
    const QString comment = QStringLiteral("it's $(touch %1) `touch %1`; touch %1 \"").arg(marker);
    const auto key = SshKeyGenerator::generate(SshKeyGenerator::KeyType::Ed25519, comment, {});
    QCOMPARE(awaitTask(AuthorizedKeysInstall::install(m_probe->session, key.publicKey)),
             AuthorizedKeysInstall::Outcome::Added);
    QVERIFY(readText(authorizedKeys()).endsWith(key.publicKey + QLatin1Char('\n')));
    // Confirms the hostile comment really ended up in the key line, so the quoting was exercised.
    QVERIFY(key.publicKey.endsWith(comment.trimmed()));
    QVERIFY(!QFile::exists(marker));
    // Not a key line at all: refused before anything is sent.
    QVERIFY_THROWS_EXCEPTION(
        AppError, awaitTask(AuthorizedKeysInstall::install(m_probe->session, QStringLiteral("x; rm -rf ~"))));
}

void AuthorizedKeysInstallTest::refusesWhenNotConnected()
{
    // This session is never opened, so install must throw AppError instead of waiting.
    SshSession idle(SshTestStores::instance().keyLookup(), SshTestStores::instance().knownHosts);
    const auto key = SshKeyGenerator::generate(SshKeyGenerator::KeyType::Ed25519, {}, {});
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(AuthorizedKeysInstall::install(idle, key.publicKey)));
}

QTEST_GUILESS_MAIN(AuthorizedKeysInstallTest)
#include "tst_authorized_keys_install.moc"
