#include "core/AppError.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/EnvironmentPath.h"
#include "support/TempDocumentsDir.h"

#ifdef VAULT_CRASH_WITH_SERVER
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "support/CloudServer.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

using TestSupport::awaitTask;

namespace {

// Rounds per kill test; ORVELLE_FAULT_ROUNDS raises it for a long run (`scripts/test --faults`).
int roundCount()
{
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("ORVELLE_FAULT_ROUNDS", &ok);
    return ok && rounds > 0 ? rounds : 60;
}

using Ids = std::set<std::string>;

Ids idsOf(const Json& list)
{
    Ids result;
    for (const Json& record : list)
        result.insert(record.value("id", std::string()));
    return result;
}

// `before` plus the snips "<prefix>-1" .. "<prefix>-<count>" the helper adds.
Ids withAdded(Ids before, const QString& prefix, long count)
{
    for (long n = 1; n <= count; ++n)
        before.insert(prefix.toStdString() + "-" + std::to_string(n));
    return before;
}

QString describe(const Ids& ids)
{
    QStringList names;
    for (const std::string& id : ids)
        names << QString::fromStdString(id);
    return QStringLiteral("{%1}").arg(names.join(QLatin1Char(',')));
}

// What the helper announced before it was killed.
struct Progress
{
    long saved = 0;  // the last "saved N"
    long synced = 0; // the last "synced N"
    QByteArray lastLine;
    QByteArray failure; // a line the helper printed when it gave up
    bool exitedByItself = false;

    bool killedIn(const char* step) const { return lastLine.startsWith(step); }
    long lastNumber() const { return lastLine.mid(lastLine.indexOf(' ') + 1).toLong(); }
};

// Starts the helper, waits until it has unlocked the vault, lets it run for a random moment of up
// to `maxRunMs` and kills it with SIGKILL.
Progress runAndKill(const QStringList& arguments, int maxRunMs)
{
    Progress progress;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(TestSupport::environmentPath("ORVELLE_VAULT_SAVE_LOOP"), arguments);
    if (!child.waitForStarted() || !child.waitForReadyRead(30000)) {
        progress.failure = "the helper did not start";
        return progress;
    }
    const QByteArray first = child.readLine().trimmed();
    if (first != "ready") {
        progress.failure = "the helper did not unlock the vault: " + first;
        child.kill();
        child.waitForFinished();
        return progress;
    }
    QThread::msleep(QRandomGenerator::global()->bounded(1, maxRunMs));
    progress.exitedByItself = child.state() != QProcess::Running;
    child.kill();
    child.waitForFinished();

    for (const QByteArray& raw : child.readAllStandardOutput().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        progress.lastLine = line;
        if (line.startsWith("saved "))
            progress.saved = line.mid(6).toLong();
        else if (line.startsWith("synced "))
            progress.synced = line.mid(7).toLong();
        else if (line.startsWith("sync failed") || line.startsWith("unlock failed"))
            progress.failure = line;
    }
    return progress;
}

// The snips the vault file holds must be `before` plus every acknowledged save, and at most the one
// save that was in progress. Returns the ids found; sets `reachedFile` when that save had landed.
Ids checkLocalVault(const Ids& before, const QString& prefix, const Progress& progress, int round,
                    bool& reachedFile)
{
    auto& vault = VaultService::instance();
    if (!awaitTask(vault.unlockVault(QStringLiteral("master")))) {
        QTest::qFail(qPrintable(QStringLiteral("the vault did not open after round %1").arg(round)), __FILE__,
                     __LINE__);
        return {};
    }
    const Ids found = idsOf(vault.getSnips());
    const Ids acknowledged = withAdded(before, prefix, progress.saved);
    const bool inProgress = progress.killedIn("saving ");
    reachedFile = inProgress && found == withAdded(before, prefix, progress.saved + 1);
    if (found != acknowledged && !reachedFile) {
        QTest::qFail(
            qPrintable(QStringLiteral("round %1 (last step \"%2\"): the vault holds %3, expected %4%5")
                           .arg(round)
                           .arg(QString::fromLatin1(progress.lastLine), describe(found),
                                describe(acknowledged),
                                inProgress ? QStringLiteral(" or one more") : QString())),
            __FILE__, __LINE__);
    }
    if (vault.getHosts().size() != 2000)
        QTest::qFail(qPrintable(QStringLiteral("round %1: %2 hosts").arg(round).arg(vault.getHosts().size())),
                     __FILE__, __LINE__);
    return found;
}

// A vault with enough content that each save and sync takes long enough to be caught in the middle.
void createPaddedVault()
{
    auto& vault = VaultService::instance();
    awaitTask(vault.createVault(QStringLiteral("master")));
    for (int i = 0; i < 2000; ++i)
        (*vault.document())["hosts"].push_back(Json{{"id", std::to_string(i)},
                                                    {"name", "padding host " + std::to_string(i)},
                                                    {"hostname", "10.0.0.1"},
                                                    {"port", 22}});
    awaitTask(vault.saveVault());
    vault.lockVault();
}

// Files beside the vault file: what killed saves left behind.
qsizetype strayFiles(const QString& vaultDirectory)
{
    return QDir(vaultDirectory).entryList(QDir::Files | QDir::Hidden).size() - 1;
}

#ifdef VAULT_CRASH_WITH_SERVER
const QString kStoreService = QStringLiteral("orvelle-tests-vault-crash");

// The cloud copy as the server holds it, decrypted with the unlocked vault's master password;
// none when the account has no copy. Fails the test when it does not decrypt or parse.
std::optional<Json> cloudDocument()
{
    const std::optional<Json> copy = awaitTask(SyncService::instance().downloadVault());
    if (!copy)
        return std::nullopt;
    return JsonUtil::parse(awaitTask(
        VaultService::instance().decryptVaultData(copy->at("encryptedData").get<std::string>(),
                                                  copy->at("salt").get<std::string>(), copy->at("version"))));
}
#endif

} // namespace

