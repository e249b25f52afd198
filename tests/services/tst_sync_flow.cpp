#include "core/AppError.h"
#include "core/Clock.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "services/VaultCipher.h"
#include "services/VaultCryptoV2.h"
#include "services/VaultFile.h"
#include "services/VaultFileDamaged.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/JsonCompare.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <set>

using TestSupport::awaitTask;

namespace {

const QString kPassword = QStringLiteral("Master!pass1");
const QString kAccountPassword = QStringLiteral("Str0ng!pass");

VaultService& vault()
{
    return VaultService::instance();
}

SyncService& syncService()
{
    return SyncService::instance();
}

// A JWT the client reads as expiring at `expSeconds`; its signature is not one the server accepts.
QString forgedToken(qint64 expSeconds)
{
    const auto part = [](const std::string& json) {
        return QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               part(R"({"sub":"1","exp":)" + std::to_string(expSeconds) + "}") + ".c2ln");
}

QCoro::Task<bool> syncTask()
{
    co_await syncService().sync();
    co_return true;
}

QString syncOutcome()
{
    try {
        awaitTask(syncTask());
        return QStringLiteral("synced");
    } catch (const PasswordMismatchException& error) {
        return QStringLiteral("mismatch: ") + error.text();
    } catch (const std::exception& error) {
        return errorText(error);
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Json fileEnvelope(const QString& path)
{
    return JsonUtil::parse(fileBytes(path).toStdString());
}

Json record(const char* id, qint64 createdAt, const char* label)
{
    Json result = Json::object();
    result["id"] = id;
    result["label"] = label;
    result["createdAt"] = createdAt;
    return result;
}

std::set<std::string> ids(const Json& list)
{
    std::set<std::string> result;
    for (const Json& item : list)
        result.insert(item["id"].get<std::string>());
    return result;
}

std::map<std::string, std::string> byId(const Json& list)
{
    std::map<std::string, std::string> result;
    for (const Json& item : list)
        result[item["id"].get<std::string>()] = JsonUtil::compact(item);
    return result;
}

// One installation of the app: its own documents directory (vault file) and its own secure store
// entries (tokens). Only one device is active at a time; switching locks the other's vault.
struct Device
{
    QString name;
    QString password = kPassword;
    QTemporaryDir documents;

    QString vaultFile() const { return documents.path() + QStringLiteral("/orvelle/vault.encrypted"); }

    // Makes this device the running one and unlocks its vault, if it has one.
    void activate()
    {
        VaultService::resetForTesting();
        VaultFile::setDocumentsDirectoryForTesting(documents.path());
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-sync-") + name);
        if (QFile::exists(vaultFile()))
            QVERIFY(awaitTask(vault().unlockVault(password)));
    }
};

} // namespace

// The sync against the real orvelle-server, with two or three devices on one account.
class SyncFlowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    QStringList m_deviceNames;

    std::unique_ptr<Device> device(const QString& name)
    {
        auto result = std::make_unique<Device>();
        result->name = name;
        m_deviceNames << name;
        result->activate();
        awaitTask(SecureStore::clearAll());
        return result;
    }

    // Signs up a new account on the active device (mailed code) and signs in.
    void signUp(const QString& email)
    {
        awaitTask(AuthService::instance().signup(email, kAccountPassword));
        const QString code = m_server->latestCode(email);
        QCOMPARE(code.size(), 6);
        awaitTask(AuthService::instance().verifyEmail(email, code));
    }
    void signIn(const QString& email) { awaitTask(AuthService::instance().login(email, kAccountPassword)); }

    // The cloud copy as the server holds it.
    Json cloudCopy()
    {
        const std::optional<Json> copy = awaitTask(syncService().downloadVault());
        return copy ? *copy : Json();
    }

    // The cloud copy decrypted with the active device's master password.
    Json cloudDocument()
    {
        const Json copy = cloudCopy();
        return JsonUtil::parse(awaitTask(vault().decryptVaultData(
            copy["encryptedData"].get<std::string>(), copy["salt"].get<std::string>(), copy["version"])));
    }

    // The vault file and the cloud copy hold the same encrypted bytes and salt.
    void verifyCloudMatchesFile(const Device& device)
    {
        const Json file = fileEnvelope(device.vaultFile());
        const Json copy = cloudCopy();
        QVERIFY(copy.is_object());
        QCOMPARE_JSON(copy["encryptedData"], file["data"]);
        QCOMPARE_JSON(copy["salt"], file["salt"]);
        QCOMPARE_JSON(copy["version"], file["version"]);
    }

private Q_SLOTS:
    void initTestCase() { m_server = std::make_unique<TestSupport::CloudServer>(); }
    void init()
    {
        CloudConfig::setBaseUrlForTesting(m_server->url());
        VaultCryptoV2::setDefaultParamsForTesting(VaultCryptoV2::KdfParams{256, 1, 1});
    }
    void cleanup()
    {
        VaultCryptoV2::setDefaultParamsForTesting(std::nullopt);
        Clock::reset();
        VaultService::resetForTesting();
        VaultFile::setDocumentsDirectoryForTesting(QString());
    }
    void cleanupTestCase()
    {
        for (const QString& name : std::as_const(m_deviceNames)) {
            SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-sync-") + name);
            awaitTask(SecureStore::clearAll());
        }
        SecureStore::setServiceForTesting(QString());
        CloudConfig::setBaseUrlForTesting(QUrl());
        m_server.reset();
    }

    // Without a cloud copy the first sync uploads the vault file as it is; deleting the copy answers
    // true once, then false.
    void firstSyncUploadsAndDeleteRemovesTheCopy()
    {
        auto a = device(QStringLiteral("first"));
        signUp(QStringLiteral("first@example.org"));
        QVERIFY(!awaitTask(syncService().downloadVault()));
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("h1", 1, "web")));

        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        verifyCloudMatchesFile(*a);
        const Json copy = cloudCopy();
        QVERIFY(copy["createdAt"].is_number_integer());
        QVERIFY(copy["lastModified"].is_number_integer());

