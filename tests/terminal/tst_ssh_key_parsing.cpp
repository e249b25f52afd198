#include "core/AppError.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "terminal/SshKeyParser.h"

#include <QTest>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QByteArray wireString(const QByteArray& bytes)
{
    QByteArray out(4, '\0');
    const auto n = quint32(bytes.size());
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    return out + bytes;
}

// An unencrypted openssh-key-v1 block whose single public key has the given type name.
QString openSshBlockOfType(const QByteArray& type)
{
    QByteArray body("openssh-key-v1\0", 15);
    body += wireString("none") + wireString("none") + wireString("");
    body += QByteArray("\0\0\0\1", 4);
    body += wireString(wireString(type) + wireString(QByteArray(32, 'k')));
    body += wireString(QByteArray(64, 'p'));
    QString text = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    const QByteArray base64 = body.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 70)
        text += QString::fromLatin1(base64.mid(i, 70)) + QLatin1Char('\n');
    return text + QStringLiteral("-----END OPENSSH PRIVATE KEY-----\n");
}

QString withCrLf(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// The key text with its Base64 body cut in half.
QString truncatedBody(const QString& text)
{
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    const QString first = lines.takeFirst();
    const QString last = lines.takeLast();
    return first + QLatin1Char('\n') + lines.mid(0, lines.size() / 2).join(QLatin1Char('\n')) +
           QLatin1Char('\n') + last;
}

// An encrypted OpenSSH key text with its bcrypt round count replaced.
QString withKdfRounds(const QString& text, quint32 rounds)
{
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    const QString first = lines.takeFirst();
    const QString last = lines.takeLast();
    QByteArray body = QByteArray::fromBase64(lines.join(QString()).toLatin1());
    // magic, cipher name, KDF name, then the KDF options: salt, rounds.
    qsizetype pos = 15;
    auto skipString = [&] {
        const auto* p = reinterpret_cast<const uchar*>(body.constData() + pos);
        pos += 4 + qsizetype((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) |
                             quint32(p[3]));
    };
    skipString();
    skipString();
    skipString();
    const char count[4] = {char(rounds >> 24), char(rounds >> 16), char(rounds >> 8), char(rounds)};
    body.replace(pos - 4, 4, QByteArray(count, 4));
    const QByteArray base64 = body.toBase64();
    QString out = first + QLatin1Char('\n');
    for (qsizetype i = 0; i < base64.size(); i += 70)
        out += QString::fromLatin1(base64.mid(i, 70)) + QLatin1Char('\n');
    return out + last + QLatin1Char('\n');
}

} // namespace

class SshKeyParsingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parsesOrFailsWithItsMessage_data();
    void parsesOrFailsWithItsMessage();
    void backgroundParsingDeliversKeysAndFailures();

private:
    std::unique_ptr<TestSupport::SshdFixture> m_keys; // used only as the ssh-keygen workshop
    QMap<QString, QString> m_text;
};

void SshKeyParsingTest::initTestCase()
{
    m_keys = std::make_unique<TestSupport::SshdFixture>();
    auto& k = *m_keys;
    m_text[QStringLiteral("ed25519")] =
        k.generateKey(QStringLiteral("ed25519"), QStringLiteral("ed25519")).privateKey;
    m_text[QStringLiteral("ecdsa256")] =
        k.generateKey(QStringLiteral("ecdsa256"), QStringLiteral("ecdsa"), 256).privateKey;
    m_text[QStringLiteral("ecdsa384")] =
        k.generateKey(QStringLiteral("ecdsa384"), QStringLiteral("ecdsa"), 384).privateKey;
    m_text[QStringLiteral("ecdsa521")] =
        k.generateKey(QStringLiteral("ecdsa521"), QStringLiteral("ecdsa"), 521).privateKey;
    m_text[QStringLiteral("rsa")] =
        k.generateKey(QStringLiteral("rsa"), QStringLiteral("rsa"), 2048).privateKey;
    m_text[QStringLiteral("rsaPem")] =
        k.generateKey(QStringLiteral("rsaPem"), QStringLiteral("rsa"), 2048, QString(), QStringLiteral("PEM"))
            .privateKey;
    m_text[QStringLiteral("rsaPemEncrypted")] =
        k.generateKey(QStringLiteral("rsaPemEnc"), QStringLiteral("rsa"), 2048, QStringLiteral("pem pass"),
                      QStringLiteral("PEM"))
            .privateKey;
    m_text[QStringLiteral("ed25519Encrypted")] =
        k.generateKey(QStringLiteral("ed25519Enc"), QStringLiteral("ed25519"), 0,
                      QStringLiteral("right horse"))
            .privateKey;
    m_text[QStringLiteral("ecdsaPem")] = k.generateKey(QStringLiteral("ecdsaPem"), QStringLiteral("ecdsa"),
                                                       256, QString(), QStringLiteral("PEM"))
                                             .privateKey;
    m_text[QStringLiteral("rsaPkcs8")] = k.generateKey(QStringLiteral("rsaPkcs8"), QStringLiteral("rsa"),
                                                       2048, QString(), QStringLiteral("PKCS8"))
                                             .privateKey;
    QVERIFY(m_text[QStringLiteral("rsaPem")].startsWith(QLatin1String("-----BEGIN RSA PRIVATE KEY-----")));
    QVERIFY(m_text[QStringLiteral("rsaPemEncrypted")].contains(QLatin1String("DEK-Info:")));
    QVERIFY(m_text[QStringLiteral("ecdsaPem")].startsWith(QLatin1String("-----BEGIN EC PRIVATE KEY-----")));
}

