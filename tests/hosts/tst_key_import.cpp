// Key text handling shared by both key forms: the type shown for real ssh-keygen output, the title taken
// from a file name, and the refusals of the key file reader.

#include "core/AppError.h"
#include "editors/KeyImport.h"
#include "support/AwaitTask.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::awaitTask;

class KeyImportTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QHash<QString, QString> m_keys; // fixture name -> file text

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes a key with ssh-keygen and keeps the private and public texts.
    void generate(const QString& name, const QStringList& options, const QString& passphrase = QString())
    {
        QProcess keygen;
        QStringList args{QStringLiteral("-q"),
                         QStringLiteral("-N"),
                         passphrase,
                         QStringLiteral("-C"),
                         QStringLiteral("fixture@orvelle"),
                         QStringLiteral("-f"),
                         path(name)};
        keygen.start(QStringLiteral("ssh-keygen"), options + args);
        QVERIFY2(keygen.waitForFinished(60000), "ssh-keygen did not finish");
        QCOMPARE(keygen.exitCode(), 0);
        for (const QString& file : {name, name + QStringLiteral(".pub")}) {
            QFile f(path(file));
            QVERIFY(f.open(QIODevice::ReadOnly));
            m_keys.insert(file, QString::fromUtf8(f.readAll()));
        }
    }

    // Runs openssl or puttygen to write `name`, and keeps its text.
    void convert(const QString& name, const QString& program, const QStringList& args)
    {
        QProcess tool;
        tool.start(program, args);
        QVERIFY2(tool.waitForFinished(60000), qPrintable(program + QStringLiteral(" did not finish")));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_keys.insert(name, QString::fromUtf8(f.readAll()));
    }

    static void writeFile(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    static QString failureText(const QString& file)
    {
        try {
            KeyImport::readKeyFile(file);
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return QStringLiteral("<read>");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
            QFAIL("ssh-keygen is required (Debian: openssh-client)");
        const QString rsa = QStringLiteral("-t"), bits = QStringLiteral("-b");
        generate(QStringLiteral("rsa_pem"), {rsa, QStringLiteral("rsa"), bits, QStringLiteral("2048"),
                                             QStringLiteral("-m"), QStringLiteral("PEM")});
        generate(QStringLiteral("ecdsa_pem"), {rsa, QStringLiteral("ecdsa"), bits, QStringLiteral("256"),
                                               QStringLiteral("-m"), QStringLiteral("PEM")});
        generate(QStringLiteral("id_rsa"), {rsa, QStringLiteral("rsa"), bits, QStringLiteral("2048")});
        generate(QStringLiteral("id_ed25519"), {rsa, QStringLiteral("ed25519")});
        generate(QStringLiteral("id_ecdsa"), {rsa, QStringLiteral("ecdsa"), bits, QStringLiteral("384")});
        generate(QStringLiteral("rsa_locked"), {rsa, QStringLiteral("rsa"), bits, QStringLiteral("2048")},
                 QStringLiteral("secret"));
        generate(QStringLiteral("ecdsa_locked"), {rsa, QStringLiteral("ecdsa")}, QStringLiteral("secret"));

        // PKCS#8 from openssl, and PuTTY files made from the OpenSSH keys above.
        const QString openssl = QStringLiteral("openssl"), puttygen = QStringLiteral("puttygen");
        const QString genpkey = QStringLiteral("genpkey"), algorithm = QStringLiteral("-algorithm"),
                      out = QStringLiteral("-out");
        convert(QStringLiteral("pkcs8_rsa"), openssl,
                {genpkey, algorithm, QStringLiteral("RSA"), out, path(QStringLiteral("pkcs8_rsa"))});
        convert(QStringLiteral("pkcs8_ed25519"), openssl,
                {genpkey, algorithm, QStringLiteral("ED25519"), out, path(QStringLiteral("pkcs8_ed25519"))});
        convert(QStringLiteral("pkcs8_ecdsa"), openssl,
                {genpkey, algorithm, QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:P-384"), out, path(QStringLiteral("pkcs8_ecdsa"))});
        convert(QStringLiteral("pkcs8_locked"), openssl,
                {QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-v2"),
                 QStringLiteral("aes-256-cbc"), QStringLiteral("-passout"), QStringLiteral("pass:secret"),
                 QStringLiteral("-in"), path(QStringLiteral("pkcs8_rsa")), out,
                 path(QStringLiteral("pkcs8_locked"))});
        writeFile(path(QStringLiteral("passphrase")), "secret\n");
        const QString output = QStringLiteral("-o"), comment = QStringLiteral("-C"),
                      ppkParam = QStringLiteral("--ppk-param");
        const QStringList privateOut{QStringLiteral("-O"), QStringLiteral("private")};
        convert(QStringLiteral("ed25519.ppk"), puttygen,
                QStringList{path(QStringLiteral("id_ed25519"))} + privateOut +
                    QStringList{ppkParam, QStringLiteral("version=2"), comment, QStringLiteral("putty ed"),
                                output, path(QStringLiteral("ed25519.ppk"))});
        convert(QStringLiteral("rsa_locked.ppk"), puttygen,
                QStringList{path(QStringLiteral("id_rsa"))} + privateOut +
                    QStringList{comment, QStringLiteral("putty rsa"), QStringLiteral("--new-passphrase"),
                                path(QStringLiteral("passphrase")), output,
                                path(QStringLiteral("rsa_locked.ppk"))});
        convert(QStringLiteral("ecdsa.ppk"), puttygen,
                QStringList{path(QStringLiteral("id_ecdsa"))} + privateOut +
                    QStringList{output, path(QStringLiteral("ecdsa.ppk"))});
    }

    // PEM keys by their begin marker; OpenSSH keys by the type inside them, also when encrypted (their
    // Base64 body never spells the type's name); public keys and other text are not private keys.
    void detectsTheTypeOfRealKeys_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rsa PEM") << "rsa_pem"
                                 << "RSA";
        QTest::newRow("ecdsa PEM") << "ecdsa_pem"
                                   << "ECDSA";
        QTest::newRow("rsa OpenSSH") << "id_rsa"
                                     << "RSA";
        QTest::newRow("ed25519 OpenSSH") << "id_ed25519"
                                         << "Ed25519";
        QTest::newRow("ecdsa OpenSSH") << "id_ecdsa"
                                       << "ECDSA";
        QTest::newRow("rsa OpenSSH with passphrase") << "rsa_locked"
                                                     << "RSA";
        QTest::newRow("ecdsa OpenSSH with passphrase") << "ecdsa_locked"
                                                       << "ECDSA";
        QTest::newRow("rsa PKCS#8") << "pkcs8_rsa"
                                    << "RSA";
        QTest::newRow("ed25519 PKCS#8") << "pkcs8_ed25519"
                                        << "Ed25519";
        QTest::newRow("ecdsa PKCS#8") << "pkcs8_ecdsa"
                                      << "ECDSA";
        QTest::newRow("ed25519 .ppk v2") << "ed25519.ppk"
                                         << "Ed25519";
        QTest::newRow("rsa .ppk v3 with passphrase") << "rsa_locked.ppk"
                                                     << "RSA";
        QTest::newRow("ecdsa .ppk v3") << "ecdsa.ppk"
                                       << "ECDSA";
        QTest::newRow("ed25519 public key") << "id_ed25519.pub"
                                            << "Not Supported";
        QTest::newRow("rsa public key") << "id_rsa.pub"
                                        << "Not Supported";
    }

    void detectsTheTypeOfRealKeys()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, expected);
        const QString text = m_keys.value(fixture);
        QVERIFY(!text.isEmpty());
        QCOMPARE(KeyImport::detectKeyType(text), expected);
        // Windows line ends, and blank lines around a pasted key, change nothing.
        QString crlf = text;
        crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        QCOMPARE(KeyImport::detectKeyType(crlf), expected);
        QCOMPARE(KeyImport::detectKeyType(QStringLiteral("\n\n") + text + QStringLiteral("\n\n")), expected);
    }

    void detectsTextThatIsNoKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // null: no badge
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("blank lines") << " \n\t\r\n " << QString();
        QTest::newRow("garbage") << "hello world"
                                 << "Not Supported";
        QTest::newRow("PKCS#8 private key cut short")
            << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----"
            << "Not Supported";
        // The type of an encrypted PKCS#8 key is inside the encryption: no badge.
        QTest::newRow("encrypted PKCS#8 private key")
            << "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIE\n-----END ENCRYPTED PRIVATE KEY-----"
            << QString();
        QTest::newRow(".ppk with a DSA key") << "PuTTY-User-Key-File-3: ssh-dss\nEncryption: none"
                                             << "Not Supported";
        QTest::newRow(".ppk of version 1") << "PuTTY-User-Key-File-1: ssh-rsa\nEncryption: none"
                                           << "Not Supported";
        QTest::newRow("marker in lower case") << "-----begin rsa private key-----"
                                              << "Not Supported";
        // An OpenSSH block too damaged to read: the names written around it, else Ed25519.
        QTest::newRow("damaged OpenSSH block")
            << "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!\n-----END OPENSSH PRIVATE KEY-----"
            << "Ed25519";
        QTest::newRow("damaged OpenSSH block named rsa")
            << "ssh-rsa\n-----BEGIN OPENSSH PRIVATE KEY-----\n!!!\n-----END OPENSSH PRIVATE KEY-----"
            << "RSA";
    }

    void detectsTextThatIsNoKey()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString detected = KeyImport::detectKeyType(text);
        QCOMPARE(detected.isNull(), expected.isNull());
        QCOMPARE(detected, expected);
    }

    // The comment a key carries in the clear: a .ppk's "Comment:" line, an unencrypted OpenSSH key's own
    // (stored after the key's fields, which differ by type); PEM keys and encrypted OpenSSH keys have none.
    void readsTheCommentAKeyCarries_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("comment");
        QTest::newRow("rsa OpenSSH") << "id_rsa"
                                     << "fixture@orvelle";
        QTest::newRow("ed25519 OpenSSH") << "id_ed25519"
                                         << "fixture@orvelle";
        QTest::newRow("ecdsa OpenSSH") << "id_ecdsa"
                                       << "fixture@orvelle";
        QTest::newRow("ed25519 .ppk") << "ed25519.ppk"
                                      << "putty ed";
        QTest::newRow("rsa .ppk with passphrase") << "rsa_locked.ppk"
                                                  << "putty rsa";
        QTest::newRow("ecdsa .ppk keeps the OpenSSH comment") << "ecdsa.ppk"
                                                              << "fixture@orvelle";
        QTest::newRow("OpenSSH with passphrase") << "rsa_locked"
                                                 << "";
        QTest::newRow("rsa PEM") << "rsa_pem"
                                 << "";
        QTest::newRow("PKCS#8") << "pkcs8_ed25519"
                                << "";
    }

    void readsTheCommentAKeyCarries()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, comment);
        const QString text = m_keys.value(fixture);
        QVERIFY(!text.isEmpty());
        QCOMPARE(KeyImport::keyComment(text), comment);
        QString crlf = text;
        QCOMPARE(KeyImport::keyComment(crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"))), comment);
        // A key still being typed has no comment yet: it may be cut within it.
        const qsizetype end =
            text.indexOf(QLatin1String(text.startsWith(QLatin1String("PuTTY")) ? "Private-MAC" : "-----END"));
        QVERIFY(end > 0);
        QCOMPARE(KeyImport::keyComment(text.left(end)), QString());
    }

    // A paste cut off after its first lines still shows the key's type: the public part comes first.
    void detectsACutOffPaste()
    {
        const QStringList lines = m_keys.value(QStringLiteral("id_rsa")).split(QLatin1Char('\n'));
        QCOMPARE(KeyImport::detectKeyType(lines.mid(0, 4).join(QLatin1Char('\n'))), QStringLiteral("RSA"));
    }

    void titleFromFileName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("pub") << "/keys/id_rsa.pub"
                             << "id_rsa";
        QTest::newRow("key") << "id_ecdsa.key"
                             << "id_ecdsa";
        QTest::newRow("pem") << "deploy.pem"
                             << "deploy";
        QTest::newRow("upper-case extension kept") << "server.KEY"
                                                   << "server.KEY";
        QTest::newRow("no extension") << "id_ed25519"
                                      << "id_ed25519";
        QTest::newRow("only the last extension") << "backup.pem.pub"
                                                 << "backup.pem";
        QTest::newRow("extension not at the end") << "id_rsa.pub.old"
                                                  << "id_rsa.pub.old";
    }

    void titleFromFileName()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QCOMPARE(KeyImport::titleFromFileName(file), title);
    }

    void readsKeyFilesAndRefusesOthers()
    {
        // A real key comes back exactly as written; so does a file of exactly 1 MiB.
        QCOMPARE(awaitTask(KeyImport::readKeyFileInBackground(path(QStringLiteral("id_ed25519")))),
                 m_keys.value(QStringLiteral("id_ed25519")));
        writeFile(path(QStringLiteral("limit")), QByteArray(KeyImport::maxKeyFileBytes, 'a'));
        QCOMPARE(KeyImport::readKeyFile(path(QStringLiteral("limit"))).size(),
                 qsizetype(KeyImport::maxKeyFileBytes));

        writeFile(path(QStringLiteral("big.pem")), QByteArray(KeyImport::maxKeyFileBytes + 1, 'a'));
        QCOMPARE(
            failureText(path(QStringLiteral("big.pem"))),
            QStringLiteral("Exception: big.pem is larger than 1 MiB; a private key file is much smaller"));
        // An endless file is refused after the limit, not read to its end.
        QCOMPARE(failureText(QStringLiteral("/dev/zero")),
                 QStringLiteral("Exception: zero is larger than 1 MiB; a private key file is much smaller"));

        writeFile(path(QStringLiteral("binary.key")), QByteArray("-----BEGIN \xff\xfe", 13));
        QCOMPARE(failureText(path(QStringLiteral("binary.key"))),
                 QStringLiteral("FormatException: binary.key is not UTF-8 text"));
        QVERIFY(failureText(path(QStringLiteral("missing")))
                    .startsWith(QStringLiteral("Exception: Cannot open missing: ")));
        QCOMPARE(
            failureText(m_dir.path()),
            QStringLiteral("Exception: %1 is a folder, not a file").arg(QFileInfo(m_dir.path()).fileName()));

        // The failure reaches the awaiting caller.
        QVERIFY_THROWS_EXCEPTION(
            AppError, awaitTask(KeyImport::readKeyFileInBackground(path(QStringLiteral("big.pem")))));
    }
};

QTEST_GUILESS_MAIN(KeyImportTest)
#include "tst_key_import.moc"
