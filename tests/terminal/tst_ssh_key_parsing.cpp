#include "core/AppError.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "terminal/SshKeyParser.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <libssh/libssh.h>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(SshKeyParser::Limits)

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

// Runs a key tool; its standard output, or a test failure naming the command.
QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        QTest::qFail(qPrintable(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                                QStringLiteral(" failed: ") +
                                QString::fromLocal8Bit(process.readAllStandardError())),
                     __FILE__, __LINE__);
        return {};
    }
    return process.readAllStandardOutput();
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// "<type> <base64>" of an OpenSSH public key line (the comment left off).
QString publicKeyOfLine(const QString& line)
{
    return line.trimmed().section(QLatin1Char(' '), 0, 1);
}

// The same for a parsed key, as the SSH library writes it.
QString publicKeyOf(const SshKeyPair& pair)
{
    ssh_key publicKey = nullptr;
    char* base64 = nullptr;
    QString line;
    if (ssh_pki_export_privkey_to_pubkey(pair.key(), &publicKey) == SSH_OK &&
        ssh_pki_export_pubkey_base64(publicKey, &base64) == SSH_OK)
        line = pair.type() + QLatin1Char(' ') + QString::fromLatin1(base64);
    ssh_string_free_char(base64);
    ssh_key_free(publicKey);
    return line;
}

// A .ppk text with one "Name: value" line replaced.
// The value of a .ppk header field; empty when the text has none.
QString puttyField(const QString& text, const QString& name)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(name + QStringLiteral(": ")))
            return line.mid(name.size() + 2).trimmed();
    }
    return QString();
}

QString withPuttyField(const QString& text, const QString& name, const QString& value)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.startsWith(name + QStringLiteral(": ")))
            line = name + QStringLiteral(": ") + value;
    }
    return lines.join(QLatin1Char('\n'));
}