void SshKeyParsingTest::parsesOrFailsWithItsMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("passphrase");
    QTest::addColumn<QStringList>("types"); // expected key types on success
    QTest::addColumn<QString>("failure");   // expected error text otherwise

    const std::optional<QString> none;
    auto pass = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    const QString ed = m_text[QStringLiteral("ed25519")];
    const QString rsaPem = m_text[QStringLiteral("rsaPem")];
    const QStringList ed25519{QStringLiteral("ssh-ed25519")};
    const QStringList rsa{QStringLiteral("ssh-rsa")};
    auto fails = [](const char* message) {
        return QStringLiteral("Exception: ") + QString::fromUtf8(message);
    };

    QTest::newRow("Ed25519") << ed << none << ed25519 << QString();
    QTest::newRow("Ed25519 with CR LF line ends") << withCrLf(ed) << none << ed25519 << QString();
    QTest::newRow("Ed25519, empty passphrase counts as none") << ed << pass("") << ed25519 << QString();
    QTest::newRow("ECDSA P-256") << m_text[QStringLiteral("ecdsa256")] << none
                                 << QStringList{QStringLiteral("ecdsa-sha2-nistp256")} << QString();
    QTest::newRow("ECDSA P-384") << m_text[QStringLiteral("ecdsa384")] << none
                                 << QStringList{QStringLiteral("ecdsa-sha2-nistp384")} << QString();
    QTest::newRow("ECDSA P-521") << m_text[QStringLiteral("ecdsa521")] << none
                                 << QStringList{QStringLiteral("ecdsa-sha2-nistp521")} << QString();
    QTest::newRow("RSA, OpenSSH format") << m_text[QStringLiteral("rsa")] << none << rsa << QString();
    QTest::newRow("RSA, PEM") << rsaPem << none << rsa << QString();
    QTest::newRow("RSA, PEM with CR LF") << withCrLf(rsaPem) << none << rsa << QString();
    QTest::newRow("RSA, PEM ignores a passphrase") << rsaPem << pass("unused") << rsa << QString();
    QTest::newRow("RSA, PEM encrypted, right passphrase")
        << m_text[QStringLiteral("rsaPemEncrypted")] << pass("pem pass") << rsa << QString();
    QTest::newRow("RSA, PEM encrypted, no passphrase")
        << m_text[QStringLiteral("rsaPemEncrypted")] << none << QStringList()
        << fails("passphrase is required for encrypted key");
    QTest::newRow("RSA, PEM encrypted, wrong passphrase")
        << m_text[QStringLiteral("rsaPemEncrypted")] << pass("wrong") << QStringList()
        << fails("Failed to decode private key");
    QTest::newRow("OpenSSH encrypted, right passphrase")
        << m_text[QStringLiteral("ed25519Encrypted")] << pass("right horse") << ed25519 << QString();
    QTest::newRow("OpenSSH encrypted, right passphrase, CR LF")
        << withCrLf(m_text[QStringLiteral("ed25519Encrypted")]) << pass("right horse") << ed25519
        << QString();
    QTest::newRow("OpenSSH encrypted, no passphrase") << m_text[QStringLiteral("ed25519Encrypted")] << none
                                                      << QStringList() << fails("Private key is encrypted");
    // Refused before the KDF runs: at this count it would take days.
    QTest::newRow("OpenSSH encrypted, absurd KDF round count")
        << withKdfRounds(m_text[QStringLiteral("ed25519Encrypted")], 4000000) << pass("right horse")
        << QStringList() << fails("Unsupported key file: 4000000 KDF rounds");
    QTest::newRow("OpenSSH encrypted, KDF round count rewritten to 8")
        << withKdfRounds(m_text[QStringLiteral("ed25519Encrypted")], 8) << pass("right horse")
        << QStringList() << fails("Invalid passphrase");
    QTest::newRow("OpenSSH encrypted, wrong passphrase")
        << m_text[QStringLiteral("ed25519Encrypted")] << pass("wrong horse") << QStringList()
        << fails("Invalid passphrase");
    QTest::newRow("OpenSSH unencrypted with a passphrase")
        << ed << pass("surplus") << QStringList() << fails("Passphrase is not required for unencrypted keys");
    QTest::newRow("EC PEM label") << m_text[QStringLiteral("ecdsaPem")] << none << QStringList()
                                  << fails("Unsupported key type: EC PRIVATE KEY");
    QTest::newRow("PKCS#8 label") << m_text[QStringLiteral("rsaPkcs8")] << none << QStringList()
                                  << fails("Unsupported key type: PRIVATE KEY");
    QTest::newRow("OpenSSH block with a DSA key")
        << openSshBlockOfType("ssh-dss") << none << QStringList() << fails("Unsupported key type: ssh-dss");
    QTest::newRow("OpenSSH block with a security-key key")
        << openSshBlockOfType("sk-ssh-ed25519@openssh.com") << none << QStringList()
        << fails("Unsupported key type: sk-ssh-ed25519@openssh.com");

    // Broken texts.
    QTest::newRow("empty") << QString() << none << QStringList()
                           << fails("PEM header must start with -----BEGIN ");
    QTest::newRow("not PEM") << QStringLiteral("ssh-ed25519 AAAAC3Nza user@host") << none << QStringList()
                             << fails("PEM header must start with -----BEGIN ");
    QTest::newRow("header without closing dashes")
        << QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY\nAAAA\n-----END OPENSSH PRIVATE KEY-----") << none
        << QStringList() << fails("PEM header must end with -----");
    QTest::newRow("no footer") << ed.trimmed().section(QLatin1Char('\n'), 0, -2) << none << QStringList()
                               << fails("PEM footer must start with -----END ");
    QTest::newRow("labels differ") << QString(ed).replace(QLatin1String("-----END OPENSSH"),
                                                          QLatin1String("-----END RSA"))
                                   << none << QStringList()
                                   << fails("Type mismatch: OPENSSH PRIVATE KEY != RSA PRIVATE KEY");
    QTest::newRow("OpenSSH body not Base64")
        << QStringLiteral(
               "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!not base64!!!\n-----END OPENSSH PRIVATE KEY-----")
        << none << QStringList() << fails("Invalid private key");
    QTest::newRow("OpenSSH body without the magic")
        << QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAAB3NzaC1yc2EAAAADAQABAAABAQ==\n-----END "
                          "OPENSSH PRIVATE KEY-----")
        << none << QStringList() << fails("Invalid private key");
    QTest::newRow("OpenSSH body cut short")
        << truncatedBody(ed) << none << QStringList() << fails("Invalid private key");
    QTest::newRow("RSA body not a key")
        << QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nAAAAB3NzaC1yc2EAAAADAQABAAABAQ==\n-----END RSA "
                          "PRIVATE KEY-----")
        << none << QStringList() << fails("Failed to decode private key");
    QTest::newRow("RSA body cut short")
        << truncatedBody(rsaPem) << none << QStringList() << fails("Failed to decode private key");
}

