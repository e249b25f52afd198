// The Keys screen and the key editor, driven through their controllers against the real vault service
// on a temporary documents directory. Sheets and dialogs are answered through their models.

#include "app/ScreensFixture.h"
#include "app/Theme.h"
#include "keys/AddKeySheet.h"
#include "keys/KeysPage.h"
#include "keys/PublicKeyOfRecord.h"
#include "support/JsonCompare.h"
#include "terminal/PublicKeyText.h"
#include "terminal/SshKeyGenerator.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(Json)

using TestSupport::awaitTask;

namespace {
constexpr qint64 now = TestSupport::ScreensFixture::now;
const QString ecPem =
    QStringLiteral("-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIB\n-----END EC PRIVATE KEY-----");
// Throwaway keys: `puttygen -t ed25519 -C deploy@build -o key.ppk` and `openssl genpkey -algorithm ED25519`.
const QString puttyKey =
    QStringLiteral("PuTTY-User-Key-File-3: ssh-ed25519\n"
                   "Encryption: none\n"
                   "Comment: deploy@build\n"
                   "Public-Lines: 2\n"
                   "AAAAC3NzaC1lZDI1NTE5AAAAIGplhCpx1hKHL9ke2ERPvG2Mf8dh5Zr6VW76eCin\n"
                   "nbj3\n"
                   "Private-Lines: 1\n"
                   "AAAAIBoWhkjbRWWDjWl4cHLRveHH6OBWWllIRrvos/vFNl0J\n"
                   "Private-MAC: bd60523e597383802cf154545e161cc304cb98294da70f4500335f28e0e3d5c4");
const QString pkcs8Key = QStringLiteral("-----BEGIN PRIVATE KEY-----\n"
                                        "MC4CAQAwBQYDK2VwBCIEIOKV6FPJR4nslDhzm5c+mw4DCJGNfDz2nMeXtbXP3H9Z\n"
                                        "-----END PRIVATE KEY-----");
// `openssl genpkey -algorithm ED25519 | openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret`
const QString encryptedPkcs8Key =
    QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
                   "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAh5nr8bj/lNKQICCAAw\n"
                   "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEHtTBogAp/lVDVp6PnBEi+0EQKFN\n"
                   "UywV7UdM4CkhYJiKElQsxBc9lq5rP/fhLYJAC6bvWEtAOhrn5OkJksCN4fwBdbSH\n"
                   "LYw24u1Htkw3NqVNjTM=\n"
                   "-----END ENCRYPTED PRIVATE KEY-----");
} // namespace

struct KeyEditor
{
    QCoro::Task<QVariant> closed;
    std::unique_ptr<AddKeySheet> sheet;
    AddKeySheet* operator->() const { return sheet.get(); }
};

class KeysScreensTest : public QObject
{
    Q_OBJECT

    TestSupport::ScreensFixture m_fixture;

    static VaultService& vault() { return VaultService::instance(); }
    static QString noticeText() { return Notices::instance().last().text; }
    static QColor noticeColor() { return Notices::instance().last().color; }

    static KeyEditor openEditor()
    {
        KeyEditor editor{Sheets::instance().open(AddKeySheet::pageUrl()), std::make_unique<AddKeySheet>()};
        editor->initState();
        return editor;
    }
    static QString storeKey(const char* title)
    {
        return awaitTask(
            vault().addSshKey(Json{{"title", title}, {"keyType", "RSA"}, {"privateKey", "secret"}}));
    }

private Q_SLOTS:
    void init() { m_fixture.init(); }
    void cleanup() { m_fixture.cleanup(); }

    // --- key editor ---