        QVERIFY(awaitTask(syncService().deleteCloudVault()));
        QVERIFY(!awaitTask(syncService().deleteCloudVault()));
        QVERIFY(!awaitTask(syncService().downloadVault()));
    }

    // A adds; B (same master password, its own salt) adds and deletes; after both sync twice in turn
    // both hold the same records and tombstones, and the cloud copy carries the last syncer's salt.
    void twoDevicesConverge()
    {
        const QString email = QStringLiteral("two@example.org");
        auto a = device(QStringLiteral("a"));
        signUp(email);
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("a-host", 10, "a")));
        awaitTask(vault().addSshKey(record("a-key", 11, "a")));
        awaitTask(vault().addSnip(record("a-snip", 12, "a")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        const std::string saltA = fileEnvelope(a->vaultFile())["salt"].get<std::string>();

        auto b = device(QStringLiteral("b"));
        signIn(email);
        awaitTask(vault().createVault(kPassword));
        const std::string saltB = fileEnvelope(b->vaultFile())["salt"].get<std::string>();
        QVERIFY(saltA != saltB);
        awaitTask(vault().addHost(record("b-host", 20, "b")));
        awaitTask(vault().addHost(record("b-gone", 21, "b")));
        awaitTask(vault().deleteHost(QStringLiteral("b-gone")));
        // B's first sync decrypts A's copy under A's salt, merges, and uploads under B's salt.
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"a-host", "b-host"}));
        verifyCloudMatchesFile(*b);
        QCOMPARE(fileEnvelope(b->vaultFile())["salt"].get<std::string>(), saltB);
        // B deletes A's key and edits A's snip.
        awaitTask(vault().deleteSshKey(QStringLiteral("a-key")));
        Json snip = vault().getSnips()[0];
        snip["label"] = "edited on b";
        snip["updatedAt"] = 30;
        const Json snipRecord = snip;
        Json* document = vault().document();
        (*document)["savedSnips"][0] = snipRecord;
        awaitTask(vault().saveVault());

        a->activate();
        awaitTask(vault().addHost(record("a-late", 40, "a")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        b->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        a->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        const Json documentA = *vault().document();
        b->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        const Json documentB = *vault().document();

        // Each device keeps its own order; the records and tombstones are the same.
        for (const char* list : {"hosts", "sshKeys", "savedSnips"})
            QCOMPARE(byId(documentA[list]), byId(documentB[list]));
        QCOMPARE_JSON(documentA["deletedIds"], documentB["deletedIds"]);
        QCOMPARE(ids(documentA["hosts"]), (std::set<std::string>{"a-host", "b-host", "a-late"}));
        QVERIFY(documentA["sshKeys"].empty());
        QCOMPARE(documentA["savedSnips"][0]["label"].get<std::string>(), std::string("edited on b"));
        QCOMPARE_JSON(documentA["deletedIds"]["hosts"], Json::array({"b-gone"}));
        QCOMPARE_JSON(documentA["deletedIds"]["sshKeys"], Json::array({"a-key"}));
        verifyCloudMatchesFile(*b);
    }

    // A downloads, B syncs, then A finishes its sync with the copy it had: B's upload is overwritten.
    // One more round brings every record back to both devices.
    void interleavedSyncsLoseNoRecordAfterOneMoreRound()
    {
        const QString email = QStringLiteral("race@example.org");
        auto a = device(QStringLiteral("race-a"));
        signUp(email);
        awaitTask(vault().createVault(kPassword));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        auto b = device(QStringLiteral("race-b"));
        signIn(email);
        awaitTask(vault().createVault(kPassword));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));

        a->activate();
        awaitTask(vault().addHost(record("from-a", 1, "a")));
        const Json staleCopy = cloudCopy(); // A's sync has downloaded ...

        b->activate();
        awaitTask(vault().addHost(record("from-b", 2, "b")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced")); // ... B's sync runs in between ...

        a->activate();
        awaitTask(syncService()._mergeCloudCopy(staleCopy)); // ... and A uploads over it.
        QCOMPARE(ids(cloudDocument()["hosts"]), (std::set<std::string>{"from-a"}));

        b->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"from-a", "from-b"}));
        a->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"from-a", "from-b"}));
    }

    // A cloud copy under another master password: PasswordMismatchException with its exact text, and
    // neither the local file nor the held document nor the cloud copy changes.
    void otherMasterPasswordIsAMismatch()
    {
        const QString email = QStringLiteral("mismatch@example.org");
        auto a = device(QStringLiteral("mm-a"));
        signUp(email);
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("a-host", 1, "a")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        const Json copyBefore = cloudCopy();

        auto c = device(QStringLiteral("mm-c"));
        c->password = QStringLiteral("Other!pass2");
        signIn(email);
        awaitTask(vault().createVault(c->password));
        awaitTask(vault().addHost(record("c-host", 2, "c")));
        const QByteArray fileBefore = fileBytes(c->vaultFile());
        const Json documentBefore = *vault().document();

        QCOMPARE(syncOutcome(), QStringLiteral("mismatch: ") + SyncService::kPasswordMismatchMessage);
        QCOMPARE(SyncService::kPasswordMismatchMessage,
                 QStringLiteral("Your local vault uses a different master password than your cloud vault. "
                                "Please use the same master password on all devices to sync.\n\nTo fix "
                                "this:\n1. Delete your local vault\n2. Log in again and restore from "
                                "cloud\n3. Or overwrite cloud vault with local vault"));
        QCOMPARE(fileBytes(c->vaultFile()), fileBefore);
        QCOMPARE_JSON(*vault().document(), documentBefore);
        QCOMPARE_JSON(cloudCopy(), copyBefore);

        // A copy whose data is not even in the two-part form reads the same way.
        Json broken = copyBefore;
        broken["encryptedData"] = "not encrypted data";
        QVERIFY_THROWS_EXCEPTION(PasswordMismatchException, awaitTask(syncService()._mergeCloudCopy(broken)));
        QCOMPARE(fileBytes(c->vaultFile()), fileBefore);
    }

    // A version-1 vault upgraded in place keeps its records and creation time and uploads as version 2;
    // a second installation still on version 1 merges it and ends on version 2 too, and the higher
    // version wins whichever side holds it.
    void upgradedVaultSyncsToASecondInstallation()
    {
        const QString email = QStringLiteral("upgrade@example.org");
        auto a = device(QStringLiteral("up-a"));
        signUp(email);
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("a-host", 1, "a")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));

        auto b = device(QStringLiteral("up-b"));
        signIn(email);
        awaitTask(syncService().writeCloudCopyAsVaultFile(cloudCopy()));
        QVERIFY(awaitTask(vault().unlockVault(kPassword)));
        QCOMPARE(vault().vaultVersion(), 1);
        awaitTask(vault().addHost(record("b-host", 2, "b")));

        a->activate();
        const Json before = fileEnvelope(a->vaultFile());
        awaitTask(vault().rekeyVault(VaultCipher::kStrong));
        QVERIFY(awaitTask(syncService().uploadVault()));
        const Json after = fileEnvelope(a->vaultFile());
        QCOMPARE(after["version"].get<int>(), 2);
        QCOMPARE_JSON(after["createdAt"], before["createdAt"]);
        QVERIFY(after["salt"] != before["salt"]);
        QCOMPARE(vault().vaultVersion(), 2);
        vault().lockVault();
        QVERIFY(awaitTask(vault().unlockVault(kPassword)));
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"a-host"}));
        verifyCloudMatchesFile(*a);

        b->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QCOMPARE(fileEnvelope(b->vaultFile())["version"].get<int>(), 2);
        QCOMPARE(vault().vaultVersion(), 2);
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"a-host", "b-host"}));
        verifyCloudMatchesFile(*b);
        vault().lockVault();
        QVERIFY(awaitTask(vault().unlockVault(kPassword)));

        // A version-1 device syncing against the version-2 copy never takes it back to version 1.
        a->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QCOMPARE(cloudCopy()["version"].get<int>(), 2);
        QCOMPARE(ids(cloudDocument()["hosts"]), (std::set<std::string>{"a-host", "b-host"}));
    }

    // A changes the master password; B's next sync is a mismatch, and B takes the new password:
    // a wrong entry changes nothing, the right one merges, re-encrypts B's vault and uploads.
    void changedPasswordIsTakenOverOnASecondInstallation()
    {
        const QString email = QStringLiteral("change@example.org");
        const QString newPassword = QStringLiteral("N3w!master");
        auto a = device(QStringLiteral("ch-a"));
        signUp(email);
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("a-host", 1, "a")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));

        auto b = device(QStringLiteral("ch-b"));
        signIn(email);
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("b-host", 2, "b")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));

        a->activate();
        awaitTask(vault().rekeyVault(vault().vaultVersion(), newPassword));
        a->password = newPassword;
        QVERIFY(vault().isMasterPassword(newPassword));
        QVERIFY(awaitTask(syncService().uploadVault()));

        b->activate();
        awaitTask(vault().addHost(record("b-late", 3, "b")));
        QCOMPARE(syncOutcome(), QStringLiteral("mismatch: ") + SyncService::kPasswordMismatchMessage);
        const QByteArray fileBefore = fileBytes(b->vaultFile());
        const Json copyBefore = cloudCopy();
        QVERIFY(!awaitTask(syncService().syncWithNewPassword(QStringLiteral("Wr0ng!guess"))));
        QCOMPARE(fileBytes(b->vaultFile()), fileBefore);
        QCOMPARE_JSON(cloudCopy(), copyBefore);
        QVERIFY(vault().isMasterPassword(kPassword));

        QVERIFY(awaitTask(syncService().syncWithNewPassword(newPassword)));
        QVERIFY(vault().isMasterPassword(newPassword));
        b->password = newPassword;
        b->activate(); // opens with the new password
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"a-host", "b-host", "b-late"}));
        verifyCloudMatchesFile(*b);

        a->activate();
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"a-host", "b-host", "b-late"}));
    }

    // A version-2 cloud copy changed on the server is refused as modified: not a password question,
    // and neither the local vault nor the copy changes.
    void modifiedCloudCopyIsRefused()
    {
        auto a = device(QStringLiteral("mod-a"));
        signUp(QStringLiteral("modified@example.org"));
        awaitTask(vault().createVault(kPassword, VaultCipher::kStrong));
        awaitTask(vault().addHost(record("a-host", 1, "a")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        const QByteArray fileBefore = fileBytes(a->vaultFile());

        Json copy = cloudCopy();
        std::string data = copy["encryptedData"].get<std::string>();
        data[data.size() - 6] = data[data.size() - 6] == 'A' ? 'B' : 'A';
        copy["encryptedData"] = data;
        try {
            awaitTask(syncService()._mergeCloudCopy(copy));
            QFAIL("a modified copy was merged");
        } catch (const VaultModified& error) {
            QCOMPARE(error.text(), VaultModified::kMessage);
        }
        QCOMPARE(fileBytes(a->vaultFile()), fileBefore);
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"a-host"}));
    }

    // A refusal of the token is reported with the server's text, not as a mismatch; an expired token
    // is renewed first; a refresh token the server refuses reads "Session expired" and signs out.
    void tokenRefusalRenewalAndExpiry()
    {
        const QString email = QStringLiteral("token@example.org");
        auto a = device(QStringLiteral("token"));
        signUp(email);
        awaitTask(vault().createVault(kPassword));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        const std::optional<QString> goodToken = awaitTask(SecureStore::read(SecureStore::kAccessToken));
        QVERIFY(goodToken);

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        awaitTask(SecureStore::write(SecureStore::kAccessToken, forgedToken(now + 3600)));
        QCOMPARE(syncOutcome(), QStringLiteral("Exception: Unauthorized"));

        // Expired (as the client reads it): renewed with the refresh token, and the sync goes through.
        awaitTask(SecureStore::write(SecureStore::kAccessToken, forgedToken(now - 10)));
        awaitTask(vault().addHost(record("after-renewal", 1, "a")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));
        const std::optional<QString> renewed = awaitTask(SecureStore::read(SecureStore::kAccessToken));
        QVERIFY(renewed && *renewed != forgedToken(now - 10));
        QVERIFY(!renewed->endsWith(QStringLiteral(".c2ln")));

        // A refresh token the server does not know: the renewal fails and the device is signed out.
        awaitTask(SecureStore::write(SecureStore::kAccessToken, forgedToken(now - 10)));
        awaitTask(SecureStore::write(SecureStore::kRefreshToken, QStringLiteral("unknown")));
        QCOMPARE(syncOutcome(), QStringLiteral("Session expired"));
        QVERIFY(!awaitTask(AuthService::instance().isLoggedIn()));
        QCOMPARE(syncOutcome(), QStringLiteral("Exception: Not authenticated"));
    }

    // Restoring writes the cloud copy as the vault file, after moving an existing vault file aside to a
    // timestamped backup that is never overwritten.
    void restoreMovesAnExistingVaultAside()
    {
        const QString email = QStringLiteral("restore@example.org");
        auto a = device(QStringLiteral("restore-a"));
        signUp(email);
        awaitTask(vault().createVault(kPassword));
        awaitTask(vault().addHost(record("cloud-host", 1, "cloud")));
        QCOMPARE(syncOutcome(), QStringLiteral("synced"));

        auto b = device(QStringLiteral("restore-b"));
        b->password = QStringLiteral("Local!only3");
        signIn(email);
        awaitTask(vault().createVault(b->password));
        awaitTask(vault().addHost(record("unsynced", 2, "local")));
        vault().lockVault();
        const QByteArray oldVault = fileBytes(b->vaultFile());
        const Json copy = cloudCopy();

        Clock::setForTesting([] { return qint64(1'700'000'000'000); });
        const std::optional<QString> backup = awaitTask(syncService().writeCloudCopyAsVaultFile(copy));
        QCOMPARE(backup, std::optional<QString>(b->vaultFile() + QStringLiteral(".bak-1700000000000")));
        QCOMPARE(fileBytes(*backup), oldVault);

        Json expected = Json::object();
        expected["salt"] = copy["salt"];
        expected["data"] = copy["encryptedData"];
        expected["version"] = copy["version"];
        expected["createdAt"] = copy["createdAt"];
        expected["lastModified"] = copy["lastModified"];
        QCOMPARE(fileBytes(b->vaultFile()), QByteArray::fromStdString(JsonUtil::compact(expected)));

        // The wrong password (B's own) leaves the cloud copy as the vault file. Trying again writes it
        // without another backup; another copy in the same millisecond gets the next free name.
        QVERIFY(!awaitTask(vault().unlockVault(b->password)));
        QCOMPARE(fileBytes(b->vaultFile()), QByteArray::fromStdString(JsonUtil::compact(expected)));
        QVERIFY(!awaitTask(syncService().writeCloudCopyAsVaultFile(copy)));
        Json older = copy;
        older["lastModified"] = 1;
        const std::optional<QString> second = awaitTask(syncService().writeCloudCopyAsVaultFile(older));
        QCOMPARE(second, std::optional<QString>(b->vaultFile() + QStringLiteral(".bak-1700000000001")));
        QCOMPARE(fileBytes(*backup), oldVault);
        QCOMPARE(awaitTask(syncService().writeCloudCopyAsVaultFile(copy)),
                 std::optional<QString>(b->vaultFile() + QStringLiteral(".bak-1700000000002")));

        // The right password opens the cloud's records.
        QVERIFY(awaitTask(vault().unlockVault(kPassword)));
        QCOMPARE(ids(vault().getHosts()), (std::set<std::string>{"cloud-host"}));

        // Without a local vault file there is nothing to move aside.
        auto fresh = device(QStringLiteral("restore-c"));
        QVERIFY(!awaitTask(syncService().writeCloudCopyAsVaultFile(copy)));
        QVERIFY(QFile::exists(fresh->vaultFile()));
    }
};

QTEST_GUILESS_MAIN(SyncFlowTest)
#include "tst_sync_flow.moc"