void SshKeyParsingTest::parsesOrFailsWithItsMessage()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, passphrase);
    QFETCH(QStringList, types);
    QFETCH(QString, failure);

    try {
        const QList<SshKeyPair> keys = SshKeyParser::parse(text, passphrase);
        QStringList parsed;
        for (const SshKeyPair& key : keys)
            parsed << key.type();
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("parsed, but expected ") + failure));
        QCOMPARE(parsed, types);
    } catch (const AppError& error) {
        QCOMPARE(error.text(), failure.isEmpty() ? QStringLiteral("<success>") : failure);
    }
}

void SshKeyParsingTest::backgroundParsingDeliversKeysAndFailures()
{
    const QString text = m_text[QStringLiteral("ed25519Encrypted")];
    auto keys = TestSupport::awaitTask(SshKeyParser::parseInBackground(text, QStringLiteral("right horse")));
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys.first().type(), QStringLiteral("ssh-ed25519"));
    try {
        TestSupport::awaitTask(SshKeyParser::parseInBackground(text, QStringLiteral("wrong")));
        QFAIL("a wrong passphrase parsed");
    } catch (const AppError& error) {
        QCOMPARE(error.text(), QStringLiteral("Exception: Invalid passphrase"));
    }
}

QTEST_GUILESS_MAIN(SshKeyParsingTest)
#include "tst_ssh_key_parsing.moc"
