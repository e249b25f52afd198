#include "SshSessionProbe.h"
#include "core/AppError.h"
#include "support/SshdFixture.h"
#include "terminal/OpenSshKeyFormat.h"
#include "terminal/PublicKeyText.h"
#include "terminal/SshKeyGenerator.h"
#include "terminal/SshKeyParser.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using SshKeyGenerator::KeyType;

namespace {

// "type base64" of a public key line, without its comment.
QString keyFields(const QString& line)
{
    return line.trimmed().section(QLatin1Char(' '), 0, 1);
}

// The cipher and KDF names in the head of an OpenSSH private key.
QByteArray cipherOf(const QString& privateKey)
{
    const auto body = openSshKeyBody(privateKey);
    if (!body)
        return {};
    SshWireReader reader(*body);
    const auto head = OpenSshKeyHead::read(reader);
    return head ? head->cipher + '/' + head->kdf : QByteArray();
}

} // namespace

// New keys: written as OpenSSH private key files that ssh-keygen reads (with and without a passphrase)
// and that log in to a real sshd; public key lines derived from stored private keys.
class SshKeyGenerationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void generatedKeyIsReadBySshKeygenAndLogsIn_data();
    void generatedKeyIsReadBySshKeygenAndLogsIn();
    void publicKeyFromPrivateKey_data();
    void publicKeyFromPrivateKey();
    void missingOrWrongPassphraseAsksAgain();
    void commentCannotBreakTheLine();

private:
    // Runs ssh-keygen -y on the key text; the public line it prints, or none when it refused the key.
    std::optional<QString> sshKeygenPublicKey(const QString& privateKey, const QString& passphrase);

    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    QTemporaryDir m_dir;
};

void SshKeyGenerationTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    const QString error = m_sshd->start();
    if (error.contains(QLatin1String("unshare")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void SshKeyGenerationTest::cleanupTestCase()
{
    QVERIFY(SshSession::waitForAllWorkers(std::chrono::seconds(30)));
    m_sshd.reset();
}

std::optional<QString> SshKeyGenerationTest::sshKeygenPublicKey(const QString& privateKey,
                                                                const QString& passphrase)
{
    const QString path = m_dir.filePath(QStringLiteral("key"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(privateKey.toUtf8());
    file.close();
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-y"), QStringLiteral("-P"), passphrase, QStringLiteral("-f"), path});
    if (!keygen.waitForFinished(60000) || keygen.exitStatus() != QProcess::NormalExit ||
        keygen.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(keygen.readAllStandardOutput()).trimmed();
}

void SshKeyGenerationTest::generatedKeyIsReadBySshKeygenAndLogsIn_data()
{
    QTest::addColumn<KeyType>("type");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<QString>("label");

    QTest::newRow("Ed25519") << KeyType::Ed25519 << QString() << "ssh-ed25519"
                             << "Ed25519";
    QTest::newRow("Ed25519, passphrase") << KeyType::Ed25519 << "pässword 1"
                                         << "ssh-ed25519"
                                         << "Ed25519";
    QTest::newRow("RSA 4096") << KeyType::Rsa4096 << QString() << "ssh-rsa"
                              << "RSA";
    QTest::newRow("RSA 4096, passphrase") << KeyType::Rsa4096 << "x"
                                          << "ssh-rsa"
                                          << "RSA";
    QTest::newRow("ECDSA P-256") << KeyType::EcdsaP256 << QString() << "ecdsa-sha2-nistp256"
                                 << "ECDSA";
    QTest::newRow("ECDSA P-256, passphrase") << KeyType::EcdsaP256 << "a much longer passphrase than most"
                                             << "ecdsa-sha2-nistp256"
                                             << "ECDSA";
}

void SshKeyGenerationTest::generatedKeyIsReadBySshKeygenAndLogsIn()
{
    QFETCH(KeyType, type);
    QFETCH(QString, passphrase);
    QFETCH(QString, typeName);
    QFETCH(QString, label);
    const QString comment = QStringLiteral("laptop key");

    const SshKeyGenerator::GeneratedKey key = SshKeyGenerator::generate(type, comment, passphrase);
    QVERIFY(key.privateKey.startsWith(QLatin1String("-----BEGIN OPENSSH PRIVATE KEY-----\n")));
    QVERIFY(key.privateKey.endsWith(QLatin1String("-----END OPENSSH PRIVATE KEY-----\n")));
    QCOMPARE(key.keyType, label);
    QVERIFY(key.publicKey.startsWith(typeName + QLatin1Char(' ')));
    QVERIFY(key.publicKey.endsWith(QLatin1Char(' ') + comment));
    QCOMPARE(cipherOf(key.privateKey), passphrase.isEmpty() ? QByteArray("none/none") : "aes256-ctr/bcrypt");

    // OpenSSH itself reads the file and finds the same public key; a wrong passphrase is refused.
    const std::optional<QString> read = sshKeygenPublicKey(key.privateKey, passphrase);
    QVERIFY(read);
    QCOMPARE(keyFields(*read), keyFields(key.publicKey));
    if (!passphrase.isEmpty())
        QVERIFY(!sshKeygenPublicKey(key.privateKey, passphrase + QLatin1Char('!')));

    // The stored key derives the same line again, comment included.
    const std::optional<QString> given = passphrase.isEmpty() ? std::nullopt : std::optional(passphrase);
    QCOMPARE(PublicKeyText::fromPrivateKey(key.privateKey, given, QStringLiteral("unused")), key.publicKey);

    // And it logs in.
    m_sshd->authorize(key.publicKey);
    Json record = Json::object();
    record["privateKey"] = key.privateKey.toStdString();
    if (given)
        record["passphrase"] = passphrase.toStdString();
    const QString keyId = SshTestStores::instance().addKey(record);
    Json host = Json::object();
    host["hostname"] = m_sshd->host().toStdString();
    host["port"] = m_sshd->port();
    host["username"] = m_sshd->userName().toStdString();
    host["authMethod"] = "ssh_key";
    host["sshKeyId"] = keyId.toStdString();
    SshSessionProbe probe;
    probe.session.connectToHost(host);
    // Without a pty (some containers) the shell fails after the login; the log tells the login apart.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_sshd->log().contains(
                       QStringLiteral("Accepted publickey for %1").arg(m_sshd->userName())) &&
                   m_sshd->log().contains(keyFields(key.publicKey).section(QLatin1Char(' '), 0, 0));
        },
        30000));
    QVERIFY2(probe.waitForOutcome() || !TestSupport::SshdFixture::ptyProblem().isEmpty(),
             qPrintable(probe.failure.value_or(QString())));
    probe.session.close();
}

void SshKeyGenerationTest::publicKeyFromPrivateKey_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expectedComment");

    // An OpenSSH key carries its comment; a PEM key has none and takes the fallback (the key's title).
    QTest::newRow("Ed25519") << "ed25519" << 0 << QString() << QString() << "ed25519-0";
    QTest::newRow("Ed25519, encrypted") << "ed25519" << 0 << "open sesame" << QString() << "ed25519-1";
    QTest::newRow("ECDSA P-384") << "ecdsa" << 384 << QString() << QString() << "ecdsa-2";
    QTest::newRow("RSA, encrypted") << "rsa" << 2048 << "secret pw" << QString() << "rsa-3";
    QTest::newRow("RSA PEM") << "rsa" << 2048 << QString() << "PEM"
                             << "Title";
    QTest::newRow("RSA PEM, encrypted") << "rsa" << 2048 << "secret pw"
                                        << "PEM"
                                        << "Title";
}

