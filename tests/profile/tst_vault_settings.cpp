// The vault rows of the profile through their controllers, against the real orvelle-server: the cipher
// version and its upgrade, the master password change sheet, encrypted backups, the lock settings.

#include "app/Dialogs.h"
#include "app/LockSettings.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Sheets.h"
#include "profile/ChangePasswordSheet.h"
#include "profile/ProfilePage.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "services/VaultBackups.h"
#include "services/VaultCipher.h"
#include "services/VaultCryptoV2.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/TempDocumentsDir.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using TestSupport::awaitTask;

namespace {

// Account used only by this file, signed up and verified once in initTestCase.
const QString kEmail = QStringLiteral("vault-settings@example.org");
const QString kAccountPassword = QStringLiteral("Acc0unt!pass");
// Master password that init creates every test's vault with.
const QString kMaster = QStringLiteral("Vault#2024pass");

VaultService& vault()
{
    return VaultService::instance();
}

// Parses the vault file's JSON envelope, so tests can read its version, salt and createdAt without
// decrypting.
Json fileEnvelope(const QString& path)
{
    return JsonUtil::parse(VaultFile::readAll(path).toStdString());
}

// Answers the open question with `text` typed into its field, or cancels it when none.
void answerText(const std::optional<QString>& text)
{
    // Polls while processing events until the question is open. This lets it follow a call that
    // has just started the dialog task.
    QTRY_VERIFY(Dialogs::instance().confirmOpen());
    // The question must have a text field with echo turned off, as for a password.
    QVERIFY(Dialogs::instance().confirmHasInput());
    QVERIFY(!Dialogs::instance().confirmInputEcho());
    if (text)
        Dialogs::instance().setInputText(*text);
    // answer(true) submits the typed text. answer(false) cancels and leaves the field untouched.
    Dialogs::instance().answer(text.has_value());
}

} // namespace

class VaultSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
    // Temporary directory holding the device settings file for the whole class, so lock settings
    // written by tests stay out of the real settings.
    QTemporaryDir m_settings;

    // The cloud copy's version, and its document decrypted with `password`.
    std::pair<int, Json> cloudCopy(const QString& password)
    {
        // The result is dereferenced directly, so callers expect a cloud copy to exist on the
        // server by then.
        const Json copy = *awaitTask(SyncService::instance().downloadVault());
        // Decryption uses the copy's own salt and version with the given password. A version 2
        // upload therefore decrypts by the version 2 scheme.
        const std::string text =
            awaitTask(vault().decryptVaultData(copy["encryptedData"].get<std::string>(),
                                               copy["salt"].get<std::string>(), copy["version"], password));
        return {copy["version"].get<int>(), JsonUtil::parse(text)};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<TestSupport::CloudServer>();
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-vault-settings"));
        CloudConfig::setBaseUrlForTesting(m_server->url());
        CloudConfig::setDeviceSettingsFileForTesting(m_settings.filePath(QStringLiteral("device.ini")));
        awaitTask(SecureStore::clearAll());
        awaitTask(AuthService::instance().signup(kEmail, kAccountPassword));
        awaitTask(AuthService::instance().verifyEmail(kEmail, m_server->latestCode(kEmail)));
        // Small key-derivation parameters for version 2 vaults. cleanupTestCase restores the
        // defaults by passing nullopt.
        VaultCryptoV2::setDefaultParamsForTesting(VaultCryptoV2::KdfParams{256, 1, 1});
    }
    void cleanupTestCase()
    {
        VaultCryptoV2::setDefaultParamsForTesting(std::nullopt);
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
        CloudConfig::setBaseUrlForTesting(QUrl());
        CloudConfig::setDeviceSettingsFileForTesting(QString());
        m_server.reset();
    }
    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
        // Every test starts with a fresh version 1 vault (upgradeRewritesAndUploads expects
        // "version 1") holding the single host h1, shown on the home route.
        awaitTask(vault().createVault(kMaster));
        awaitTask(vault().addHost(Json{{"id", "h1"}, {"name", "web"}, {"createdAt", 1}}));
        QVERIFY(navigatorKey().clearAndShow(Routes::home));
    }
    void cleanup()
    {
        Sheets::resetForTesting();
        Dialogs::resetForTesting();
        Navigator::resetForTesting();
        m_docs.reset();
    }

    // Upgrade asks the master password: a wrong one changes nothing, the right one rewrites the vault
    // in version 2 (same records and creation time) and uploads it.
    void upgradeRewritesAndUploads()
    {
        ProfilePage profile;
        // initState fills the vault rows that the checks below read.
        profile.initState();
        QCOMPARE(profile.vaultEncryptionText(), QStringLiteral("Standard (version 1)"));
        QVERIFY(profile.canUpgradeEncryption());
        // The raw bytes are kept to show that a failed attempt leaves the file unchanged byte for
        // byte.
        const QByteArray before = VaultFile::readAll(m_docs->vaultFile());

        // The task is started, its dialog is answered through answerText, and only then is it
        // awaited.
        auto wrong = profile._upgradeEncryption();
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Upgrade Vault Encryption"));
        answerText(QStringLiteral("not it"));
        awaitTask(std::move(wrong));
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Incorrect password. Please try again."));
        QCOMPARE(VaultFile::readAll(m_docs->vaultFile()), before);

        // The spy is attached after the failed attempt, so a count of 1 shows that only the
        // successful upgrade emits vaultVersionChanged.
        QSignalSpy changed(&profile, &ProfilePage::vaultVersionChanged);
        auto right = profile._upgradeEncryption();
        answerText(kMaster);
        awaitTask(std::move(right));
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Vault upgraded to strong encryption"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(profile.vaultEncryptionText(), QStringLiteral("Strong (version 2)"));
        QVERIFY(!profile.canUpgradeEncryption());
        const Json envelope = fileEnvelope(m_docs->vaultFile());
        QCOMPARE(envelope["version"].get<int>(), 2);
        // The rewrite keeps the createdAt of the old envelope.
        QVERIFY(envelope["createdAt"] == JsonUtil::parse(before.toStdString())["createdAt"]);
        // The server copy is also version 2 and still holds the one host from init.
        const auto [version, document] = cloudCopy(kMaster);
        QCOMPARE(version, 2);
        QCOMPARE(document["hosts"].size(), size_t(1));
        // Locking and unlocking with the same master password shows the rewritten file opens.
        vault().lockVault();
        QVERIFY(awaitTask(vault().unlockVault(kMaster)));
    }

    void changePasswordRefuses_data()
    {
        // Each row is one set of sheet inputs and the errorMessage it must produce without
        // changing anything.
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");
        const QString good = QStringLiteral("N3w!master");
        // "Vault#2024" is only a prefix of the master password, so it does not match.
        QTest::newRow("wrong current")
            << "Vault#2024" << good << good << "The current master password is incorrect";
        // "A1!a" has 4 characters and fails the length rule.
        QTest::newRow("too short") << kMaster << "A1!a"
                                   << "A1!a"
                                   << "Password must be at least 8 characters";
        // "Abcdefg12" has uppercase letters and digits but no special character.
        QTest::newRow("no special character")
            << kMaster << "Abcdefg12"
            << "Abcdefg12"
            << "Password must contain at least 1 uppercase letter, 1 number, and 1 special character";
        // The confirmation differs from the new password only by its last character.
        QTest::newRow("confirmation differs") << kMaster << good << "N3w!maste"
                                              << "Passwords do not match";
        // Reusing the current password is refused, even though it meets every strength rule.
        QTest::newRow("same as before")
            << kMaster << kMaster << kMaster << "The new master password must differ from the current one";
    }
    void changePasswordRefuses()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        const QByteArray before = VaultFile::readAll(m_docs->vaultFile());
        // The sheet is registered with Sheets, so isShown() can report that it stayed open.
        Sheets::instance().open(Navigator::pageUrl(QStringLiteral("profile/ChangePasswordSheet.qml")));
        ChangePasswordSheet sheet;
        sheet.setCurrentPassword(current);
        sheet.setNewPassword(next);
        sheet.setConfirmation(confirmation);
        awaitTask(sheet._changePassword());
        QCOMPARE(sheet.errorMessage(), error);
        // After any refusal the sheet stays open, the vault file is unchanged and the original
        // master password still matches.
        QVERIFY(sheet.isShown());
        QCOMPARE(VaultFile::readAll(m_docs->vaultFile()), before);
        QVERIFY(vault().isMasterPassword(kMaster));
    }

    // The sheet re-encrypts under the new password with a new salt, keeps the version, and uploads.
    void changePasswordReencryptsAndUploads()
    {
        const QString next = QStringLiteral("N3w!master");
        // The salt is read before the change to show that a new one is drawn.
        const std::string saltBefore = fileEnvelope(m_docs->vaultFile())["salt"].get<std::string>();
        ProfilePage profile;
        // changeMasterPassword opens the sheet itself; the count of 1 confirms this before the
        // controller is built.
        profile.changeMasterPassword();
        QCOMPARE(Sheets::instance().count(), 1);
        ChangePasswordSheet sheet;
        sheet.setCurrentPassword(kMaster);
        sheet.setNewPassword(next);
        QCOMPARE(sheet.strengthLabel(), QStringLiteral("Strong"));
        sheet.setConfirmation(next);
        awaitTask(sheet._changePassword());
        QCOMPARE(sheet.errorMessage(), QString());
        // A successful change closes the sheet.
        QCOMPARE(Sheets::instance().count(), 0);
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Master password changed"));

        const Json envelope = fileEnvelope(m_docs->vaultFile());
        QVERIFY(envelope["salt"].get<std::string>() != saltBefore);
        // A password change keeps version 1; only the upgrade moves a vault to version 2.
        QCOMPARE(envelope["version"].get<int>(), 1);
        vault().lockVault();
        // The old password is rejected and the new one opens the vault. The cloud copy also
        // decrypts with the new password.
        QVERIFY(!awaitTask(vault().unlockVault(kMaster)));
        QVERIFY(awaitTask(vault().unlockVault(next)));
        QCOMPARE(cloudCopy(next).second["hosts"].size(), size_t(1));
    }

    // Export writes the vault file as it is; Restore asks the backup's password (a wrong one changes
    // nothing), keeps the current vault file beside it and opens the backup's vault.
    void backupExportsAndRestores()
    {
        ProfilePage profile;
        QTemporaryDir elsewhere;
        // The backup uses the default file name, inside a separate temporary directory outside the
        // documents directory.
        const QString backup = elsewhere.filePath(ProfilePage::backupFileName());
        awaitTask(profile._exportBackup(backup));
        QCOMPARE(VaultFile::readAll(backup), VaultFile::readAll(m_docs->vaultFile()));
        const auto othersMay = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        // The exported file grants no read or write permission to group or others.
        QCOMPARE(QFile::permissions(backup) & othersMay, QFileDevice::Permissions());

        // A second host is added after the export, so the current vault (two hosts) differs from
        // the backup (one host).
        awaitTask(vault().addHost(Json{{"id", "h2"}, {"name", "later"}, {"createdAt", 2}}));
        const QByteArray current = VaultFile::readAll(m_docs->vaultFile());

        auto wrong = profile._restoreBackup(backup);
        // The first line of the question names the backup file.
        QVERIFY(Dialogs::instance()
                    .confirmLines()
                    .value(0)
                    .toMap()
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QFileInfo(backup).fileName()));
        answerText(QStringLiteral("not it"));
        awaitTask(std::move(wrong));
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Incorrect password. Please try again."));
        QCOMPARE(VaultFile::readAll(m_docs->vaultFile()), current);
        // A wrong backup password keeps the current file and both hosts.
        QCOMPARE(vault().getHosts().size(), size_t(2));

        auto cancelled = profile._restoreBackup(backup);
        answerText(std::nullopt);
        awaitTask(std::move(cancelled));
        QCOMPARE(VaultFile::readAll(m_docs->vaultFile()), current);

        navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")));
        auto right = profile._restoreBackup(backup);
        answerText(kMaster);
        awaitTask(std::move(right));
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Vault restored from the backup"));
        // After the restore the vault holds the backup's contents, with a single host.
        QCOMPARE(vault().getHosts().size(), size_t(1));
        QCOMPARE(VaultFile::readAll(m_docs->vaultFile()), VaultFile::readAll(backup));
        // VaultBackups::list returns the copies kept beside the vault file. There is exactly one,
        // holding the bytes from before the restore.
        const QStringList kept = VaultBackups::list(m_docs->vaultFile());
        QCOMPARE(kept.size(), 1);
        QCOMPARE(VaultFile::readAll(kept.first()), current);
    }

    void lockSettingsRoundTrip()
    {
        ProfilePage profile;
        profile.initState();
        QSignalSpy changed(&profile, &ProfilePage::lockSettingsChanged);
        // The defaults are: all three triggers on, and 5 minutes of inactivity out of the five
        // listed choices.
        QVERIFY(profile.lockOnScreenSaver() && profile.lockOnSessionLock() && profile.lockBeforeSleep());
        QCOMPARE(profile.inactivityMinutes(), 5);
        QCOMPARE(profile.inactivityChoices(), (QList<int>{1, 5, 15, 30, 60}));
        // Each setter writes through to LockSettings, which is read back below, and emits
        // lockSettingsChanged once.
        profile.setLockBeforeSleep(false);
        profile.setInactivityMinutes(15);
        QVERIFY(!LockSettings::lockOn(LockSettings::Trigger::Sleep));
        QCOMPARE(LockSettings::inactivityMinutes(), 15);
        QCOMPARE(changed.count(), 2);
        // The defaults are restored because the settings file in m_settings lasts for the whole
        // class.
        profile.setLockBeforeSleep(true);
        profile.setInactivityMinutes(5);
    }
};

QTEST_MAIN(VaultSettingsTest)
#include "tst_vault_settings.moc"