// A process that keeps changing the vault is killed with SIGKILL at random moments; every time, the
// vault must still open and hold either the state before or the state after the save that was
// interrupted.
class VaultCrashTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWhileSavingTheVaultStillOpens()
    {
        TestSupport::TempDocumentsDir docs;
        createPaddedVault();

        const int rounds = roundCount();
        Ids snips;
        int midSave = 0, reached = 0;
        QElapsedTimer clock;
        clock.start();
        for (int round = 0; round < rounds; ++round) {
            const QString prefix = QStringLiteral("r%1").arg(round);
            const Progress progress = runAndKill(
                {docs.path(), QStringLiteral("master"), QStringLiteral("--id-prefix"), prefix}, 200);
            QVERIFY2(progress.failure.isEmpty(), progress.failure.constData());
            bool reachedFile = false;
            snips = checkLocalVault(snips, prefix, progress, round, reachedFile);
            if (QTest::currentTestFailed())
                return;
            midSave += progress.killedIn("saving ") ? 1 : 0;
            reached += reachedFile ? 1 : 0;
            VaultService::instance().lockVault();
        }
        qInfo("%d rounds in %.1f s: %zu saves completed; %d kills came during a save, %d of them after it "
              "had reached the file; %lld files left beside the vault",
              rounds, clock.elapsed() / 1000.0, snips.size(), midSave, reached,
              qlonglong(strayFiles(docs.vaultDirectory())));
    }