void SshKeyGenerationTest::publicKeyFromPrivateKey()
{
    QFETCH(QString, type);
    QFETCH(int, bits);
    QFETCH(QString, passphrase);
    QFETCH(QString, format);
    QFETCH(QString, expectedComment);
    static int count = 0;
    const QString name = QStringLiteral("%1-%2").arg(type).arg(count++);

    // Keys written by ssh-keygen, so the reading of an encrypted key's comment is checked against
    // OpenSSH's own encryption.
    const auto key = m_sshd->generateKey(name, type, bits, passphrase, format);
    const std::optional<QString> given = passphrase.isEmpty() ? std::nullopt : std::optional(passphrase);
    const QString line = PublicKeyText::fromPrivateKey(key.privateKey, given, QStringLiteral("Title"));
    QCOMPARE(keyFields(line), keyFields(key.publicKey));
    QCOMPARE(line.section(QLatin1Char(' '), 2), expectedComment);
}

void SshKeyGenerationTest::missingOrWrongPassphraseAsksAgain()
{
    const auto generated =
        SshKeyGenerator::generate(KeyType::Ed25519, QStringLiteral("c"), QStringLiteral("secret pw"));
    const auto pem = m_sshd->generateKey(QStringLiteral("pem-pw"), QStringLiteral("rsa"), 2048,
                                         QStringLiteral("secret pw"), QStringLiteral("PEM"));
    for (const QString& text : {generated.privateKey, pem.privateKey}) {
        try {
            PublicKeyText::fromPrivateKey(text, std::nullopt, QString());
            QFAIL("an encrypted key was read without its passphrase");
        } catch (const AppError& error) {
            QVERIFY2(PublicKeyText::passphraseNeeded(error.message()), qPrintable(error.message()));
        }
    }
    try {
        PublicKeyText::fromPrivateKey(generated.privateKey, QStringLiteral("wrong"), QString());
        QFAIL("a wrong passphrase was taken");
    } catch (const AppError& error) {
        QVERIFY2(PublicKeyText::passphraseNeeded(error.message()), qPrintable(error.message()));
    }
    QVERIFY(!readOpenSshKeyComment(generated.privateKey, QStringLiteral("wrong")));
}

void SshKeyGenerationTest::commentCannotBreakTheLine()
{
    // An authorized_keys file takes one key per line: a line break in a comment must not start another.
    const auto key =
        SshKeyGenerator::generate(KeyType::Ed25519, QStringLiteral(" me\nssh-rsa AAAA evil\r "), QString());
    QCOMPARE(key.publicKey.count(QLatin1Char('\n')), 0);
    QVERIFY(key.publicKey.endsWith(QLatin1String(" me ssh-rsa AAAA evil")));
    QCOMPARE(PublicKeyText::fromPrivateKey(key.privateKey, std::nullopt, QString()), key.publicKey);
}

QTEST_GUILESS_MAIN(SshKeyGenerationTest)
#include "tst_ssh_key_generation.moc"