    void saveChecksRunInOrder_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("hasPassphrase");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing typed") << ""
                                       << "" << true << "Please enter a title for the SSH key";
        QTest::newRow("blank title") << " \t" << ecPem << false << "Please enter a title for the SSH key";
        QTest::newRow("blank key") << "Laptop"
                                   << "\n  \n"
                                   << true << "Please enter the private key";
        QTest::newRow("ticked, empty passphrase")
            << "Laptop" << ecPem << true << "Please enter the passphrase";
    }

    void saveChecksRunInOrder()
    {
        QFETCH(QString, title);
        QFETCH(QString, key);
        QFETCH(bool, hasPassphrase);
        QFETCH(QString, message);
        KeyEditor editor = openEditor();
        editor->setTitle(title);
        editor->setPrivateKey(key);
        editor->setHasPassphrase(hasPassphrase);
        awaitTask(editor->_saveKey());
        QCOMPARE(noticeText(), message);
        QCOMPARE(noticeColor(), Palette::red);
        QVERIFY(vault().getSshKeys().empty());
        QCOMPARE(Sheets::instance().count(), 1);
        QCOMPARE(editor->title(), title); // fields stay as typed
    }

    // The record, fields in order: trimmed title and key text (type detected before trimming), the
    // passphrase as typed only while the box is ticked.
    void storedKeyRecord_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<Json>("expected");
        const std::string key = ecPem.toStdString();
        QTest::newRow("with passphrase")
            << true << Json{{"title", "Laptop"}, {"keyType", "ECDSA"}, {"privateKey", key},
                            {"createdAt", now},  {"updatedAt", now},   {"passphrase", "  "}};
        QTest::newRow("passphrase typed, box unticked") << false
                                                        << Json{{"title", "Laptop"},
                                                                {"keyType", "ECDSA"},
                                                                {"privateKey", key},
                                                                {"createdAt", now},
                                                                {"updatedAt", now}};
    }

    void storedKeyRecord()
    {
        QFETCH(bool, ticked);
        QFETCH(Json, expected);
        KeyEditor editor = openEditor();
        editor->setTitle(QStringLiteral(" Laptop "));
        editor->setPrivateKey(QStringLiteral("\n\n") + ecPem + QStringLiteral("\n\n"));
        QCOMPARE(editor->detectedKeyType(), QStringLiteral("ECDSA"));
        editor->setHasPassphrase(true);
        editor->setPassphrase(QStringLiteral("  ")); // blanks pass
        editor->setHasPassphrase(ticked);
        awaitTask(editor->_saveKey());
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
        Json stored = vault().getSshKeys().at(0);
        QVERIFY(stored.at("id").is_string());
        stored.erase("id");
        QCOMPARE_JSON(stored, expected);
        QCOMPARE(awaitTask(std::move(editor.closed)), QVariant(true));
        QCOMPARE(noticeText(), QStringLiteral("SSH key added successfully!"));
        QCOMPARE(noticeColor(), Palette::green);
    }

    void sameKeyTwiceGetsTwoIdsAndUnknownTypeIsStored()
    {
        for (int i = 0; i < 2; ++i) {
            KeyEditor editor = openEditor();
            editor->setTitle(QStringLiteral("Same"));
            editor->setPrivateKey(QStringLiteral("whatever"));
            awaitTask(editor->_saveKey());
        }
        const Json& keys = vault().getSshKeys();
        QCOMPARE(keys.size(), size_t(2));
        QVERIFY(keys.at(0).at("id") != keys.at(1).at("id"));
        QCOMPARE_JSON(keys.at(1).at("keyType"), "Not Supported");
    }

    void failedStoreKeepsTheSheetOpen()
    {
        KeyEditor editor = openEditor();
        editor->setTitle(QStringLiteral("Laptop"));
        editor->setPrivateKey(ecPem);
        vault().lockVault();
        awaitTask(editor->_saveKey());
        QCOMPARE(noticeText(), QStringLiteral("Failed to save key: Exception: Vault is locked"));
        QCOMPARE(Sheets::instance().count(), 1);
        QVERIFY(!editor->saving());
        QCOMPARE(editor->privateKey(), ecPem);
    }

    void secondPressDoesNotSaveTwice()
    {
        KeyEditor editor = openEditor();
        editor->setTitle(QStringLiteral("Laptop"));
        editor->setPrivateKey(ecPem);
        auto first = editor->_saveKey();
        QVERIFY(editor->saving());
        auto second = editor->_saveKey();
        awaitTask(std::move(second));
        awaitTask(std::move(first));
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
    }

    // The title comes from the file only while it is empty; "My First Key" is a title like any other here.
    void keyFileImportTitleRules()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("id_ecdsa.key"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ecPem.toUtf8());
        f.close();

        KeyEditor editor = openEditor();
        awaitTask(editor->_importKeyFile(file));
        QCOMPARE(editor->title(), QStringLiteral("id_ecdsa"));
        QCOMPARE(editor->privateKey(), ecPem);
        QCOMPARE(editor->detectedKeyType(), QStringLiteral("ECDSA"));

        editor->setTitle(QStringLiteral("My First Key"));
        editor->setPrivateKey(QString());
        QVERIFY(editor->detectedKeyType().isNull()); // cleared text, no badge
        awaitTask(editor->_importKeyFile(file));
        QCOMPARE(editor->title(), QStringLiteral("My First Key"));
        QCOMPARE(editor->privateKey(), ecPem);

        QFile big(dir.filePath(QStringLiteral("huge.pem")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(2 * 1024 * 1024, 'A'));
        big.close();
        editor->setPrivateKey(QStringLiteral("kept"));
        awaitTask(editor->_importKeyFile(big.fileName()));
        QCOMPARE(noticeText(), QStringLiteral("Failed to read key file: Exception: huge.pem is larger than 1 "
                                              "MiB; a private key file is much smaller"));
        QCOMPARE(editor->privateKey(), QStringLiteral("kept"));
    }

    // A pasted key that carries a comment (a .ppk's "Comment:" line) names itself while the title is
    // empty; the text is stored as pasted, whatever its format.
    void pastedKeyTakesItsCommentAsTitle()
    {
        KeyEditor editor = openEditor();
        editor->setPrivateKey(QStringLiteral("\n") + puttyKey + QStringLiteral("\n"));
        QCOMPARE(editor->title(), QStringLiteral("deploy@build"));
        QCOMPARE(editor->detectedKeyType(), QStringLiteral("Ed25519"));
        awaitTask(editor->_saveKey());
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
        const Json stored = vault().getSshKeys().front();
        QCOMPARE(stored.value("title", ""), std::string("deploy@build"));
        QCOMPARE(stored.value("keyType", ""), std::string("Ed25519"));
        QCOMPARE(stored.value("privateKey", ""), puttyKey.toStdString());

        KeyEditor typed = openEditor();
        typed->setTitle(QStringLiteral("Build server"));
        typed->setPrivateKey(puttyKey);
        QCOMPARE(typed->title(), QStringLiteral("Build server"));

        KeyEditor plain = openEditor(); // PKCS#8 has no comment: the title stays empty
        plain->setPrivateKey(pkcs8Key);
        QCOMPARE(plain->title(), QString());
        QCOMPARE(plain->detectedKeyType(), QStringLiteral("Ed25519"));
    }

    // An encrypted PKCS#8 key hides its type: no badge while editing; the save learns the type with the
    // passphrase, and a passphrase that does not open the key stores it of unknown type.
    void encryptedPkcs8KeyTypeComesWithItsPassphrase_data()
    {
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("keyType");
        QTest::newRow("right passphrase") << "secret"
                                          << "Ed25519";
        QTest::newRow("wrong passphrase") << "guess"
                                          << "Unknown";
    }

    void encryptedPkcs8KeyTypeComesWithItsPassphrase()
    {
        QFETCH(QString, passphrase);
        QFETCH(QString, keyType);
        KeyEditor editor = openEditor();
        editor->setTitle(QStringLiteral("Locked"));
        editor->setPrivateKey(encryptedPkcs8Key);
        QVERIFY(editor->detectedKeyType().isNull());
        editor->setHasPassphrase(true);
        editor->setPassphrase(passphrase);
        awaitTask(editor->_saveKey());
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
        QCOMPARE(vault().getSshKeys().front().value("keyType", ""), keyType.toStdString());
    }

    // --- Keys screen ---

    void deleteAfterConfirmation()
    {
        const QString used = storeKey("Used");
        storeKey("Other");
        awaitTask(vault().addHost(Json{{"id", "h1"},
                                       {"name", "Box"},
                                       {"hostname", "box"},
                                       {"authMethod", "ssh_key"},
                                       {"sshKeyId", used.toStdString()}}));
        KeysPage page;
        page.initState();
        QCOMPARE(page.keyList().size(), 2);
        QCOMPARE(page.keyList().at(0).toMap(),
                 (QVariantMap{{"id", used}, {"title", "Used"}, {"keyType", "RSA"}}));

        auto cancelled = page._deleteKey(used);
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Delete SSH Key?"));
        QCOMPARE(
            Dialogs::instance().confirmOptions().lines.constFirst().text,
            QStringLiteral("Are you sure you want to delete this SSH key? This action cannot be undone."));
        QVERIFY(Dialogs::instance().confirmDestructive());
        Dialogs::instance().answer(false);
        awaitTask(std::move(cancelled));
        QCOMPARE(vault().getSshKeys().size(), size_t(2));
        QVERIFY(noticeText().isEmpty());

        auto confirmed = page._deleteKey(used);
        Dialogs::instance().answer(true);
        awaitTask(std::move(confirmed));
        QCOMPARE(page.keyList().size(), 1);
        QCOMPARE(noticeText(), QStringLiteral("SSH key deleted successfully"));
        QCOMPARE(noticeColor(), Palette::green);
        QCOMPARE_JSON(vault().getHosts().at(0).at("sshKeyId"),
                      used.toStdString()); // the host keeps its key id
        QCOMPARE_JSON(vault().document()->at("deletedIds").at("sshKeys"), Json::array({used.toStdString()}));
    }

    void failedDeleteShowsTheErrorAndKeepsTheList()
    {
        const QString id = storeKey("Only");
        KeysPage page;
        page.initState();
        vault().lockVault();
        auto deleting = page._deleteKey(id);
        Dialogs::instance().answer(true);
        awaitTask(std::move(deleting));
        QCOMPARE(noticeText(), QStringLiteral("Failed to delete key: Exception: Vault is locked"));
        QCOMPARE(noticeColor(), Palette::red);
        QCOMPARE(page.keyList().size(), 1); // not reloaded

        page._loadKeys(); // locked: nothing to list
        QVERIFY(page.keyList().isEmpty());
    }

    void tileFallbacksAndReloadOnResult()
    {
        awaitTask(vault().addSshKey(Json{{"privateKey", "x"}}));
        KeysPage page;
        page.initState();
        QCOMPARE(page.keyList().at(0).toMap().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Untitled Key"));
        QCOMPARE(page.keyList().at(0).toMap().value(QStringLiteral("keyType")).toString(),
                 QStringLiteral("Unknown"));

        auto dismissed = page._addKey();
        QCOMPARE(Sheets::instance().topPage(), AddKeySheet::pageUrl());
        storeKey("Meanwhile");
        Sheets::instance().close();
        awaitTask(std::move(dismissed));
        QCOMPARE(page.keyList().size(), 1);

        auto added = page._addKey();
        Sheets::instance().close(true);
        awaitTask(std::move(added));
        QCOMPARE(page.keyList().size(), 2);
    }

    // --- generated keys and public keys ---

    void generateStoresTheKeyAndShowsItsPublicKey()
    {
        KeyEditor editor = openEditor();
        editor->setGenerateMode(true);
        awaitTask(editor->_generateKey());
        QCOMPARE(noticeText(), QStringLiteral("Please enter a title for the SSH key")); // no key text needed

        editor->setTitle(QStringLiteral(" Laptop "));
        editor->setComment(QStringLiteral("me@laptop"));
        editor->setGenerateType(2);
        editor->setHasPassphrase(true);
        editor->setPassphrase(QStringLiteral("secret words"));
        awaitTask(editor->_generateKey());
        QCOMPARE(noticeText(), QStringLiteral("SSH key generated and added"));
        QCOMPARE(noticeColor(), Palette::green);
        QCOMPARE(Sheets::instance().count(), 1); // open, showing the public key

        QCOMPARE(vault().getSshKeys().size(), size_t(1));
        const Json& key = vault().getSshKeys().at(0);
        QCOMPARE_JSON(key.at("title"), "Laptop");
        QCOMPARE_JSON(key.at("keyType"), "ECDSA");
        QCOMPARE_JSON(key.at("passphrase"), "secret words");
        const QString privateKey = QString::fromStdString(key.at("privateKey").get<std::string>());
        QVERIFY(privateKey.startsWith(QLatin1String("-----BEGIN OPENSSH PRIVATE KEY-----")));
        QVERIFY(editor->publicKey().startsWith(QLatin1String("ecdsa-sha2-nistp256 ")));
        QCOMPARE(editor->publicKey(),
                 PublicKeyText::fromPrivateKey(privateKey, QStringLiteral("secret words"), QString()));

        editor->copyPublicKey();
        QCOMPARE(QGuiApplication::clipboard()->text(), editor->publicKey());
        awaitTask(editor->_generateKey()); // one key per sheet
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
    }

    // A key whose passphrase is not stored asks for it; once read, its public key is not asked for again.
    void encryptedKeyAsksItsPassphraseOnce()
    {
        PublicKeyOfRecord::resetForTesting();
        const auto generated = SshKeyGenerator::generate(SshKeyGenerator::KeyType::Ed25519,
                                                         QStringLiteral("c"), QStringLiteral("right one"));
        const QString id =
            awaitTask(vault().addSshKey(Json{{"title", "Work laptop"},
                                             {"keyType", "Ed25519"},
                                             {"privateKey", generated.privateKey.toStdString()}}));
        KeysPage page;
        page.initState();

        auto wrong = page._copyPublicKey(id);
        QTRY_VERIFY(Dialogs::instance().confirmOpen());
        QVERIFY(!Dialogs::instance().confirmInputEcho());
        Dialogs::instance().setInputText(QStringLiteral("wrong"));
        Dialogs::instance().answer(true);
        awaitTask(std::move(wrong));
        QCOMPARE(noticeText(), QStringLiteral("Failed to read public key: Exception: Invalid passphrase"));

        auto copying = page._copyPublicKey(id);
        QTRY_VERIFY(Dialogs::instance().confirmOpen());
        Dialogs::instance().setInputText(QStringLiteral("right one"));
        Dialogs::instance().answer(true);
        awaitTask(std::move(copying));
        QCOMPARE(QGuiApplication::clipboard()->text(), generated.publicKey);
        QCOMPARE(noticeText(), QStringLiteral("Public key copied"));

        QSignalSpy fileAsked(&page, &KeysPage::exportFileRequested);
        awaitTask(page._exportPublicKey(id));
        QVERIFY(!Dialogs::instance().confirmOpen());
        QCOMPARE(fileAsked.size(), 1);
        QCOMPARE(fileAsked.at(0).at(0).toString(), QStringLiteral("Work_laptop.pub"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Work_laptop.pub"));
        page._writePublicKeyFile(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), generated.publicKey + QLatin1Char('\n'));
        QCOMPARE(noticeText(), QStringLiteral("Public key saved to Work_laptop.pub"));
    }
};

QTEST_MAIN(KeysScreensTest)
#include "tst_keys_screens.moc"
