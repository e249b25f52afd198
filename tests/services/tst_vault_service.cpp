/*
 * Exercises the vault service against a new temporary documents directory for each test. The tests
 * cover creating, unlocking, locking and deleting the encrypted vault file, changing hosts, SSH
 * keys and snips, and how saves behave on disk. init() swaps in a fresh TempDocumentsDir, and
 * cleanup() drops it and restores the real clock, so no test sees another's files or fixed times.
 * The helpers read the envelope straight from disk and decrypt its "data" with VaultCrypto, so
 * checks compare what was actually written rather than what the service holds in memory.
 * Asynchronous calls are driven to completion with awaitTask, and failureText turns a thrown error
 * into its text.
 */
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "services/VaultCrypto.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/JsonCompare.h"
#include "support/TempDocumentsDir.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using TestSupport::awaitTask;

namespace {

// Every test reaches the service through this one instance. init replaces only the documents
// directory, not the service, so each test creates or locks the vault itself.
VaultService& vault()
{
    return VaultService::instance();
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one. Tests that must tell them apart check QFile::exists as well.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parses the whole file as the outer envelope (salt, data, version and times) without decrypting
// anything.
Json fileEnvelope(const QString& path)
{
    return JsonUtil::parse(fileBytes(path).toStdString());
}

// The document as it is on disk, decrypted with the password.
Json documentOnDisk(const QString& path, const QByteArray& password)
{
    const Json envelope = fileEnvelope(path);
    // Passes the password together with the envelope's own salt to decrypt the "data" string, then
    // parses the plaintext as JSON.
    return JsonUtil::parse(VaultCrypto::decrypt(envelope["data"].get<std::string>(), password,
                                                envelope["salt"].get<std::string>()));
}

// Gives the permission bits (the low twelve bits of st_mode) so they can be compared with octal
// modes such as 0600. Gives -1 when stat fails.
int posixMode(const QString& path)
{
    // Zero-initialised, so no field is left indeterminate if stat fails.
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Runs the task to completion and returns the errorText of whatever it threw. A task that finishes
// normally yields the fixed text "no failure", so a comparison against an expected error prints
// that instead of passing.
template <typename T> QString failureText(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return QStringLiteral("no failure");
}

// Builds a complete host record in which only id and name vary. The fixed "password" field lets
// one test remove it and show that an update replaces the whole record.
Json host(const char* id, const char* name)
{
    return Json{{"id", id},           {"name", name},    {"hostname", "example.org"}, {"port", 22},
                {"username", "root"}, {"label", "All"},  {"authMethod", "password"},  {"createdAt", 1},
                {"updatedAt", 1},     {"password", "pw"}};
}

} // namespace

class VaultServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    // Afterwards the vault is unlocked and its file exists, which most tests take as their
    // starting point.
    void createVault(const QString& password = QStringLiteral("master"))
    {
        awaitTask(vault().createVault(password));
    }

private Q_SLOTS:
    // A new temporary documents directory for each test, so each test starts with no vault file.
    void init() { m_docs = std::make_unique<TestSupport::TempDocumentsDir>(); }
    void cleanup()
    {
        // Dropping the directory removes its files. Clock::reset then undoes any fixed time, so
        // the next test sees the real clock.
        m_docs.reset();
        Clock::reset();
    }

    // Pins the on-disk layout byte by byte: compact JSON, keys in the order salt, data, version,
    // createdAt, lastModified, a 24-character salt string, and both times taken from the clock.
    void createWritesAPrivateEnvelopeAndUnlocks()
    {
        Clock::setForTesting([] { return qint64(1700000000123); });
        // The spy is attached before creation, so it sees the single "unlocked" announcement.
        QSignalSpy lockState(&vault(), &VaultService::lockStateChanged);
        createVault();

        QVERIFY(vault().isUnlocked());
        QCOMPARE(lockState.count(), 1);
        QCOMPARE(lockState.at(0).at(0).toBool(), true);

        const QString path = m_docs->vaultFile();
        QCOMPARE(awaitTask(vault().getVaultFile()), path);
        const QByteArray raw = fileBytes(path);
        // Requiring the file to begin with the salt key and no space checks both the key order and
        // the compact writing.
        QVERIFY2(raw.startsWith("{\"salt\":\""), raw.constData());
        QVERIFY(!raw.contains(' ') && !raw.contains('\n'));
        const Json envelope = JsonUtil::parse(raw.toStdString());
        std::vector<std::string> keys;
        for (const auto& [key, value] : envelope.items())
            keys.push_back(key);
        QCOMPARE(keys, (std::vector<std::string>{"salt", "data", "version", "createdAt", "lastModified"}));
        QCOMPARE(envelope["salt"].get<std::string>().size(), size_t(24));
        QCOMPARE_JSON(envelope["version"], Json(1));
        QCOMPARE_JSON(envelope["createdAt"], Json(1700000000123));
        QCOMPARE_JSON(envelope["lastModified"], Json(1700000000123));
        QCOMPARE_JSON(documentOnDisk(path, "master"), VaultDocument::newVaultDocument());

        // Moves the clock on by 9876 ms (1700000009999 - 1700000000123) so that lastModified can
        // be told apart from createdAt.
        Clock::setForTesting([] { return qint64(1700000009999); });
        awaitTask(vault().saveVault());
        // The last 67 bytes are exactly the version and both times. The save kept createdAt from
        // the first write and replaced only lastModified.
        QCOMPARE(fileBytes(path).right(67),
                 QByteArray(R"("version":1,"createdAt":1700000000123,"lastModified":1700000009999})"));

        // Read and write for the owner only on the file, and access for the owner only on its
        // directory.
        QCOMPARE(posixMode(path), 0600);
        QCOMPARE(posixMode(m_docs->vaultDirectory()), 0700);
    }

    // The wrong password differs from the right one by a single accented letter. It is refused,
    // and the vault stays locked.
    void unlockOpensOnlyWithTheRightPassword()
    {
        createVault(QStringLiteral("pässwörd ☃"));
        awaitTask(vault().addHost(host("1", "web")));
        vault().lockVault();

        QVERIFY(!awaitTask(vault().unlockVault(QStringLiteral("passwörd ☃"))));
        QVERIFY(!vault().isUnlocked());
        // While the vault is locked, getHosts returns an empty list rather than throwing.
        QCOMPARE(vault().getHosts().size(), size_t(0));

        QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("pässwörd ☃"))));
        QCOMPARE(vault().getHosts().size(), size_t(1));
        QCOMPARE_JSON(vault().getHosts()[0]["name"], Json("web"));
    }

    void unlockWithoutAFileCreatesOnlyTheFolder()
    {
        // With no vault file, vaultExists answers false yet leaves the vault directory in place.
        QVERIFY(!awaitTask(vault().vaultExists()));
        QVERIFY(QFileInfo(m_docs->vaultDirectory()).isDir());
        // Unlocking with no file returns false and does not create one.
        QVERIFY(!awaitTask(vault().unlockVault(QStringLiteral("anything"))));
        QVERIFY(!QFile::exists(m_docs->vaultFile()));
    }

    // Each row is content that no password can open. "array" is a marker that the test replaces
    // with a properly encrypted envelope whose plaintext is a JSON array instead of an object.
    void unlockOfADamagedFileSaysSoWithoutWriting_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("garbage");
        QTest::newRow("salt missing") << QByteArray(R"({"data":"AAAA:AAAA"})");
        QTest::newRow("data not a string") << QByteArray(R"({"salt":"AAAAAAAAAAAAAAAAAAAAAA==","data":5})");
        QTest::newRow("document is an array") << QByteArray("array");
    }
    void unlockOfADamagedFileSaysSoWithoutWriting()
    {
        QFETCH(QByteArray, content);
        if (content == "array") {
            // Uses a fresh salt and the same password the test unlocks with, so decryption
            // succeeds and only the shape of the document is wrong.
            const std::string salt = VaultCrypto::generateSalt();
            content = QByteArray::fromStdString(JsonUtil::compact(
                Json{{"salt", salt}, {"data", VaultCrypto::encrypt("[1,2]", "master", salt)}}));
        }
        // Asks the service for its file path first, so the file written below is the one the
        // service reads.
        awaitTask(vault().getVaultFile());
        QFile file(m_docs->vaultFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        // A file that no password opens says so; it is never taken for a wrong password.
        const QString failure = failureText(vault().unlockVault(QStringLiteral("master")));
        QVERIFY2(failure.startsWith(QStringLiteral("The vault file is damaged: ")), qPrintable(failure));
        QVERIFY(!vault().isUnlocked());
        // The failed unlock left the damaged bytes exactly as they were written.
        QCOMPARE(fileBytes(m_docs->vaultFile()), content);
    }

    // Creating over an existing vault replaces it: there is a new salt, the document is empty, and
    // only the new password unlocks it.
    void createOverAnExistingVaultReplacesIt()
    {
        createVault(QStringLiteral("first"));
        awaitTask(vault().addSnip(Json{{"description", "d"}, {"command", "c"}, {"createdAt", 1}}));
        const Json before = fileEnvelope(m_docs->vaultFile());
        vault().lockVault();

        createVault(QStringLiteral("second"));
        const Json after = fileEnvelope(m_docs->vaultFile());
        QVERIFY(after["salt"] != before["salt"]);
        QCOMPARE(vault().getSnips().size(), size_t(0));
        vault().lockVault();
        QVERIFY(!awaitTask(vault().unlockVault(QStringLiteral("first"))));
        QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("second"))));
    }

    // Every mutating call and decryptVaultData throw the same locked text. The getters return
    // empty results, document() is null, and the file bytes are unchanged.
    void everyChangeFailsWhileLockedAndWritesNothing()
    {
        createVault();
        vault().lockVault();
        const QByteArray before = fileBytes(m_docs->vaultFile());
        const QString locked = QStringLiteral("Exception: Vault is locked");

        QCOMPARE(failureText(vault().saveVault()), locked);
        QCOMPARE(failureText(vault().addHost(host("1", "a"))), locked);
        QCOMPARE(failureText(vault().updateHost(host("1", "a"))), locked);
        QCOMPARE(failureText(vault().deleteHost(QStringLiteral("1"))), locked);
        QCOMPARE(failureText(vault().addSshKey(Json{{"title", "k"}})), locked);
        QCOMPARE(failureText(vault().deleteSshKey(QStringLiteral("1"))), locked);
        QCOMPARE(failureText(vault().addSnip(Json{{"description", "d"}})), locked);
        QCOMPARE(failureText(vault().deleteSnip(QStringLiteral("1"))), locked);
        QCOMPARE(failureText(vault().decryptVaultData("a:b", "c", 1)), locked);

        QCOMPARE_JSON(vault().getHosts(), Json::array());
        QCOMPARE_JSON(vault().getSshKeys(), Json::array());
        QCOMPARE_JSON(vault().getSnips(), Json::array());
        QVERIFY(!vault().getSshKeyById(QStringLiteral("1")));
        QVERIFY(vault().document() == nullptr);
        QCOMPARE(fileBytes(m_docs->vaultFile()), before);
    }

    // Three hosts are added so that the update can be shown to replace the middle one in place
    // without reordering.
    void hostsAreAddedUpdatedInPlaceAndDeleted()
    {
        createVault();
        awaitTask(vault().addHost(host("1", "one")));
        awaitTask(vault().addHost(host("2", "two")));
        awaitTask(vault().addHost(host("3", "three")));

        Json edited = host("2", "TWO");
        // The edited copy drops "password" and gains "sshKeyId". Matching it exactly shows that an
        // update replaces the record instead of merging fields into it.
        edited.erase("password");
        edited["sshKeyId"] = "k";
        awaitTask(vault().updateHost(edited));
        QCOMPARE_JSON(vault().getHosts()[1], edited);
        QCOMPARE_JSON(vault().getHosts()[0]["name"], Json("one"));

        const QByteArray before = fileBytes(m_docs->vaultFile());
        // Updating an unknown id throws, rewrites no file and adds nothing.
        QCOMPARE(failureText(vault().updateHost(host("9", "ghost"))),
                 QStringLiteral("Exception: Host not found"));
        QCOMPARE(fileBytes(m_docs->vaultFile()), before);
        QCOMPARE(vault().getHosts().size(), size_t(3));

        awaitTask(vault().deleteHost(QStringLiteral("1")));
        const Json onDisk = documentOnDisk(m_docs->vaultFile(), "master");
        QCOMPARE(onDisk["hosts"].size(), size_t(2));
        QCOMPARE_JSON(onDisk["hosts"][0], edited);
        // The deleted id is recorded under deletedIds.hosts in the saved document.
        QCOMPARE_JSON(onDisk["deletedIds"]["hosts"], Json::array({"1"}));
    }

    // Ids come from the clock in milliseconds. With the clock fixed at 1712345678901, the first
    // add gets that number and the second, in the same millisecond, gets 1712345678902.
    void addedRecordsGetAFreshIdAsTheirLastKey()
    {
        createVault();
        Clock::setForTesting([] { return qint64(1712345678901); });
        const QString first =
            awaitTask(vault().addSnip(Json{{"description", "a"}, {"command", "ls"}, {"createdAt", 5}}));
        const QString second =
            awaitTask(vault().addSnip(Json{{"description", "b"}, {"command", "df"}, {"createdAt", 5}}));
        QCOMPARE(first, QStringLiteral("1712345678901"));
        QCOMPARE(second, QStringLiteral("1712345678902")); // same millisecond: the next free integer
        // The generated id is appended after the caller's fields, as the last key.
        QCOMPARE(JsonUtil::compact(vault().getSnips()[0]),
                 std::string(R"({"description":"a","command":"ls","createdAt":5,"id":"1712345678901"})"));

        // A deleted id is never handed out again.
        awaitTask(vault().deleteSnip(first));
        // With 901 deleted and 902 still in use, the next add in the same millisecond skips to
        // 1712345678903.
        QCOMPARE(awaitTask(vault().addSnip(Json{{"description", "c"}})), QStringLiteral("1712345678903"));

        // A record that brings its own id keeps it.
        const QString keyId = awaitTask(vault().addSshKey(Json{{"title", "k"}, {"id", "own-id"}}));
        QCOMPARE(keyId, QStringLiteral("own-id"));
        QCOMPARE_JSON(vault().getSshKeyById(QStringLiteral("own-id"))->at("title"), Json("k"));
        // A non-string id is rejected with an invalid-argument error.
        QCOMPARE(failureText(vault().addSshKey(Json{{"title", "k"}, {"id", 7}})),
                 QStringLiteral("Invalid argument(s): A record's \"id\" must be a string"));
    }

    // A delete that matches nothing still leaves a tombstone, but only one even when repeated.
    // Deleting a key leaves alone the host that refers to it.
    void deletesLeaveOneTombstoneInTheKindsList()
    {
        createVault();
        const QString keyId = awaitTask(vault().addSshKey(Json{{"title", "k"}, {"keyType", "Ed25519"}}));
        Json keyHost = host("h1", "uses key");
        keyHost["sshKeyId"] = keyId.toStdString();
        awaitTask(vault().addHost(keyHost));

        awaitTask(vault().deleteSnip(QStringLiteral("no-such-snip")));
        awaitTask(vault().deleteSnip(QStringLiteral("no-such-snip")));
        awaitTask(vault().deleteSshKey(keyId));

        const Json onDisk = documentOnDisk(m_docs->vaultFile(), "master");
        // deletedIds holds exactly three lists, in the order sshKeys, hosts, snips. Snips are
        // tombstoned under "snips" although they are stored in "savedSnips".
        QCOMPARE_JSON(JsonUtil::compact(onDisk["deletedIds"]),
                      R"({"sshKeys":[")" + keyId.toStdString() +
                          R"("],"hosts":[],"snips":["no-such-snip"]})");
        QVERIFY(!onDisk["deletedIds"].contains("savedSnips"));
        QCOMPARE_JSON(onDisk["sshKeys"], Json::array());
        QCOMPARE_JSON(onDisk["hosts"][0]["sshKeyId"],
                      Json(keyId.toStdString())); // the host still names the key
    }

    // Strips deletedIds and savedSnips from the live document. deleteHost then rebuilds all three
    // tombstone lists, getSnips treats the missing array as empty, and addSnip creates it.
    void missingTombstonesAndArraysAreAddedOnFirstUse()
    {
        createVault();
        // document() points into the service's live document, so these edits reach the file only
        // with the next save.
        Json& document = *vault().document();
        document.erase("deletedIds");
        document.erase("savedSnips");
        awaitTask(vault().deleteHost(QStringLiteral("x")));
        QCOMPARE_JSON(JsonUtil::compact((*vault().document())["deletedIds"]),
                      std::string(R"({"sshKeys":[],"hosts":["x"],"snips":[]})"));
        QCOMPARE_JSON(vault().getSnips(), Json::array());
        awaitTask(vault().addSnip(Json{{"description", "d"}}));
        QCOMPARE(vault().getSnips().size(), size_t(1));
    }

    // Fields the service does not know, both at the top level and inside records, come back
    // unchanged after a save and a lock and unlock.
    void unknownFieldsSurviveSaveAndReload()
    {
        createVault();
        (*vault().document())["futureTopLevel"] = Json{{"nested", Json::array({1, "two"})}};
        Json snip{{"description", "d"}, {"command", "c"}, {"createdAt", 1}, {"colour", "teal"}};
        awaitTask(vault().addSnip(snip));
        Json key{{"title", "k"}, {"keyType", "RSA"}, {"privateKey", "..."}, {"extra", Json{{"a", nullptr}}}};
        awaitTask(vault().addSshKey(key));
        const std::string before = JsonUtil::compact(*vault().document());

        vault().lockVault();
        QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("master"))));
        QCOMPARE(JsonUtil::compact(*vault().document()), before);
        QCOMPARE_JSON(vault().getSnips()[0]["colour"], Json("teal"));
    }

    void savesKeepSaltAndCreatedAtAndDrawANewIv()
    {
        createVault();
        // Whatever "createdAt" the file holds is written back unchanged.
        Json envelope = fileEnvelope(m_docs->vaultFile());
        // A non-numeric value would show at once if the save wrote a number of its own here.
        envelope["createdAt"] = "not a number";
        QFile file(m_docs->vaultFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(JsonUtil::compact(envelope)));
        file.close();

        Clock::setForTesting([] { return qint64(1800000000000); });
        awaitTask(vault().saveVault());
        const Json first = fileEnvelope(m_docs->vaultFile());
        awaitTask(vault().saveVault());
        const Json second = fileEnvelope(m_docs->vaultFile());

        // Both saves keep the salt, yet each produces different "data", even for the same
        // document.
        QCOMPARE_JSON(first["salt"], envelope["salt"]);
        QCOMPARE_JSON(second["salt"], envelope["salt"]);
        QVERIFY(first["data"] != envelope["data"]);
        QVERIFY(first["data"] != second["data"]);
        QCOMPARE_JSON(second["createdAt"], Json("not a number"));
        QCOMPARE_JSON(second["lastModified"], Json(1800000000000));
    }

    // All 25 addSnip tasks start before any is awaited, so their saves overlap. The file must
    // still end up with all 25, in the order they were started.
    void overlappingSavesAllReachTheFile()
    {
        createVault();
        std::vector<QCoro::Task<QString>> running;
        for (int i = 0; i < 25; ++i)
            running.push_back(vault().addSnip(Json{{"description", std::to_string(i)}, {"command", "c"}}));
        for (auto& task : running)
            awaitTask(std::move(task));
        const Json onDisk = documentOnDisk(m_docs->vaultFile(), "master");
        QCOMPARE(onDisk["savedSnips"].size(), size_t(25));
        for (int i = 0; i < 25; ++i)
            QCOMPARE_JSON(onDisk["savedSnips"][size_t(i)]["description"], Json(std::to_string(i)));
    }

    void saveWithoutTheFileFailsAndKeepsTheChangeInMemory()
    {
        createVault();
        // With the file removed, the next save fails with "Cannot open file". The host stays in
        // memory, and the file is not recreated.
        QVERIFY(QFile::remove(m_docs->vaultFile()));
        const QString failure = failureText(vault().addHost(host("1", "kept")));
        QVERIFY2(failure.startsWith(QStringLiteral("Exception: Cannot open file")), qPrintable(failure));
        QCOMPARE(vault().getHosts().size(), size_t(1));
        QVERIFY(!QFile::exists(m_docs->vaultFile()));
    }

    void aWriteThatFailsHalfWayLeavesTheOldFileIntact()
    {
        createVault();
        for (int i = 0; i < 200; ++i)
            (*vault().document())["hosts"].push_back(host(std::to_string(i).c_str(), "padding host"));
        const QByteArray before = fileBytes(m_docs->vaultFile());

        // A file size limit makes the write fail part way through, as a full disk would.
        rlimit original{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
        // With SIGXFSZ ignored, going over the size limit makes the write fail instead of killing
        // the test process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = original;
        // The soft limit is the old file size plus 4096 bytes.
        limited.rlim_cur = rlim_t(before.size() + 4096);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const QString failure = failureText(vault().saveVault());
        // The limit and the handler are restored before any QCOMPARE can return early, so a
        // failure here cannot leave them in force for later tests.
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY2(failure.startsWith(QStringLiteral("Exception: Cannot write file")), qPrintable(failure));
        QCOMPARE(fileBytes(m_docs->vaultFile()), before);
        // Only vault.encrypted remains, hidden files included, so the failed write left no partial
        // file behind.
        QCOMPARE(QDir(m_docs->vaultDirectory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("vault.encrypted")});
        QCOMPARE(vault().getHosts().size(), size_t(200));
        awaitTask(vault().saveVault()); // and a later save succeeds
        QCOMPARE_JSON(documentOnDisk(m_docs->vaultFile(), "master")["hosts"].size(), size_t(200));
    }

    // Unlocking an unlocked vault, locking it twice and giving a wrong password add nothing to the
    // count. Only real changes of state emit the signal.
    void lockStateIsAnnouncedOncePerChange()
    {
        QSignalSpy lockState(&vault(), &VaultService::lockStateChanged);
        createVault();
        QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("master")))); // already unlocked: no change
        QCOMPARE(lockState.count(), 1);
        vault().lockVault();
        vault().lockVault();
        QCOMPARE(lockState.count(), 2);
        QCOMPARE(lockState.at(1).at(0).toBool(), false);
        QVERIFY(!awaitTask(vault().unlockVault(QStringLiteral("wrong"))));
        QCOMPARE(lockState.count(), 2);
        QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("master"))));
        QCOMPARE(lockState.count(), 3);
    }

    void deleteRemovesTheFileAndLocks()
    {
        createVault();
        QSignalSpy lockState(&vault(), &VaultService::lockStateChanged);
        awaitTask(vault().deleteVault());
        QVERIFY(!QFile::exists(m_docs->vaultFile()));
        QVERIFY(!vault().isUnlocked());
        QCOMPARE(lockState.count(), 1);
        // Deleting emitted once and locked the vault.
        awaitTask(vault().deleteVault()); // locked and no file: nothing to do, no error
        QCOMPARE(lockState.count(), 1);
    }

    // decryptVaultData takes the other vault's salt explicitly and decrypts with the password the
    // service holds since the vault was created.
    void decryptsAnotherVaultsDataWithTheHeldPassword()
    {
        const std::string salt = VaultCrypto::generateSalt();
        const std::string data = VaultCrypto::encrypt(R"({"hosts":[{"id":"x"}]})", "master", salt);
        createVault();
        QCOMPARE(awaitTask(vault().decryptVaultData(data, salt, 1)),
                 std::string(R"({"hosts":[{"id":"x"}]})"));
    }
};

// No GUI is needed here, so the test runs with a QCoreApplication.
QTEST_GUILESS_MAIN(VaultServiceTest)
#include "tst_vault_service.moc"
