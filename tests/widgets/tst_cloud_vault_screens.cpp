// The cloud vault restore screen and the unlock screen's "Delete Everything", driven through their
// controllers against the real orvelle-server and the real vault service.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Theme.h"
#include "auth/AuthPage.h"
#include "auth/RestoreCloudVaultPage.h"
#include "auth/UnlockVaultPage.h"
#include "auth/VaultCheckScreen.h"
#include "core/AppError.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/JsonCompare.h"
#include "support/TempDocumentsDir.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>
#include <set>

using TestSupport::awaitTask;

namespace {

const QString kCloudPassword = QStringLiteral("Cloud!pass1");
const QString kLocalPassword = QStringLiteral("Local!pass2");

VaultService& vault()
{
    return VaultService::instance();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::set<std::string> hostIds()
{
    std::set<std::string> ids;
    for (const Json& host : vault().getHosts())
        ids.insert(host["id"].get<std::string>());
    return ids;
}

Json host(const char* id)
{
    Json record = Json::object();
    record["id"] = id;
    record["label"] = "All";
    record["createdAt"] = 1;
    return record;
}

QStringList backupsIn(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral("vault.encrypted.bak-*")}, QDir::Files);
}

} // namespace

class CloudVaultScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    std::optional<Json> cloudCopy() { return awaitTask(SyncService::instance().downloadVault()); }

    // Another device of the account uploads a vault with the given hosts as the cloud copy.
    Json seedCloudCopy(std::initializer_list<const char*> hosts)
    {
        TestSupport::TempDocumentsDir other;
        awaitTask(vault().createVault(kCloudPassword));
        for (const char* id : hosts)
            awaitTask(vault().addHost(host(id)));
        awaitTask(SyncService::instance().uploadVault());
        return cloudCopy().value_or(Json());
    }

    // This device: a fresh documents directory, optionally with a local vault of its own (locked).
    void useThisDevice(bool withLocalVault)
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        if (withLocalVault) {
            awaitTask(vault().createVault(kLocalPassword));
            awaitTask(vault().addHost(host("never-synced")));
            vault().lockVault();
        }
    }

    // The restore screen as the account screen opens it: in its own place, with the copy.
    std::unique_ptr<RestoreCloudVaultPage> openRestore(const Json& copy)
    {
        navigatorKey().clearAndShow(QStringLiteral("/auth"));
        if (!RestoreCloudVaultPage::open(copy))
            return nullptr;
        return std::make_unique<RestoreCloudVaultPage>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<TestSupport::CloudServer>();
        CloudConfig::setBaseUrlForTesting(m_server->url());
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-cloud-vault-screens"));
        awaitTask(SecureStore::clearAll());
        const QString email = QStringLiteral("restore-screen@example.org");
        awaitTask(AuthService::instance().signup(email, QStringLiteral("Str0ng!pass")));
        awaitTask(AuthService::instance().verifyEmail(email, m_server->latestCode(email)));
    }
    void init()
    {
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        Notices::resetForTesting();
        Dialogs::resetForTesting();
    }
    void cleanup()
    {
        Dialogs::resetForTesting();
        Navigator::resetForTesting();
        m_docs.reset();
    }
    void cleanupTestCase()
    {
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
        CloudConfig::setBaseUrlForTesting(QUrl());
        m_server.reset();
    }

    // The right password: home, the cloud's records, and the copy's envelope values in the vault file.
    // An older local vault was moved aside first and is kept whole.
    void restoreWithTheRightPasswordOpensHome()
    {
        const Json copy = seedCloudCopy({"web", "db"});
        useThisDevice(true);
        const QByteArray oldVault = fileBytes(m_docs->vaultFile());
        auto page = openRestore(copy);
        QVERIFY(page);
        QCOMPARE(navigatorKey().routes(), QStringList{Routes::restoreCloudVault});

        page->setPassword(kCloudPassword);
        awaitTask(page->_restoreVault());
        QCOMPARE(page->errorMessage(), QString());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
        QVERIFY(vault().isUnlocked());
        QCOMPARE(hostIds(), (std::set<std::string>{"web", "db"}));

        const Json file = JsonUtil::parse(fileBytes(m_docs->vaultFile()).toStdString());
        QCOMPARE_JSON(file["salt"], copy["salt"]);
        QCOMPARE_JSON(file["data"], copy["encryptedData"]);
        QCOMPARE_JSON(file["version"], copy["version"]);
        QCOMPARE_JSON(file["createdAt"], copy["createdAt"]);
        QCOMPARE_JSON(file["lastModified"], copy["lastModified"]);
        const QStringList backups = backupsIn(m_docs->vaultDirectory());
        QCOMPARE(backups.size(), 1);
        QCOMPARE(fileBytes(m_docs->vaultDirectory() + QLatin1Char('/') + backups.first()), oldVault);
    }

    // A wrong password: the message, the field cleared; the vault file now holds the cloud copy (so
    // Skip leads through the gate to unlock) and the old local vault waits in its backup.
    void wrongPasswordKeepsTheCopyAndTheOldVault()
    {
        const Json copy = seedCloudCopy({"web"});
        useThisDevice(true);
        const QByteArray oldVault = fileBytes(m_docs->vaultFile());
        auto page = openRestore(copy);
        page->setPassword(kLocalPassword);
        awaitTask(page->_restoreVault());
        QCOMPARE(page->errorMessage(), QStringLiteral("Incorrect master password. Please try again."));
        QCOMPARE(page->password(), QString());
        QVERIFY(!page->restoring());
        QVERIFY(!vault().isUnlocked());
        QCOMPARE_JSON(JsonUtil::parse(fileBytes(m_docs->vaultFile()).toStdString())["data"],
                      copy["encryptedData"]);
        const QStringList backups = backupsIn(m_docs->vaultDirectory());
        QCOMPARE(backups.size(), 1);
        QCOMPARE(fileBytes(m_docs->vaultDirectory() + QLatin1Char('/') + backups.first()), oldVault);

        // A second wrong attempt makes no second backup.
        page->setPassword(QStringLiteral("Wrong!pass3"));
        awaitTask(page->_restoreVault());
        QCOMPARE(backupsIn(m_docs->vaultDirectory()).size(), 1);

        page->skip();
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/vaultCheck")});
        VaultCheckScreen gate;
        awaitTask(gate._checkVault());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/unlock")});
        QVERIFY(awaitTask(vault().unlockVault(kCloudPassword)));
    }

    // Skip on a device without a vault file leads through the gate to setup; an empty password writes
    // nothing.
    void emptyPasswordAndSkipWithoutAVault()
    {
        const Json copy = seedCloudCopy({});
        useThisDevice(false);
        auto page = openRestore(copy);
        awaitTask(page->_restoreVault());
        QCOMPARE(page->errorMessage(), QStringLiteral("Please enter your master password"));
        QVERIFY(!page->restoring());
        QVERIFY(!QFile::exists(m_docs->vaultFile()));
        page->skip();
        VaultCheckScreen gate;
        awaitTask(gate._checkVault());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/setup")});
    }

    // A vault file that cannot be written: "Failed to restore vault: " and the error's text.
    void unwritableVaultFileIsReported()
    {
        const Json copy = seedCloudCopy({});
        useThisDevice(false);
        QFile blocker(m_docs->path() + QStringLiteral("/orvelle")); // a file where the directory goes
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto page = openRestore(copy);
        page->setPassword(kCloudPassword);
        awaitTask(page->_restoreVault());
        QVERIFY2(page->errorMessage().startsWith(QStringLiteral("Failed to restore vault: Exception: ")),
                 qPrintable(page->errorMessage()));
        QVERIFY(!page->restoring());
        QCOMPARE(navigatorKey().routes(), QStringList{Routes::restoreCloudVault});
    }

    // While restoring, Skip and "Forgot Master Password?" do nothing, and a second restore neither.
    void buttonsDoNothingWhileRestoring()
    {
        const Json copy = seedCloudCopy({"web"});
        useThisDevice(false);
        auto page = openRestore(copy);
        page->setPassword(kCloudPassword);
        auto restoring = page->_restoreVault();
        QVERIFY(page->restoring());
        page->skip();
        page->forgotPassword();
        page->restore();
        QVERIFY(!Dialogs::instance().confirmOpen());
        QCOMPARE(navigatorKey().routes(), QStringList{Routes::restoreCloudVault});
        awaitTask(std::move(restoring));
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
    }

    // "Delete Cloud Vault": the copy goes (or there was none: the same outcome), a green notice, the
    // vault gate; the local vault file is not touched. Cancel changes nothing.
    void forgotPasswordDeletesTheCloudCopy_data()
    {
        QTest::addColumn<bool>("withCopy");
        QTest::newRow("with a cloud copy") << true;
        QTest::newRow("without a cloud copy") << false;
    }
    void forgotPasswordDeletesTheCloudCopy()
    {
        QFETCH(bool, withCopy);
        const Json copy = seedCloudCopy({"web"});
        if (!withCopy)
            QVERIFY(awaitTask(SyncService::instance().deleteCloudVault()));
        useThisDevice(true);
        const QByteArray localVault = fileBytes(m_docs->vaultFile());
        auto page = openRestore(copy);

        auto cancelled = page->_showForgotPasswordDialog();
        QVERIFY(Dialogs::instance().confirmOpen());
        Dialogs::instance().answer(false);
        awaitTask(std::move(cancelled));
        QCOMPARE(cloudCopy().has_value(), withCopy);
        QCOMPARE(navigatorKey().routes(), QStringList{Routes::restoreCloudVault});

        QStringList progressSeen;
        connect(&Dialogs::instance(), &Dialogs::progressChanged, this, [&] {
            progressSeen << (Dialogs::instance().progressOpen() ? Dialogs::instance().progressText()
                                                                : QStringLiteral("closed"));
        });
        auto flow = page->_showForgotPasswordDialog();
        const ConfirmOptions& dialog = Dialogs::instance().confirmOptions();
        QCOMPARE(dialog.title, QStringLiteral("Forgot Master Password?"));
        QCOMPARE(dialog.confirmText, QStringLiteral("Delete Cloud Vault"));
        QCOMPARE(dialog.lines.first().text,
                 QStringLiteral("WARNING: This will permanently delete your cloud vault, including:"));
        Dialogs::instance().answer(true);
        awaitTask(std::move(flow));
        disconnect(&Dialogs::instance(), &Dialogs::progressChanged, this, nullptr);

        QCOMPARE(progressSeen,
                 (QStringList{QStringLiteral("Deleting cloud vault..."), QStringLiteral("closed")}));
        QVERIFY(!cloudCopy());
        const auto notice = Notices::instance().last();
        QCOMPARE(notice.text, QStringLiteral("Cloud vault deleted. You can now create a new vault."));
        QCOMPARE(notice.color, Palette::green);
        QCOMPARE(notice.durationMs, 4000);
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/vaultCheck")});
        QCOMPARE(fileBytes(m_docs->vaultFile()), localVault);
    }

    // Not signed in: the red notice with the error's text, and the screen stays.
    void forgotPasswordFailureKeepsTheScreen()
    {
        const Json copy = seedCloudCopy({});
        useThisDevice(false);
        auto page = openRestore(copy);
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-cloud-vault-screens-signed-out"));
        auto flow = page->_showForgotPasswordDialog();
        Dialogs::instance().answer(true);
        awaitTask(std::move(flow));
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-cloud-vault-screens"));
        QVERIFY(!Dialogs::instance().progressOpen());
        const auto notice = Notices::instance().last();
        QCOMPARE(notice.text, QStringLiteral("Failed to delete cloud vault: Exception: Not authenticated"));
        QCOMPARE(notice.color, Palette::red);
        QCOMPARE(navigatorKey().routes(), QStringList{Routes::restoreCloudVault});
        QVERIFY(cloudCopy());
    }

    // After sign-in the account screen looks for the cloud copy: with one it opens the restore screen
    // in its own place, handing it the copy; without one, or when the cloud cannot be reached, the
    // vault gate.
    void accountScreenOpensRestoreWithTheCopy_data()
    {
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QString>("expected");
        QTest::newRow("copy") << QStringLiteral("copy") << Routes::restoreCloudVault;
        QTest::newRow("no copy") << QStringLiteral("none") << QStringLiteral("/vaultCheck");
        QTest::newRow("unreachable") << QStringLiteral("unreachable") << QStringLiteral("/vaultCheck");
    }
    void accountScreenOpensRestoreWithTheCopy()
    {
        QFETCH(QString, cloud);
        QFETCH(QString, expected);
        const Json copy = seedCloudCopy({"web"});
        if (cloud == QLatin1String("none"))
            QVERIFY(awaitTask(SyncService::instance().deleteCloudVault()));
        useThisDevice(false);
        navigatorKey().clearAndShow(QStringLiteral("/auth"));
        AuthPage account;
        if (cloud == QLatin1String("unreachable"))
            CloudConfig::setBaseUrlForTesting(QUrl(QStringLiteral("http://127.0.0.1:1")));
        awaitTask(account._checkCloudVault());
        CloudConfig::setBaseUrlForTesting(m_server->url());
        QCOMPARE(navigatorKey().routes(), QStringList{expected});
        if (cloud == QLatin1String("copy")) {
            RestoreCloudVaultPage restore;
            QCOMPARE_JSON(restore.cloudVaultCopy(), copy);
        }
    }

    // The unlock screen's "Delete Everything" deletes the cloud copy first; when that fails (here: the
    // service cannot be reached) the local vault is deleted all the same.
    void unlockScreenDeleteEverythingDeletesTheCloudCopy_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("cloud reachable") << true;
        QTest::newRow("cloud unreachable") << false;
    }
    void unlockScreenDeleteEverythingDeletesTheCloudCopy()
    {
        QFETCH(bool, reachable);
        seedCloudCopy({"web"});
        useThisDevice(true);
        navigatorKey().clearAndShow(QStringLiteral("/unlock"));
        UnlockVaultPage page;
        if (!reachable)
            CloudConfig::setBaseUrlForTesting(QUrl(QStringLiteral("http://127.0.0.1:1")));
        auto flow = page._showForgotPasswordDialog();
        Dialogs::instance().answer(true);
        awaitTask(std::move(flow));
        CloudConfig::setBaseUrlForTesting(m_server->url());

        QVERIFY(!QFile::exists(m_docs->vaultFile()));
        QCOMPARE(Notices::instance().last().text,
                 QStringLiteral("Vault deleted successfully. You can now create a new vault."));
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/setup")});
        QCOMPARE(cloudCopy().has_value(), !reachable);
    }
};

QTEST_MAIN(CloudVaultScreensTest)
#include "tst_cloud_vault_screens.moc"
