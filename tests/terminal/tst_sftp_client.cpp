// The SFTP client and file copies against a real OpenSSH sshd's sftp-server, through a session's worker:
// listing (sizes, times, links, unreadable folders), a tree of odd names up and down, errors of
// permission and of a full disk, and a cancelled copy that leaves nothing under its final name.

#include "SshSessionProbe.h"
#include "support/LocalFiles.h"
#include "support/SshdFixture.h"
#include "terminal/SftpCall.h"
#include "terminal/SftpFileCopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

using TestSupport::makeUnwritable;
using TestSupport::readFile;
using TestSupport::writeFile;

using Direction = SftpFileCopy::Direction;

// Copies one file whole; the failure's text, or empty.
QString copy(SshSession& session, Direction direction, const QString& local, const QString& remote,
             bool replace = false)
{
    // Runs one SftpFileCopy on the session's worker, stepping up to 1 MiB at a time until step()
    // reports the copy done. The lambda's value is ignored, so an empty error text means success.
    // Arguments are captured by value for the call made on the worker.
    return onWorker(session,
                    [=](SftpClient& client) {
                        SftpFileCopy copy(direction, local, remote, replace);
                        while (!copy.step(client, 1 << 20)) {
                        }
                        return true;
                    })
        .error;
}

// The generator is seeded with the size, so the same size always gives the same bytes. The
// contents are reproducible from run to run.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char& byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// Every file under `folder` (relative paths), sorted.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    // Hidden and System bring in dot files, such as a copy's leftover temporary file, and entries
    // like dangling links. Folders are not listed, so an empty folder adds nothing. Sorting makes
    // two trees comparable regardless of iteration order.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

// All tests share one sshd and one open session. Each test works in its own folder under m_work,
// which sshd's sftp-server reaches because it runs on the same machine.
class SftpClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void opensOnTheHomeFolder();
    void listsSizesTimesLinksAndPermissions();
    void unreadableFolderFailsWithTheReason();
    void treeOfOddNamesGoesUpAndComesBackIdentical();
    void copyOntoAnExistingNameReplacesOnlyWhenAsked();
    void permissionErrorsNameTheReasonAndLeaveNothing();
    void fullDiskNamesTheReasonAndLeavesNothing();
    void cancelledCopyLeavesNoFile_data();
    void cancelledCopyLeavesNoFile();
    void downloadOfAFileThatShrinksFailsAndLeavesNothing();
    void removesFoldersRecursivelyAndRenames();

private:
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    // Opened once in initTestCase and used by every test through session().
    std::unique_ptr<SshSessionProbe> m_probe;
    QTemporaryDir m_work;
    QString m_tiny; // a 1 MiB file system, when the test may mount one
    QString m_keyId;
    SshSession& session() { return m_probe->session; }
};