#ifdef VAULT_CRASH_WITH_SERVER
    // The helper adds a snip, saves and syncs with the real server, over and over. After each kill
    // the vault opens and holds the state before or after the interrupted save, and the server's
    // copy decrypts, parses and holds the state of the last completed sync or the one in progress.
    void killedWhileSavingAndSyncingBothCopiesStayUsable()
    {
        TestSupport::CloudServer server;
        TestSupport::TempDocumentsDir docs;
        CloudConfig::setBaseUrlForTesting(server.url());
        SecureStore::setServiceForTesting(kStoreService);
        awaitTask(SecureStore::clearAll());
        const auto restore = qScopeGuard([] {
            VaultService::resetForTesting();
            awaitTask(SecureStore::clearAll());
            SecureStore::setServiceForTesting(QString());
            CloudConfig::setBaseUrlForTesting(QUrl());
        });
        const QString email = QStringLiteral("crash@example.org");
        const QString accountPassword = QStringLiteral("Str0ng!pass");
        awaitTask(AuthService::instance().signup(email, accountPassword));
        const QString code = server.latestCode(email);
        QCOMPARE(code.size(), 6);
        awaitTask(AuthService::instance().verifyEmail(email, code));
        createPaddedVault();

        const int rounds = roundCount();
        Ids snips;
        std::optional<Ids> cloud; // none until the first upload
        int midSave = 0, saveReached = 0, midSync = 0, syncReached = 0, elsewhere = 0;
        QElapsedTimer clock;
        clock.start();
        for (int round = 0; round < rounds; ++round) {
            const QString prefix = QStringLiteral("r%1").arg(round);
            const Progress progress =
                runAndKill({docs.path(), QStringLiteral("master"), QStringLiteral("--id-prefix"), prefix,
                            QStringLiteral("--server"), server.url().toString(), QStringLiteral("--store"),
                            kStoreService},
                           400);
            QVERIFY2(progress.failure.isEmpty(), progress.failure.constData());
            QVERIFY2(!progress.exitedByItself, "the helper ended before it was killed");

            const Ids before = snips;
            bool reachedFile = false;
            snips = checkLocalVault(before, prefix, progress, round, reachedFile);
            if (QTest::currentTestFailed())
                return;

            std::optional<Json> document;
            try {
                document = cloudDocument();
            } catch (const std::exception& error) {
                QFAIL(qPrintable(QStringLiteral("round %1: the server copy does not open: %2")
                                     .arg(round)
                                     .arg(errorText(error))));
            }
            // Only this helper uploads, so the copy is what the local file held at some sync: the
            // last one completed, or the one that was cut short (if its upload got through).
            std::optional<Ids> expected = cloud;
            if (progress.synced > 0)
                expected = withAdded(before, prefix, progress.synced);
            std::optional<Ids> found;
            if (document) {
                QVERIFY(document->is_object());
                QCOMPARE(document->at("hosts").size(), size_t(2000));
                found = idsOf(document->at("savedSnips"));
            }
            const bool killedMidSync = progress.killedIn("syncing ");
            const bool uploaded = killedMidSync && found == withAdded(before, prefix, progress.lastNumber());
            QVERIFY2(found == expected || uploaded,
                     qPrintable(
                         QStringLiteral("round %1 (last step \"%2\"): the server copy holds %3, expected %4")
                             .arg(round)
                             .arg(QString::fromLatin1(progress.lastLine),
                                  found ? describe(*found) : QStringLiteral("nothing"),
                                  expected ? describe(*expected) : QStringLiteral("nothing"))));
            cloud = found;

            if (progress.killedIn("saving ")) {
                ++midSave;
                saveReached += reachedFile ? 1 : 0;
            } else if (killedMidSync) {
                ++midSync;
                syncReached += uploaded ? 1 : 0;
            } else {
                ++elsewhere;
            }
            VaultService::instance().lockVault();
        }
        qInfo("%d rounds in %.1f s: %zu snips saved, %zu on the server; kills during a save: %d (%d after it "
              "had reached the file), during a sync: %d (%d after the upload had landed), between steps: %d; "
              "%lld files left beside the vault",
              rounds, clock.elapsed() / 1000.0, snips.size(), cloud ? cloud->size() : size_t(0), midSave,
              saveReached, midSync, syncReached, elsewhere, qlonglong(strayFiles(docs.vaultDirectory())));
    }
#endif
};

int main(int argc, char* argv[])
{
    // A long run outlasts QtTest's default limit per test function; allow 1.5 s a round.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(std::max(300'000, roundCount() * 1500)));
    QCoreApplication app(argc, argv);
    VaultCrashTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vault_crash.moc"
