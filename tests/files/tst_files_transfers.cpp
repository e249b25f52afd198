// The files panel's models: the remote listing's order (folders first, by each column, hidden entries),
// and the transfer queue against a real sshd's sftp-server: Replace / Skip / Keep both (once and for
// all), folders both ways, a cancel in the middle, an error that stops only its own file, and the
// temporary files of uploads that never finished, removed once nothing has written them for a while.

#include "files/LeftoverUploads.h"
#include "files/RemoteFileModel.h"
#include "files/TransferQueue.h"
#include "support/LocalFiles.h"
#include "support/SshdFixture.h"
#include "terminal/SftpCall.h"
#include "terminal/SshSessionProbe.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>
#include <sys/time.h>
#include <unistd.h>

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

using State = TransferQueue::State;
using Answer = TransferQueue::Answer;

// Every entry under `folder` (relative paths, folders with a trailing slash) with its bytes.
QMap<QString, QByteArray> treeOf(const QString& folder)
{
    // Folders are stored with a trailing slash and empty bytes, so empty folders take part in
    // comparisons. Hidden entries are included so that dotfiles and leftover parts are seen.
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (QFileInfo(path).isDir())
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        else
            tree.insert(relative, readFile(path));
    }
    return tree;
}

// Builds a listing entry by hand, so the model tests need no sftp.
RemoteEntry entry(const QString& name, RemoteEntry::Kind kind, qint64 size, qint64 modified, quint32 mode,
                  bool linkToFolder = false)
{
    RemoteEntry e;
    e.name = name;
    e.kind = kind;
    e.size = size;
    e.modified = modified;
    e.permissions = mode;
    e.linkToFolder = linkToFolder;
    return e;
}