// If the effective user is not root, or any of unshare, the recursive private remount of / or the
// tmpfs mount fails, m_tiny stays empty. Only the full-disk test is skipped then.
void SftpClientTest::initTestCase()
{
    // As root, a private mount namespace (inherited by sshd and its sftp-server) holds a tiny file system
    // for the full-disk case; the machine's mounts stay as they are.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        const QString tiny = m_work.filePath(QStringLiteral("tiny"));
        QDir().mkpath(tiny);
        // The size=1m limit gives a 1 MiB tmpfs, too small for the 2 MiB file the full-disk test
        // copies.
        if (::mount("tmpfs", tiny.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") == 0)
            m_tiny = tiny;
    }
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    const auto key = m_sshd->generateKey(QStringLiteral("sftp"), QStringLiteral("ed25519"));
    m_sshd->authorize(key.publicKey);
    Json record = Json::object();
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    m_keyId = SshTestStores::instance().addKey(std::move(record));
    const QString error = m_sshd->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // A host record without portForwards: this session needs only its SFTP channel.
    Json host = Json::object();
    host["hostname"] = m_sshd->host().toStdString();
    host["port"] = m_sshd->port();
    host["username"] = m_sshd->userName().toStdString();
    host["authMethod"] = "ssh_key";
    host["sshKeyId"] = m_keyId.toStdString();
    m_probe = std::make_unique<SshSessionProbe>();
    QVERIFY2(m_probe->open(host), qPrintable(m_probe->failure.value_or(QString())));
}

void SftpClientTest::cleanupTestCase()
{
    // The session goes before sshd, and the detached unmount after both, while waiting for the
    // workers is not checked.
    m_probe.reset();
    m_sshd.reset();
    if (!m_tiny.isEmpty())
        ::umount2(m_tiny.toLocal8Bit().constData(), MNT_DETACH);
    SshSession::waitForAllWorkers(std::chrono::seconds(10));
}

void SftpClientTest::opensOnTheHomeFolder()
{
    // "." is resolved by the server against the folder the session starts in. It is compared with
    // the canonical path of the effective user's home, so symlinks on either side do not matter.
    const auto home =
        onWorker(session(), [](SftpClient& client) { return client.canonicalPath(QStringLiteral(".")); });
    QVERIFY2(home.error.isEmpty(), qPrintable(home.error));
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    QCOMPARE(*home.value, QFileInfo(QString::fromLocal8Bit(user->pw_dir)).canonicalFilePath());
}

void SftpClientTest::listsSizesTimesLinksAndPermissions()
{
    const QString dir = m_work.filePath(QStringLiteral("listing"));
    QDir().mkpath(dir + QStringLiteral("/folder"));
    writeFile(dir + QStringLiteral("/file.txt"), QByteArray(1234, 'x'));
    writeFile(dir + QStringLiteral("/.hidden"), "h");
    QFile::setPermissions(dir + QStringLiteral("/file.txt"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    // Sets both access and modification time to the same value, which the listing must report as
    // modified.
    utimbuf times{1700000000, 1700000000};
    ::utime(QFile::encodeName(dir + QStringLiteral("/file.txt")).constData(), &times);
    // The link targets are relative, so they resolve inside dir. "nowhere" does not exist, which
    // makes dangling a broken link.
    QFile::link(QStringLiteral("folder"), dir + QStringLiteral("/link-to-folder"));
    QFile::link(QStringLiteral("file.txt"), dir + QStringLiteral("/link-to-file"));
    QFile::link(QStringLiteral("nowhere"), dir + QStringLiteral("/dangling"));

    const auto listing = onWorker(session(), [dir](SftpClient& client) { return client.list(dir); });
    QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
    QMap<QString, RemoteEntry> byName;
    for (const RemoteEntry& entry : *listing.value)
        byName.insert(entry.name, entry);
    // QMap keys come back sorted. The expected list has neither "." nor "..", so the listing must
    // leave them out.
    QCOMPARE(byName.keys(),
             (QStringList{".hidden", "dangling", "file.txt", "folder", "link-to-file", "link-to-folder"}));

    const RemoteEntry file = byName.value(QStringLiteral("file.txt"));
    QCOMPARE(file.kind, RemoteEntry::Kind::File);
    QCOMPARE(file.size, 1234);
    QCOMPARE(file.modified, 1700000000);
    // Owner read and write plus group read give the text -rw-r-----.
    QCOMPARE(file.permissionText(), QStringLiteral("-rw-r-----"));
    QVERIFY(byName.value(QStringLiteral("folder")).isFolder());
    QCOMPARE(byName.value(QStringLiteral("folder")).permissionText().at(0), QLatin1Char('d'));
    // A link keeps the kind Link, while isFolder follows its target: true for a folder, false for
    // a file or a missing target.
    QCOMPARE(byName.value(QStringLiteral("link-to-folder")).kind, RemoteEntry::Kind::Link);
    QVERIFY(byName.value(QStringLiteral("link-to-folder")).isFolder());
    QVERIFY(!byName.value(QStringLiteral("link-to-file")).isFolder());
    QVERIFY(!byName.value(QStringLiteral("dangling")).isFolder());
}

void SftpClientTest::unreadableFolderFailsWithTheReason()
{
    // Root ignores the missing read permission, so this case cannot fail for root.
    if (::geteuid() == 0)
        QSKIP("root reads every folder");
    const QString dir = m_work.filePath(QStringLiteral("closed"));
    QDir().mkpath(dir);
    // Write permission alone leaves the owner unable to read or enter the folder.
    QFile::setPermissions(dir, QFileDevice::WriteOwner);
    const auto listing = onWorker(session(), [dir](SftpClient& client) { return client.list(dir); });
    // Permissions are restored before the check, so a failing QCOMPARE does not leave a folder
    // that m_work cannot remove.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(listing.error, QStringLiteral("Permission denied"));
}

void SftpClientTest::treeOfOddNamesGoesUpAndComesBackIdentical()
{
    const QString local = m_work.filePath(QStringLiteral("tree-local"));
    const QString remote = m_work.filePath(QStringLiteral("tree-remote"));
    const QString back = m_work.filePath(QStringLiteral("tree-back"));
    // The names cover a space, non-ASCII letters, a newline and a subfolder whose name has a
    // space.
    const QStringList names{QStringLiteral("a b.txt"), QStringLiteral("ünï cödé ✓.txt"),
                            QStringLiteral("new\nline"), QStringLiteral("sub dir/empty"),
                            QStringLiteral("sub dir/big.bin")};
    QDir().mkpath(local + QStringLiteral("/sub dir"));
    for (const QString& name : names) {
        // big.bin has 3 MiB + 17 = 3,145,745 bytes, so it takes four 1 MiB steps, the last a
        // partial one. empty has 0 bytes; each other file has 100 bytes plus its name's length.
        const qsizetype size = name.endsWith(QLatin1String("big.bin")) ? 3 * 1024 * 1024 + 17
                               : name.endsWith(QLatin1String("empty")) ? 0
                                                                       : 100 + name.size();
        writeFile(local + QLatin1Char('/') + name, randomBytes(size));
    }
    // The remote folders are made through the client before any upload, and the local folder for
    // the return trip is made directly.
    const auto made = onWorker(session(), [remote](SftpClient& client) {
        client.makeFolder(remote);
        client.makeFolder(remote + QStringLiteral("/sub dir"));
        return true;
    });
    QVERIFY2(made.error.isEmpty(), qPrintable(made.error));
    QDir().mkpath(back + QStringLiteral("/sub dir"));
    for (const QString& name : names) {
        const QString up = copy(session(), Direction::Upload, local + QLatin1Char('/') + name,
                                remote + QLatin1Char('/') + name);
        QVERIFY2(up.isEmpty(), qPrintable(name + QStringLiteral(": ") + up));
        // Each name is downloaded from the copy just uploaded, so every file makes a full round
        // trip.
        const QString down = copy(session(), Direction::Download, back + QLatin1Char('/') + name,
                                  remote + QLatin1Char('/') + name);
        QVERIFY2(down.isEmpty(), qPrintable(name + QStringLiteral(": ") + down));
    }
    // The remote tree lives on this machine too, so both trees are compared directly.
    QCOMPARE(filesUnder(remote), filesUnder(local));
    QCOMPARE(filesUnder(back), filesUnder(local));
    for (const QString& name : names) {
        QVERIFY2(readFile(remote + QLatin1Char('/') + name) == readFile(local + QLatin1Char('/') + name),
                 qPrintable(name));
        QVERIFY2(readFile(back + QLatin1Char('/') + name) == readFile(local + QLatin1Char('/') + name),
                 qPrintable(name));
    }
}

void SftpClientTest::copyOntoAnExistingNameReplacesOnlyWhenAsked()
{
    const QString dir = m_work.filePath(QStringLiteral("existing"));
    QDir().mkpath(dir + QStringLiteral("/remote"));
    QDir().mkpath(dir + QStringLiteral("/local"));
    writeFile(dir + QStringLiteral("/new.txt"), "new");
    writeFile(dir + QStringLiteral("/remote/name.txt"), "old remote");
    writeFile(dir + QStringLiteral("/local/name.txt"), "old local");

    // Without replace, an upload onto an existing name must fail. The old content and the folder's
    // single file must both survive, so no temporary file is left either.
    QVERIFY(!copy(session(), Direction::Upload, dir + QStringLiteral("/new.txt"),
                  dir + QStringLiteral("/remote/name.txt"))
                 .isEmpty());
    QCOMPARE(readFile(dir + QStringLiteral("/remote/name.txt")), QByteArray("old remote"));
    QCOMPARE(filesUnder(dir + QStringLiteral("/remote")), QStringList{QStringLiteral("name.txt")});
    QCOMPARE(copy(session(), Direction::Upload, dir + QStringLiteral("/new.txt"),
                  dir + QStringLiteral("/remote/name.txt"), true),
             QString());
    QCOMPARE(readFile(dir + QStringLiteral("/remote/name.txt")), QByteArray("new"));

    // A download without replace reports the system's "File exists" and leaves the local file as
    // it was.
    QCOMPARE(copy(session(), Direction::Download, dir + QStringLiteral("/local/name.txt"),
                  dir + QStringLiteral("/remote/name.txt")),
             QStringLiteral("File exists"));
    QCOMPARE(readFile(dir + QStringLiteral("/local/name.txt")), QByteArray("old local"));
    QCOMPARE(filesUnder(dir + QStringLiteral("/local")), QStringList{QStringLiteral("name.txt")});
    QCOMPARE(copy(session(), Direction::Download, dir + QStringLiteral("/local/name.txt"),
                  dir + QStringLiteral("/remote/name.txt"), true),
             QString());
    QCOMPARE(readFile(dir + QStringLiteral("/local/name.txt")), QByteArray("new"));
}

void SftpClientTest::permissionErrorsNameTheReasonAndLeaveNothing()
{
    const QString dir = m_work.filePath(QStringLiteral("locked"));
    QDir().mkpath(dir + QStringLiteral("/remote"));
    QDir().mkpath(dir + QStringLiteral("/local"));
    writeFile(dir + QStringLiteral("/file.bin"), randomBytes(100000));
    // Both destination folders are made unwritable before either copy starts.
    QVERIFY(makeUnwritable(dir + QStringLiteral("/remote"), true));
    QVERIFY(makeUnwritable(dir + QStringLiteral("/local"), true));
    const QString up = copy(session(), Direction::Upload, dir + QStringLiteral("/file.bin"),
                            dir + QStringLiteral("/remote/file.bin"));
    const QString down = copy(session(), Direction::Download, dir + QStringLiteral("/local/file.bin"),
                              dir + QStringLiteral("/file.bin"));
    // Removing the locked remote folder must fail as well, reporting the reason.
    const auto removal = onWorker(session(), [dir](SftpClient& client) {
        client.removeRecursively(dir + QStringLiteral("/remote"));
        return true;
    });
    // Write permission is restored before the checks, so a failing comparison leaves a folder that
    // m_work can still remove.
    makeUnwritable(dir + QStringLiteral("/remote"), false);
    makeUnwritable(dir + QStringLiteral("/local"), false);
    QCOMPARE(up, QStringLiteral("Permission denied"));
    // Either text is accepted for the download's refusal.
    QVERIFY2(down == QStringLiteral("Permission denied") || down == QStringLiteral("Operation not permitted"),
             qPrintable(down));
    QCOMPARE(removal.error, QStringLiteral("Permission denied"));
    QCOMPARE(filesUnder(dir + QStringLiteral("/remote")), QStringList());
    QCOMPARE(filesUnder(dir + QStringLiteral("/local")), QStringList());
}

void SftpClientTest::fullDiskNamesTheReasonAndLeavesNothing()
{
    if (m_tiny.isEmpty())
        QSKIP("no tiny file system: mounting needs root and a private mount namespace");
    // 2 MiB does not fit into the 1 MiB tmpfs, in either direction.
    const QString big = m_work.filePath(QStringLiteral("two-megabytes.bin"));
    writeFile(big, randomBytes(2 * 1024 * 1024));
    QCOMPARE(copy(session(), Direction::Upload, big, m_tiny + QStringLiteral("/up.bin")),
             QStringLiteral("No space left on device"));
    QCOMPARE(filesUnder(m_tiny), QStringList());
    // For the download, the local destination is inside the tiny file system. The test process
    // shares the private mount namespace made in initTestCase, so it writes into the same tmpfs
    // that sshd uses.
    QCOMPARE(copy(session(), Direction::Download, m_tiny + QStringLiteral("/down.bin"), big),
             QStringLiteral("No space left on device"));
    QCOMPARE(filesUnder(m_tiny), QStringList());
}

void SftpClientTest::cancelledCopyLeavesNoFile_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::newRow("upload") << Direction::Upload;
    QTest::newRow("download") << Direction::Download;
}

void SftpClientTest::cancelledCopyLeavesNoFile()
{
    QFETCH(Direction, direction);
    const QString source = m_work.filePath(QStringLiteral("cancel-source.bin"));
    writeFile(source, randomBytes(8 * 1024 * 1024));
    QTemporaryDir target;
    const QString destination = target.filePath(QStringLiteral("copy.bin"));
    const QString local = direction == Direction::Upload ? source : destination;
    const QString remote = direction == Direction::Upload ? destination : source;
    const QString targetPath = target.path();
    // A single 1 MiB step of an 8 MiB file cannot finish. The destination folder is listed at that
    // point, then the copy is abandoned.
    const auto midway = onWorker(session(), [=](SftpClient& client) {
        SftpFileCopy copy(direction, local, remote, false);
        const bool finished = copy.step(client, 1024 * 1024);
        const QStringList during = filesUnder(targetPath);
        copy.abandon(client);
        return std::make_pair(finished, during);
    });
    QVERIFY2(midway.error.isEmpty(), qPrintable(midway.error));
    QVERIFY(!midway.value->first);
    // An upload's temporary file has a name of its own; a download's has none (O_TMPFILE) where the
    // system allows.
    QVERIFY(!midway.value->second.contains(QStringLiteral("copy.bin")));
    // Midway, an upload's only entry is its hidden temporary file, never the final name.
    if (direction == Direction::Upload)
        QCOMPARE(midway.value->second, QStringList{QStringLiteral(".copy.bin.orvelle-part")});
    // After abandon, even the temporary file is gone.
    QCOMPARE(filesUnder(target.path()), QStringList());
}

void SftpClientTest::downloadOfAFileThatShrinksFailsAndLeavesNothing()
{
    // The remote file is cut short once the copy is under way: its reads end early, as they would from
    // a server that answers less than it is asked for. The copy must not pass for the whole file.
    const QString source = m_work.filePath(QStringLiteral("shrinking.bin"));
    writeFile(source, randomBytes(8 * 1024 * 1024));
    QTemporaryDir target;
    const QString destination = target.filePath(QStringLiteral("copy.bin"));
    const auto outcome = onWorker(session(), [=](SftpClient& client) {
        SftpFileCopy copy(Direction::Download, destination, source, false);
        // If the first step had already finished, the lambda returns false with no error, and the
        // comparison with changedWhileReadText below fails.
        if (copy.step(client, 1024 * 1024))
            return false;
        // With 1 MiB of 8 MiB read, the source is cut to 2 MiB. Later reads end there, well before
        // the size the copy started with.
        QFile(source).resize(2 * 1024 * 1024);
        while (!copy.step(client, 1024 * 1024)) {
        }
        return true;
    });
    // The copy must end with this error rather than finish a 2 MiB file, and it must leave nothing
    // in the target folder.
    QCOMPARE(outcome.error, SftpClient::changedWhileReadText);
    QCOMPARE(filesUnder(target.path()), QStringList());
}

void SftpClientTest::removesFoldersRecursivelyAndRenames()
{
    const QString dir = m_work.filePath(QStringLiteral("removal"));
    QDir().mkpath(dir + QStringLiteral("/a/b/c"));
    writeFile(dir + QStringLiteral("/a/b/c/file"), "x");
    writeFile(dir + QStringLiteral("/a/top"), "y");
    QDir().mkpath(dir + QStringLiteral("/kept"));
    writeFile(dir + QStringLiteral("/kept/file"), "z");
    // a/link points at kept by absolute path. Removing a recursively must delete the link but
    // leave kept and its file alone.
    QFile::link(dir + QStringLiteral("/kept"), dir + QStringLiteral("/a/link"));
    const auto done = onWorker(session(), [dir](SftpClient& client) {
        client.rename(dir + QStringLiteral("/a/top"), dir + QStringLiteral("/moved"));
        client.removeRecursively(dir + QStringLiteral("/a"));
        // Only "kept" and "moved" should remain in dir once "a" has been removed.
        return client.list(dir).size();
    });
    QVERIFY2(done.error.isEmpty(), qPrintable(done.error));
    QCOMPARE(*done.value, 2);
    QCOMPARE(readFile(dir + QStringLiteral("/moved")), QByteArray("y"));
    QCOMPARE(readFile(dir + QStringLiteral("/kept/file")), QByteArray("z")); // the link went, not its target
}

QTEST_MAIN(SftpClientTest)
#include "tst_sftp_client.moc"
