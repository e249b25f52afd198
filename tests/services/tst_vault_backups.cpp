// The backups that a restore leaves beside the vault file: how they are named and which are kept.

#include "core/AppError.h"
#include "core/Clock.h"
#include "services/VaultBackups.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class VaultBackupsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString vaultPath() const { return m_dir.filePath(QStringLiteral("vault.encrypted")); }
    QString backup(qint64 stamp) const
    {
        return vaultPath() + QStringLiteral(".bak-") + QString::number(stamp);
    }

private Q_SLOTS:
    void cleanup()
    {
        Clock::reset();
        for (const QString& name :
             QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(m_dir.filePath(name)).isDir() ? QDir(m_dir.filePath(name)).removeRecursively()
                                                            : QFile::remove(m_dir.filePath(name)));
    }

    // With a clock set back behind the newest backup, the new one is still named (and kept) as the
    // newest, so pruning never removes the vault it just moved aside. Files that only look like
    // backups are neither counted nor removed.
    void aNewBackupIsAlwaysTheNewestAndOnlyThreeStay()
    {
        for (const qint64 stamp : {5000, 7000, 6000})
            writeFile(backup(stamp), QByteArray::number(stamp));
        const QStringList strangers{QStringLiteral("vault.encrypted.bak-notes"),
                                    QStringLiteral("vault.encrypted.bak-"), QStringLiteral("other.bak-9999"),
                                    QStringLiteral("vault.encrypted.bak-99x")};
        for (const QString& name : strangers)
            writeFile(m_dir.filePath(name), "keep");
        writeFile(vaultPath(), "the local vault");

        Clock::setForTesting([] { return qint64(1000); });
        QCOMPARE(VaultBackups::moveAside(vaultPath()), backup(7001));
        QVERIFY(!QFile::exists(vaultPath()));
        QCOMPARE(fileBytes(backup(7001)), QByteArray("the local vault"));
        QCOMPARE(VaultBackups::list(vaultPath()), (QStringList{backup(7001), backup(7000), backup(6000)}));
        QVERIFY(!QFile::exists(backup(5000)));
        for (const QString& name : strangers)
            QVERIFY2(QFile::exists(m_dir.filePath(name)), qPrintable(name));

        // A name taken by something that is not a backup file moves on to the next millisecond.
        Clock::setForTesting([] { return qint64(9000); });
        QVERIFY(QDir().mkdir(backup(9000)));
        writeFile(vaultPath(), "the next vault");
        QCOMPARE(VaultBackups::moveAside(vaultPath()), backup(9001));
        QCOMPARE(VaultBackups::list(vaultPath()), (QStringList{backup(9001), backup(7001), backup(7000)}));
    }

    void aVaultThatCannotBeMovedStaysAndFails()
    {
        // The vault file is missing: nothing to move, and no backup is removed.
        for (const qint64 stamp : {1, 2, 3})
            writeFile(backup(stamp), "old");
        QVERIFY_THROWS_EXCEPTION(AppError, VaultBackups::moveAside(vaultPath()));
        QCOMPARE(VaultBackups::list(vaultPath()).size(), 3);
    }
};

QTEST_GUILESS_MAIN(VaultBackupsTest)
#include "tst_vault_backups.moc"