// Sets both access and modification time to whole seconds. Returns false when utimes fails.
bool setModified(const QString& path, const QDateTime& time)
{
    // times[0] is the access time and times[1] the modification time.
    const timeval times[2] = {{time_t(time.toSecsSinceEpoch()), 0}, {time_t(time.toSecsSinceEpoch()), 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// The names in the model's row order, which is the order shown after sorting and hiding.
QStringList names(const RemoteFileModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.entryAt(row).name;
    return list;
}

} // namespace

class FilesTransfersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listingSortsFoldersFirstByEachColumn_data();
    void listingSortsFoldersFirstByEachColumn();
    void hiddenEntriesShowOnlyWhenAsked();
    void existingNameAsksReplaceSkipOrKeepBoth();
    void answerForAllHoldsForTheRestOfTheQueue();
    void foldersGoUpAndComeBackRecursively();
    void cancelInTheMiddleLeavesNoFile();
    void errorStopsOnlyItsOwnFile();
    void leftOverUploadFilesGoWhenTheFolderIsListed();

private:
    // Transfers get up to 60 s to finish.
    bool waitUntilIdle(int timeoutMs = 60000)
    {
        return QTest::qWaitFor([this] { return !m_queue->active(); }, timeoutMs);
    }
    // The states of every entry, in order.
    QList<State> states() const
    {
        QList<State> list;
        for (int row = 0; row < m_queue->rowCount(); ++row)
            list << m_queue->stateAt(row);
        return list;
    }

    // Held by unique_ptr so that cleanupTestCase can end the session before the sshd and then wait
    // for session workers.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    std::unique_ptr<SshSessionProbe> m_probe;
    std::unique_ptr<TransferQueue> m_queue;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void FilesTransfersTest::initTestCase()
{
    // The private key is stored in the test key store, and the host record refers to it by the
    // returned id.
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    const auto key = m_sshd->generateKey(QStringLiteral("files"), QStringLiteral("ed25519"));
    m_sshd->authorize(key.publicKey);
    Json record = Json::object();
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    const QString keyId = SshTestStores::instance().addKey(std::move(record));
    const QString error = m_sshd->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const Json host = {{"hostname", m_sshd->host().toStdString()},
                       {"port", m_sshd->port()},
                       {"username", m_sshd->userName().toStdString()},
                       {"authMethod", "ssh_key"},
                       {"sshKeyId", keyId.toStdString()}};
    m_probe = std::make_unique<SshSessionProbe>();
    // One session is opened for the whole test case and shared by every queue.
    QVERIFY2(m_probe->open(host), qPrintable(m_probe->failure.value_or(QString())));
}

void FilesTransfersTest::cleanupTestCase()
{
    m_probe.reset();
    m_sshd.reset();
    SshSession::waitForAllWorkers(std::chrono::seconds(10));
}

void FilesTransfersTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Each test gets a fresh queue and folder. The queue is given a function returning the shared
    // session rather than the session itself.
    m_queue = std::make_unique<TransferQueue>([this] { return &m_probe->session; });
}

void FilesTransfersTest::cleanup()
{
    // Waits for the queue to go idle, so no transfer is still running when the queue and folder
    // are destroyed.
    QVERIFY(waitUntilIdle());
    m_queue.reset();
    m_dir.reset();
}

void FilesTransfersTest::listingSortsFoldersFirstByEachColumn_data()
{
    // Each row lists the column clicks made in turn and the names expected afterwards.
    QTest::addColumn<QList<RemoteFileModel::Column>>("clicks");
    QTest::addColumn<QStringList>("order");
    using C = RemoteFileModel::Column;
    // By name: the folder and the link to a folder come before the files, and case is ignored
    // without number ordering, so file10 precedes File2 and file9. The hidden .profile is left
    // out.
    QTest::newRow("name") << QList<C>{} << QStringList{"a-link", "b", "file10", "File2", "file9"};
    // Name is the starting column, so one click on it turns the order. Folders still lead.
    QTest::newRow("name, turned") << QList<C>{C::Name}
                                  << QStringList{"b", "a-link", "file9", "File2", "file10"};
    // A first click on another column sorts ascending: sizes 10, 20, 300. Both folders are 4096,
    // and they fall back to a-link before b.
    QTest::newRow("size") << QList<C>{C::Size} << QStringList{"a-link", "b", "file9", "file10", "File2"};
    // A second click turns the order, including the tie between the folders.
    QTest::newRow("size, turned") << QList<C>{C::Size, C::Size}
                                  << QStringList{"b", "a-link", "File2", "file10", "file9"};
    // Ascending by time: folders 50 then 60; files 100, 200, 300.
    QTest::newRow("modified") << QList<C>{C::Modified}
                              << QStringList{"b", "a-link", "file10", "file9", "File2"};
    // Ascending modes: folders 0755 then 0777; files 0600, 0644, 0664.
    QTest::newRow("permissions") << QList<C>{C::Permissions}
                                 << QStringList{"b", "a-link", "File2", "file9", "file10"};
}

void FilesTransfersTest::listingSortsFoldersFirstByEachColumn()
{
    QFETCH(QList<RemoteFileModel::Column>, clicks);
    QFETCH(QStringList, order);
    using K = RemoteEntry::Kind;
    RemoteFileModel model;
    model.setEntries({entry("file9", K::File, 10, 200, 0644), entry("b", K::Folder, 4096, 50, 0755),
                      entry("File2", K::File, 300, 300, 0600), entry("a-link", K::Link, 4096, 60, 0777, true),
                      entry("file10", K::File, 20, 100, 0664), entry(".profile", K::File, 1, 1, 0644)});
    for (const auto column : clicks)
        model.sortBy(column);
    QCOMPARE(names(model), order);
}

void FilesTransfersTest::hiddenEntriesShowOnlyWhenAsked()
{
    RemoteFileModel model;
    model.setEntries({entry(".profile", RemoteEntry::Kind::File, 1, 1, 0644),
                      entry("notes", RemoteEntry::Kind::File, 1, 1, 0644)});
    QCOMPARE(names(model), QStringList{"notes"});
    model.setShowHidden(true);
    QCOMPARE(names(model), (QStringList{".profile", "notes"}));
    // Once shown, .profile is row 0, and mode 0644 is rendered as -rw-r--r--.
    QCOMPARE(model.data(model.index(0), RemoteFileModel::PermissionsRole).toString(),
             QStringLiteral("-rw-r--r--"));
}

void FilesTransfersTest::existingNameAsksReplaceSkipOrKeepBoth()
{
    // The sshd runs on this machine, so "remote" is a local path reached through sftp-server, and
    // the test can check it directly.
    const QString remote = m_dir->filePath(QStringLiteral("remote"));
    const QString local = m_dir->filePath(QStringLiteral("local"));
    writeFile(remote + QStringLiteral("/keep.txt"), "old keep");
    writeFile(remote + QStringLiteral("/skip.txt"), "old skip");
    writeFile(remote + QStringLiteral("/replace.txt"), "old replace");
    writeFile(remote + QStringLiteral("/.env"), "old env");
    for (const char* name : {"keep.txt", "skip.txt", "replace.txt", ".env"})
        writeFile(local + QLatin1Char('/') + QLatin1String(name), QByteArray("new ") + name);

    const QList<std::pair<QString, Answer>> answers{{QStringLiteral("keep.txt"), Answer::KeepBoth},
                                                    {QStringLiteral("skip.txt"), Answer::Skip},
                                                    {QStringLiteral("replace.txt"), Answer::Replace},
                                                    {QStringLiteral(".env"), Answer::KeepBoth}};
    // Each upload is answered with "this file only" (false) and finished before the next is added.
    // That way every question is about a known name.
    for (const auto& [name, answer] : answers) {
        m_queue->addUpload(local + QLatin1Char('/') + name, remote);
        QTRY_COMPARE_WITH_TIMEOUT(m_queue->conflictName(), name, 20000);
        m_queue->answer(answer, false);
        QVERIFY(waitUntilIdle());
    }
    QCOMPARE(states(), (QList<State>{State::Done, State::Skipped, State::Done, State::Done}));
    // Keep both puts " (1)" before the extension: keep (1).txt. A dotfile such as .env is treated
    // as all name and gets .env (1).
    QCOMPARE(treeOf(remote), (QMap<QString, QByteArray>{{".env", "old env"},
                                                        {".env (1)", "new .env"},
                                                        {"keep (1).txt", "new keep.txt"},
                                                        {"keep.txt", "old keep"},
                                                        {"replace.txt", "new replace.txt"},
                                                        {"skip.txt", "old skip"}}));

    // Downloads ask the same about the local folder.
    m_queue->addDownload(remote + QStringLiteral("/keep.txt"), false, local);
    // Locally keep.txt already holds "new keep.txt". Keep both saves the remote copy as keep
    // (1).txt.
    QTRY_COMPARE_WITH_TIMEOUT(m_queue->conflictName(), QStringLiteral("keep.txt"), 20000);
    m_queue->answer(Answer::KeepBoth, false);
    QVERIFY(waitUntilIdle());
    QCOMPARE(readFile(local + QStringLiteral("/keep (1).txt")), QByteArray("old keep"));
    QCOMPARE(readFile(local + QStringLiteral("/keep.txt")), QByteArray("new keep.txt"));
}

void FilesTransfersTest::answerForAllHoldsForTheRestOfTheQueue()
{
    const QString remote = m_dir->filePath(QStringLiteral("remote"));
    const QString local = m_dir->filePath(QStringLiteral("local"));
    for (const char* name : {"a", "b", "c"}) {
        writeFile(remote + QLatin1Char('/') + QLatin1String(name), "old");
        writeFile(local + QLatin1Char('/') + QLatin1String(name), "new");
    }
    writeFile(local + QStringLiteral("/fresh"), "fresh");
    for (const char* name : {"a", "b", "fresh", "c"})
        m_queue->addUpload(local + QLatin1Char('/') + QLatin1String(name), remote);
    // With a, b, fresh and c queued, only one question comes. Replace with true then answers the
    // later conflict of b and c, while fresh has no conflict at all.
    QTRY_COMPARE_WITH_TIMEOUT(m_queue->conflictName(), QStringLiteral("a"), 20000);
    m_queue->answer(Answer::Replace, true);
    QVERIFY(waitUntilIdle());
    QVERIFY(m_queue->conflictName().isEmpty());
    QCOMPARE(states(), QList<State>(4, State::Done));
    QCOMPARE(treeOf(remote),
             (QMap<QString, QByteArray>{{"a", "new"}, {"b", "new"}, {"c", "new"}, {"fresh", "fresh"}}));
}

void FilesTransfersTest::foldersGoUpAndComeBackRecursively()
{
    const QString local = m_dir->filePath(QStringLiteral("project"));
    const QString remote = m_dir->filePath(QStringLiteral("remote"));
    const QString back = m_dir->filePath(QStringLiteral("back"));
    // Names with a space, non-ASCII letters and a newline, a file of 700000 bytes four levels
    // down, and an empty folder all have to make the round trip unchanged.
    writeFile(local + QStringLiteral("/read me.md"), "spaces");
    writeFile(local + QStringLiteral("/ünï/cödé ✓.txt"), "utf-8");
    writeFile(local + QStringLiteral("/line\nbreak"), "newline");
    writeFile(local + QStringLiteral("/deep/er/still/data.bin"), QByteArray(700000, 'd'));
    QDir().mkpath(local + QStringLiteral("/empty"));
    QDir().mkpath(remote);
    QDir().mkpath(back);

    // Uploading a folder into remote creates remote/project.
    m_queue->addUpload(local, remote);
    QVERIFY(waitUntilIdle());
    QCOMPARE(treeOf(remote + QStringLiteral("/project")), treeOf(local));
    // true marks the remote path as a folder.
    m_queue->addDownload(remote + QStringLiteral("/project"), true, back);
    QVERIFY(waitUntilIdle());
    QCOMPARE(treeOf(back + QStringLiteral("/project")), treeOf(local));
    for (int row = 0; row < m_queue->rowCount(); ++row)
        QVERIFY2(m_queue->stateAt(row) == State::Done, qPrintable(m_queue->errorAt(row)));
}

void FilesTransfersTest::cancelInTheMiddleLeavesNoFile()
{
    const QString local = m_dir->filePath(QStringLiteral("big.bin"));
    const QString remote = m_dir->filePath(QStringLiteral("remote"));
    // 256 MiB of seeded random bytes make the transfer last long enough to be caught part-way.
    // fillRange counts 32-bit words, hence size / 4.
    QByteArray bytes(256 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    writeFile(local, bytes);
    // Frees the buffer once it is on disk.
    bytes.clear();
    QDir().mkpath(remote);

    m_queue->addUpload(local, remote);
    const QModelIndex first = m_queue->index(0);
    // Progress above 0 and below 1 means the cancel lands while bytes are still moving.
    QVERIFY(QTest::qWaitFor([&] { return m_queue->data(first, TransferQueue::ProgressRole).toDouble() > 0; },
                            30000));
    QVERIFY(m_queue->data(first, TransferQueue::ProgressRole).toDouble() < 1);
    m_queue->cancel(0);
    QVERIFY(waitUntilIdle());
    QCOMPARE(m_queue->stateAt(0), State::Cancelled);
    // An empty tree means the cancelled upload left neither the file nor a temporary part behind.
    QCOMPARE(treeOf(remote), (QMap<QString, QByteArray>{}));

    // Downloads the same file back into the same folder, as row 1, and cancels it the same way.
    m_queue->addDownload(local, false, remote);
    const QModelIndex second = m_queue->index(1);
    QVERIFY(QTest::qWaitFor([&] { return m_queue->data(second, TransferQueue::ProgressRole).toDouble() > 0; },
                            30000));
    m_queue->cancel(1);
    QVERIFY(waitUntilIdle());
    QCOMPARE(m_queue->stateAt(1), State::Cancelled);
    QCOMPARE(treeOf(remote), (QMap<QString, QByteArray>{}));
}

void FilesTransfersTest::errorStopsOnlyItsOwnFile()
{
    const QString locked = m_dir->filePath(QStringLiteral("locked"));
    const QString open = m_dir->filePath(QStringLiteral("open"));
    QDir().mkpath(locked);
    QDir().mkpath(open);
    writeFile(m_dir->filePath(QStringLiteral("file.txt")), "data");
    // Takes write permission from the first target folder so that its upload fails.
    QVERIFY(TestSupport::makeUnwritable(locked, true));
    m_queue->addUpload(m_dir->filePath(QStringLiteral("file.txt")), locked);
    m_queue->addUpload(m_dir->filePath(QStringLiteral("file.txt")), open);
    const bool idle = waitUntilIdle();
    // Write permission is restored before QVERIFY can return, so the folder can be removed even
    // when the wait failed.
    TestSupport::makeUnwritable(locked, false);
    QVERIFY(idle);
    // The failure stays on row 0, and the next upload still completes.
    QCOMPARE(states(), (QList<State>{State::Failed, State::Done}));
    QCOMPARE(m_queue->errorAt(0), QStringLiteral("Permission denied"));
    QCOMPARE(m_queue->data(m_queue->index(0), TransferQueue::ErrorRole).toString(),
             QStringLiteral("Permission denied"));
    QCOMPARE(treeOf(locked), (QMap<QString, QByteArray>{}));
    QCOMPARE(readFile(open + QStringLiteral("/file.txt")), QByteArray("data"));
}

void FilesTransfersTest::leftOverUploadFilesGoWhenTheFolderIsListed()
{
    const QString remote = m_dir->filePath(QStringLiteral("remote"));
    const QDateTime now = QDateTime::currentDateTime();
    // Old enough is staleAfterSeconds plus 60 s back. Now is newer than that limit.
    const QDateTime old = now.addSecs(-LeftoverUploads::staleAfterSeconds - 60);
    // name, last written, whether the listing removes it
    const QList<std::tuple<QString, QDateTime, bool>> files{
        {QStringLiteral(".report.pdf.orvelle-part"), old, true},
        {QStringLiteral(".with space ✓.orvelle-part"), old, true},
        {QStringLiteral(".running.bin.orvelle-part"), now, false}, // an upload still writes it
        {QStringLiteral(".orvelle-part"), old, false},             // no name inside: not one of ours
        {QStringLiteral("report.orvelle-part"), old, false},
        {QStringLiteral(".report.orvelle-part.bak"), old, false},
        {QStringLiteral("plain.txt"), old, false},
    };
    QStringList kept;
    for (const auto& [name, written, removed] : files) {
        const QString path = remote + QLatin1Char('/') + name;
        writeFile(path, "part");
        QVERIFY(setModified(path, written));
        if (!removed)
            kept << name;
    }
    // A folder under such a name is left alone.
    QVERIFY(QDir().mkpath(remote + QStringLiteral("/.folder.orvelle-part/x")));
    QVERIFY(setModified(remote + QStringLiteral("/.folder.orvelle-part"), old));
    kept << QStringLiteral(".folder.orvelle-part");

    // sftpCall runs the first function with an SftpClient on the session and hands its outcome to
    // the second function through the reply channel. That second function sets listed.
    std::optional<SftpOutcome<QList<RemoteEntry>>> listed;
    auto replies = std::make_shared<ReplyChannel>(this);
    sftpCall(
        m_probe->session, replies,
        [remote](SftpClient& client) {
            QList<RemoteEntry> entries = client.list(remote);
            // The returned list must equal kept, so remove takes the deleted files out of entries
            // as well as off the disk.
            LeftoverUploads::remove(client, remote, entries, QDateTime::currentSecsSinceEpoch());
            return entries;
        },
        [&](SftpOutcome<QList<RemoteEntry>> outcome) { listed = std::move(outcome); });
    QTRY_VERIFY_WITH_TIMEOUT(listed.has_value(), 20000);
    replies->close();
    // An outcome without a value carries an error text, shown on failure.
    QVERIFY2(listed->value, qPrintable(listed->error));
    QStringList names;
    for (const RemoteEntry& entry : std::as_const(*listed->value))
        names << entry.name;
    names.sort();
    kept.sort();
    QCOMPARE(names, kept);
    // The files on disk must match too, not only the listing.
    QStringList onDisk = QDir(remote).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    onDisk.sort();
    QCOMPARE(onDisk, kept);
}

QTEST_MAIN(FilesTransfersTest)
#include "tst_files_transfers.moc"