// A .ppk text with one character of its first private Base64 line changed: the MAC no longer matches.
QString withPuttyPrivateByteFlipped(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("Private-Lines: "))) {
            QString& data = lines[i + 1];
            data[4] = data[4] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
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
    void keysOfOtherToolsParseAndLogIn_data();
    void keysOfOtherToolsParseAndLogIn();
    void keyDerivationCostsAreBounded_data();
    void keyDerivationCostsAreBounded();

private:
    // Keys in the formats other tools write, each with the public key line the tool gave for it.
    void makeOtherToolsKeys();
    QString file(const QString& name) const { return m_keys->directory() + QLatin1Char('/') + name; }
    // Logs in to the fixture's sshd with the key alone; empty on success, else what failed.
    QString logIn(const SshKeyPair& key) const;

    std::unique_ptr<TestSupport::SshdFixture> m_keys; // ssh-keygen workshop, and the sshd the keys log in to
    QMap<QString, QString> m_text;
    struct ForeignKey
    {
        QString text;
        QString passphrase;
        QString type;
        QString publicKey; // "<type> <base64>", from the tool
    };
    QMap<QString, ForeignKey> m_foreign; // row name -> key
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
    makeOtherToolsKeys();
    for (const char* kind : {"x25519", "secp256k1"}) {
        const QString path = file(QString::fromLatin1(kind));
        const QStringList algorithm =
            QLatin1String(kind) == QLatin1String("x25519")
                ? QStringList{QStringLiteral("-algorithm"), QStringLiteral("X25519")}
                : QStringList{QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:secp256k1")};
        runTool(QStringLiteral("openssl"),
                QStringList{QStringLiteral("genpkey"), QStringLiteral("-out"), path} + algorithm);
        m_text[QString::fromLatin1(kind)] = readText(path);
    }
    for (const ForeignKey& key : std::as_const(m_foreign))
        m_keys->authorize(key.publicKey);
    const QString error = m_keys->start();
    if (error.contains(QLatin1String("unshare")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void SshKeyParsingTest::makeOtherToolsKeys()
{
    const QString openssl = QStringLiteral("openssl"), sshKeygen = QStringLiteral("ssh-keygen"),
                  puttygen = QStringLiteral("puttygen");
    const QString passphrase = QStringLiteral("tool pass");
    const QString passFile = file(QStringLiteral("passphrase"));
    {
        QFile pass(passFile);
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(passphrase.toUtf8() + "\n");
    }
    auto add = [&](const QString& row, const QString& path, const QString& pass, const char* type,
                   const QString& publicLine) {
        m_foreign.insert(row, {readText(path), pass, QString::fromLatin1(type), publicKeyOfLine(publicLine)});
    };

    // PKCS#8 from openssl, plain and encrypted with PBES2 (AES-256-CBC); the public key line from
    // ssh-keygen's PKCS#8 import, or for Ed25519 (which this ssh-keygen cannot import) from the raw key.
    struct OpensslKind
    {
        const char* name;
        const char* type;
        QStringList options;
    };
    const OpensslKind opensslKinds[] = {
        {"RSA", "ssh-rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
        {"Ed25519", "ssh-ed25519", {"-algorithm", "ED25519"}},
        {"ECDSA P-256", "ecdsa-sha2-nistp256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
        {"ECDSA P-384", "ecdsa-sha2-nistp384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}},
        {"ECDSA P-521", "ecdsa-sha2-nistp521", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}},
    };
    for (const OpensslKind& kind : opensslKinds) {
        const QString base =
            file(QStringLiteral("openssl-") + QString::fromLatin1(kind.name).replace(' ', '-'));
        runTool(openssl, QStringList{QStringLiteral("genpkey"), QStringLiteral("-out"), base} + kind.options);
        runTool(openssl, {QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-v2"),
                          QStringLiteral("aes-256-cbc"), QStringLiteral("-passout"),
                          QStringLiteral("pass:") + passphrase, QStringLiteral("-in"), base,
                          QStringLiteral("-out"), base + QStringLiteral(".enc")});
        QString publicLine;
        if (QLatin1String(kind.type) == QLatin1String("ssh-ed25519")) {
            const QByteArray spki = runTool(openssl, {QStringLiteral("pkey"), QStringLiteral("-in"), base,
                                                      QStringLiteral("-pubout"), QStringLiteral("-outform"),
                                                      QStringLiteral("DER")});
            publicLine =
                QStringLiteral("ssh-ed25519 ") +
                QString::fromLatin1((wireString("ssh-ed25519") + wireString(spki.right(32))).toBase64());
        } else {
            runTool(openssl, {QStringLiteral("pkey"), QStringLiteral("-in"), base, QStringLiteral("-pubout"),
                              QStringLiteral("-out"), base + QStringLiteral(".spki")});
            publicLine = QString::fromLatin1(
                runTool(sshKeygen, {QStringLiteral("-i"), QStringLiteral("-m"), QStringLiteral("PKCS8"),
                                    QStringLiteral("-f"), base + QStringLiteral(".spki")}));
        }
        const QString name = QString::fromLatin1(kind.name);
        add(name + QStringLiteral(", PKCS#8 from openssl"), base, QString(), kind.type, publicLine);
        add(name + QStringLiteral(", encrypted PKCS#8 from openssl"), base + QStringLiteral(".enc"),
            passphrase, kind.type, publicLine);
    }

    // ssh-keygen's PEM and PKCS#8 forms (RSA and ECDSA: it writes Ed25519 keys only in its own format),
    // and every type converted by puttygen into .ppk version 2 and 3, plain and encrypted.
    struct KeygenKind
    {
        const char* name;
        const char* type;
        const char* keygenType;
        int bits;
    };
    const KeygenKind keygenKinds[] = {
        {"RSA", "ssh-rsa", "rsa", 2048},
        {"Ed25519", "ssh-ed25519", "ed25519", 0},
        {"ECDSA P-256", "ecdsa-sha2-nistp256", "ecdsa", 256},
        {"ECDSA P-384", "ecdsa-sha2-nistp384", "ecdsa", 384},
        {"ECDSA P-521", "ecdsa-sha2-nistp521", "ecdsa", 521},
    };
    for (const KeygenKind& kind : keygenKinds) {
        const QString name = QString::fromLatin1(kind.name);
        const QString base =
            QStringLiteral("keygen-") + QString::fromLatin1(kind.keygenType) + QString::number(kind.bits);
        const QString type = QString::fromLatin1(kind.keygenType);
        const auto openSsh = m_keys->generateKey(base, type, kind.bits);
        if (type != QLatin1String("ed25519")) {
            for (const char* format : {"PEM", "PKCS8"}) {
                const QString label = name + QStringLiteral(", ssh-keygen -m ") + QLatin1String(format);
                const auto plain = m_keys->generateKey(base + QLatin1String(format), type, kind.bits,
                                                       QString(), QString::fromLatin1(format));
                add(label, file(base + QLatin1String(format)), QString(), kind.type, plain.publicKey);
                const auto locked =
                    m_keys->generateKey(base + QLatin1String(format) + QStringLiteral("-enc"), type,
                                        kind.bits, passphrase, QString::fromLatin1(format));
                add(label + QStringLiteral(", encrypted"),
                    file(base + QLatin1String(format) + QStringLiteral("-enc")), passphrase, kind.type,
                    locked.publicKey);
            }
        }
        for (const char* version : {"2", "3"}) {
            const QString ppk =
                file(base + QStringLiteral("-v") + QLatin1String(version) + QStringLiteral(".ppk"));
            const QStringList common{file(base), QStringLiteral("-O"), QStringLiteral("private"),
                                     QStringLiteral("--ppk-param"),
                                     QStringLiteral("version=") + QLatin1String(version)};
            runTool(puttygen, common + QStringList{QStringLiteral("-o"), ppk});
            runTool(puttygen, common + QStringList{QStringLiteral("--new-passphrase"), passFile,
                                                   QStringLiteral("-o"), ppk + QStringLiteral(".enc")});
            const QString label = name + QStringLiteral(", .ppk v") + QLatin1String(version);
            add(label, ppk, QString(), kind.type, openSsh.publicKey);
            add(label + QStringLiteral(", encrypted"), ppk + QStringLiteral(".enc"), passphrase, kind.type,
                openSsh.publicKey);
        }
    }
}

QString SshKeyParsingTest::logIn(const SshKeyPair& key) const
{
    ssh_session session = ssh_new();
    const QByteArray user = m_keys->userName().toLocal8Bit();
    const unsigned int port = unsigned(m_keys->port());
    const bool noConfig = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, user.constData());
    QString problem;
    if (ssh_connect(session) != SSH_OK)
        problem = QStringLiteral("connect: ") + QString::fromUtf8(ssh_get_error(session));
    else if (ssh_userauth_publickey(session, nullptr, key.key()) != SSH_AUTH_SUCCESS)
        problem = QStringLiteral("refused: ") + QString::fromUtf8(ssh_get_error(session));
    ssh_disconnect(session);
    ssh_free(session);
    return problem;
}

// Keys written by openssl, ssh-keygen and puttygen: each parses to its type, carries the public key
// the tool stated, and logs in to sshd.
void SshKeyParsingTest::keysOfOtherToolsParseAndLogIn_data()
{
    QTest::addColumn<QString>("row");
    for (auto it = m_foreign.cbegin(); it != m_foreign.cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key();
}

void SshKeyParsingTest::keysOfOtherToolsParseAndLogIn()
{
    QFETCH(QString, row);
    const ForeignKey& key = m_foreign[row];
    QVERIFY(!key.text.isEmpty());
    const QList<SshKeyPair> pairs = SshKeyParser::parse(key.text, key.passphrase);
    QCOMPARE(pairs.size(), 1);
    QCOMPARE(pairs.first().type(), key.type);
    QCOMPARE(publicKeyOf(pairs.first()), key.publicKey);
    // Windows line ends change nothing.
    QCOMPARE(publicKeyOf(SshKeyParser::parse(withCrLf(key.text), key.passphrase).first()), key.publicKey);
    const QString login = logIn(pairs.first());
    QVERIFY2(login.isEmpty(), qPrintable(login));
}

// The file chooses what deriving its key costs; above the limits the parser refuses before spending it.
void SshKeyParsingTest::keyDerivationCostsAreBounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<SshKeyParser::Limits>("limits");
    QTest::addColumn<QString>("failure");

    const QString ppk = m_foreign[QStringLiteral("Ed25519, .ppk v3, encrypted")].text;
    const QString pass = m_foreign[QStringLiteral("Ed25519, .ppk v3, encrypted")].passphrase;
    const SshKeyParser::Limits defaults;
    QTest::newRow(".ppk asking for 4 GiB")
        << withPuttyField(ppk, QStringLiteral("Argon2-Memory"), QStringLiteral("4194304")) << pass << defaults
        << "Exception: Unsupported key file: Argon2 memory of 4194304 KiB";
    QTest::newRow(".ppk asking for a million passes")
        << withPuttyField(ppk, QStringLiteral("Argon2-Passes"), QStringLiteral("1000000")) << pass << defaults
        << "Exception: Unsupported key file: 1000000 Argon2 passes";
    QTest::newRow(".ppk asking for 1000 lanes")
        << withPuttyField(ppk, QStringLiteral("Argon2-Parallelism"), QStringLiteral("1000")) << pass
        << defaults << "Exception: Unsupported key file: Argon2 parallelism 1000";
    SshKeyParser::Limits tight;
    tight.pbkdf2Iterations = 100;
    tight.argon2.memoryKiB = 1024;
    QTest::newRow(".ppk above a lower memory limit")
        << ppk << pass << tight << "Exception: Unsupported key file: Argon2 memory of 8192 KiB";
    QTest::newRow("encrypted PKCS#8 above the iteration limit")
        << m_foreign[QStringLiteral("RSA, encrypted PKCS#8 from openssl")].text << pass << tight
        << "Exception: Unsupported key file: 2048 KDF rounds";
    // puttygen picks the number of passes by timing this machine: one more than it picked.
    const int passes = puttyField(ppk, QStringLiteral("Argon2-Passes")).toInt();
    QTest::newRow("a changed Argon2 cost is a wrong key")
        << withPuttyField(ppk, QStringLiteral("Argon2-Passes"), QString::number(passes + 1)) << pass
        << defaults << "Exception: Invalid passphrase";
}

void SshKeyParsingTest::keyDerivationCostsAreBounded()
{
    QFETCH(QString, text);
    QFETCH(QString, passphrase);
    QFETCH(SshKeyParser::Limits, limits);
    QFETCH(QString, failure);
    try {
        SshKeyParser::parse(text, passphrase, limits);
        QFAIL("parsed");
    } catch (const AppError& error) {
        QCOMPARE(error.text(), failure);
    }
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
    const QStringList p256{QStringLiteral("ecdsa-sha2-nistp256")};
    QTest::newRow("EC PEM") << m_text[QStringLiteral("ecdsaPem")] << none << p256 << QString();
    QTest::newRow("EC PEM ignores a passphrase")
        << m_text[QStringLiteral("ecdsaPem")] << pass("unused") << p256 << QString();
    QTest::newRow("PKCS#8") << m_text[QStringLiteral("rsaPkcs8")] << none << rsa << QString();
    QTest::newRow("PKCS#8 ignores a passphrase")
        << m_text[QStringLiteral("rsaPkcs8")] << pass("unused") << rsa << QString();
    QTest::newRow("unknown label")
        << QStringLiteral("-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----") << none
        << QStringList() << fails("Unsupported key type: DSA PRIVATE KEY");
    QTest::newRow("PKCS#8 with an X25519 key")
        << m_text[QStringLiteral("x25519")] << none << QStringList() << fails("Unsupported key type: X25519");
    QTest::newRow("PKCS#8 with an EC key on secp256k1")
        << m_text[QStringLiteral("secp256k1")] << none << QStringList()
        << fails("Unsupported key type: EC secp256k1");

    // Encrypted PEM and PKCS#8 keys, and PuTTY files: missing and wrong passphrases.
    auto foreign = [&](const char* row) { return m_foreign[QString::fromLatin1(row)].text; };
    const char* ecPemLocked = "ECDSA P-384, ssh-keygen -m PEM, encrypted";
    QVERIFY(foreign(ecPemLocked).contains(QLatin1String("DEK-Info:")));
    QTest::newRow("EC PEM encrypted, no passphrase")
        << foreign(ecPemLocked) << none << QStringList() << fails("passphrase is required for encrypted key");
    QTest::newRow("EC PEM encrypted, wrong passphrase")
        << foreign(ecPemLocked) << pass("wrong") << QStringList() << fails("Failed to decode private key");
    for (const char* row :
         {"Ed25519, encrypted PKCS#8 from openssl", "RSA, ssh-keygen -m PKCS8, encrypted"}) {
        QVERIFY(foreign(row).startsWith(QLatin1String("-----BEGIN ENCRYPTED PRIVATE KEY-----")));
        QTest::newRow(qPrintable(QString::fromLatin1(row) + QStringLiteral(", no passphrase")))
            << foreign(row) << none << QStringList() << fails("passphrase is required for encrypted key");
        QTest::newRow(qPrintable(QString::fromLatin1(row) + QStringLiteral(", empty passphrase")))
            << foreign(row) << pass("") << QStringList() << fails("passphrase is required for encrypted key");
        QTest::newRow(qPrintable(QString::fromLatin1(row) + QStringLiteral(", wrong passphrase")))
            << foreign(row) << pass("wrong") << QStringList() << fails("Invalid passphrase");
    }
    for (const char* row : {"ECDSA P-256, .ppk v2, encrypted", "ECDSA P-256, .ppk v3, encrypted"}) {
        const QString text = foreign(row);
        const QString name = QString::fromLatin1(row);
        QTest::newRow(qPrintable(name + QStringLiteral(", no passphrase")))
            << text << none << QStringList() << fails("Private key is encrypted");
        QTest::newRow(qPrintable(name + QStringLiteral(", wrong passphrase")))
            << text << pass("wrong") << QStringList() << fails("Invalid passphrase");
        // The MAC covers the comment too: a changed one reads as a wrong passphrase.
        QTest::newRow(qPrintable(name + QStringLiteral(", comment changed")))
            << withPuttyField(text, QStringLiteral("Comment"), QStringLiteral("edited")) << pass("tool pass")
            << QStringList() << fails("Invalid passphrase");
        QTest::newRow(qPrintable(name + QStringLiteral(", private data damaged")))
            << withPuttyPrivateByteFlipped(text) << pass("tool pass") << QStringList()
            << fails("Invalid passphrase");
    }
    for (const char* row : {"RSA, .ppk v2", "RSA, .ppk v3"}) {
        const QString text = foreign(row);
        const QString name = QString::fromLatin1(row);
        QTest::newRow(qPrintable(name + QStringLiteral(", with a passphrase")))
            << text << pass("surplus") << QStringList()
            << fails("Passphrase is not required for unencrypted keys");
        QTest::newRow(qPrintable(name + QStringLiteral(", comment changed")))
            << withPuttyField(text, QStringLiteral("Comment"), QStringLiteral("edited")) << none
            << QStringList() << fails("Invalid private key");
        QTest::newRow(qPrintable(name + QStringLiteral(", private data damaged")))
            << withPuttyPrivateByteFlipped(text) << none << QStringList() << fails("Invalid private key");
        QTest::newRow(qPrintable(name + QStringLiteral(", cut short")))
            << text.section(QLatin1Char('\n'), 0, 5) << none << QStringList() << fails("Invalid private key");
        QTest::newRow(qPrintable(name + QStringLiteral(", MAC line missing")))
            << text.section(QLatin1Char('\n'), 0, -3) << none << QStringList()
            << fails("Invalid private key");
    }
    QTest::newRow(".ppk with another key type")
        << QString(foreign("RSA, .ppk v3")).replace(QLatin1String(": ssh-rsa"), QLatin1String(": ssh-dss"))
        << none << QStringList() << fails("Unsupported key type: ssh-dss");
    QTest::newRow(".ppk version 1")
        << QString(foreign("RSA, .ppk v3")).replace(QLatin1String("File-3:"), QLatin1String("File-1:"))
        << none << QStringList() << fails("Unsupported key file: PuTTY key file version 1");
    QTest::newRow(".ppk with another cipher")
        << withPuttyField(foreign("RSA, .ppk v2, encrypted"), QStringLiteral("Encryption"),
                          QStringLiteral("3des"))
        << pass("tool pass") << QStringList() << fails("Unsupported key file: encryption 3des");
    QTest::newRow(".ppk with another key derivation")
        << withPuttyField(foreign("RSA, .ppk v3, encrypted"), QStringLiteral("Key-Derivation"),
                          QStringLiteral("scrypt"))
        << pass("tool pass") << QStringList() << fails("Unsupported key file: key derivation scrypt");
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
    QTest::newRow("EC PEM body cut short") << truncatedBody(m_text[QStringLiteral("ecdsaPem")]) << none
                                           << QStringList() << fails("Failed to decode private key");
    QTest::newRow("EC PEM holding an RSA key")
        << QString(rsaPem).replace(QLatin1String("RSA PRIVATE"), QLatin1String("EC PRIVATE")) << none
        << QStringList() << fails("Failed to decode private key");
    QTest::newRow("PKCS#8 body cut short") << truncatedBody(m_text[QStringLiteral("rsaPkcs8")]) << none
                                           << QStringList() << fails("Failed to decode private key");
    QTest::newRow("PKCS#8 body not Base64")
        << QStringLiteral("-----BEGIN PRIVATE KEY-----\n!!!\n-----END PRIVATE KEY-----") << none
        << QStringList() << fails("Failed to decode private key");
    QTest::newRow("encrypted PKCS#8 body cut short")
        << truncatedBody(m_foreign[QStringLiteral("RSA, encrypted PKCS#8 from openssl")].text)
        << pass("tool pass") << QStringList() << fails("Failed to decode private key");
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
