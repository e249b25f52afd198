#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

using TestSupport::awaitTask;

// A process that keeps saving is killed with SIGKILL at random moments; every time, the vault must
// still open and hold either the state before or the state after the save that was interrupted.
class VaultCrashTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWhileSavingTheVaultStillOpens()
    {
        TestSupport::TempDocumentsDir docs;
        auto& vault = VaultService::instance();
        awaitTask(vault.createVault(QStringLiteral("master")));
        // A larger document makes each save take long enough to be caught in the middle.
        for (int i = 0; i < 2000; ++i)
            (*vault.document())["hosts"].push_back(Json{{"id", std::to_string(i)},
                                                        {"name", "padding host " + std::to_string(i)},
                                                        {"hostname", "10.0.0.1"},
                                                        {"port", 22}});
        awaitTask(vault.saveVault());
        vault.lockVault();

        size_t snipsBefore = 0;
        int interruptedMidWay = 0;
        auto* random = QRandomGenerator::global();
        for (int round = 0; round < 60; ++round) {
            QProcess child;
            child.start(QStringLiteral(VAULT_SAVE_LOOP), {docs.path(), QStringLiteral("master")});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(30000));
            QVERIFY2(child.readLine().trimmed() == "ready", "the helper did not unlock the vault");
            QThread::msleep(random->bounded(1, 200));
            child.kill();
            QVERIFY(child.waitForFinished());

            size_t acknowledged = 0;
            for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
                if (line.startsWith("saved "))
                    acknowledged = line.mid(6).toULong();
            }

            QVERIFY2(awaitTask(vault.unlockVault(QStringLiteral("master"))),
                     qPrintable(QStringLiteral("the vault did not open after round %1").arg(round)));
            const size_t snips = vault.getSnips().size();
            QVERIFY2(snips == snipsBefore + acknowledged || snips == snipsBefore + acknowledged + 1,
                     qPrintable(QStringLiteral("round %1: %2 snips, %3 before, %4 acknowledged")
                                    .arg(round)
                                    .arg(snips)
                                    .arg(snipsBefore)
                                    .arg(acknowledged)));
            if (snips == snipsBefore + acknowledged)
                ++interruptedMidWay;
            QCOMPARE(vault.getHosts().size(), size_t(2000));
            snipsBefore = snips;
            vault.lockVault();
        }
        qInfo("%zu saves completed; %d of 60 kills came before the save in progress reached the file",
              snipsBefore, interruptedMidWay);
    }
};

QTEST_GUILESS_MAIN(VaultCrashTest)
#include "tst_vault_crash.moc"
