/*
 * Runs SFTP copies one at a time. addUpload and addDownload append Items, and startNext picks the
 * first queued one. checkDestination checks whether the target already exists, and resolve then
 * starts the copy, applies a stored answer, or parks the item as Asking until answer() is called.
 * start drives an SftpFileCopy in slices on the session worker and posts progress and the outcome
 * back through m_replies. finish records the outcome, clears the running or asking id and calls
 * startNext, so the next item is taken up only after the current one ends.
 */
#include "TransferQueue.h"

#include "terminal/ForwardStatusText.h"
#include "terminal/RemotePath.h"
#include "terminal/SshSession.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <utility>

namespace {

using Direction = SftpFileCopy::Direction;

using RemotePath::folderOf;
using RemotePath::joined;
using RemotePath::nameOf;

// "name (2).txt" for "name.txt" and 2; a leading dot is part of the name, not an extension.
QString numbered(const QString& path, int number)
{
    // A dot at index 0 or no dot at all puts the number at the end. For example, ".bashrc" with 2
    // gives ".bashrc (2)", and "a.tar.gz" gives "a.tar (2).gz", since only the last dot counts.
    const QString name = nameOf(path);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        dot = name.size();
    return joined(folderOf(path), name.left(dot) + QStringLiteral(" (%1)").arg(number) + name.mid(dot));
}

// The first "name (n).ext" for which `taken` says no.
template <typename Taken> QString freeName(const QString& path, Taken taken)
{
    // Starts at 1, so "name.txt" is first tried as "name (1).txt".
    for (int number = 1;; ++number) {
        const QString candidate = numbered(path, number);
        if (!taken(candidate))
            return candidate;
    }
}

QString durationText(double seconds)
{
    // Under a minute the value is rounded but never shown below 1: 0.3 s reads "1 s left".
    if (seconds < 60)
        return QStringLiteral("%1 s left").arg(qMax(1, qRound(seconds)));
    if (seconds < 3600)
        return QStringLiteral("%1 min left").arg(qRound(seconds / 60));
    // For example, 5000 s gives 1 h and the remaining 1400 s give 23 min, so the text is "1 h 23
    // min left".
    return QStringLiteral("%1 h %2 min left")
        .arg(int(seconds / 3600))
        .arg(qRound(std::fmod(seconds, 3600) / 60));
}

const char* stateName(TransferQueue::State state)
{
    switch (state) {
    case TransferQueue::State::Queued:
        return "queued";
    case TransferQueue::State::Asking:
        return "asking";
    case TransferQueue::State::Running:
        return "running";
    case TransferQueue::State::Done:
        return "done";
    case TransferQueue::State::Failed:
        return "failed";
    case TransferQueue::State::Cancelled:
        return "cancelled";
    case TransferQueue::State::Skipped:
        return "skipped";
    }
    // Fallback for a value outside the enum.
    return "";
}

// True for Done, Failed, Cancelled and Skipped.
bool isOver(TransferQueue::State state)
{
    return state != TransferQueue::State::Queued && state != TransferQueue::State::Asking &&
           state != TransferQueue::State::Running;
}

} // namespace

TransferQueue::TransferQueue(SessionSource session, QObject* parent)
    : QAbstractListModel(parent), m_session(std::move(session)),
      m_replies(std::make_shared<ReplyChannel>(this))
{
}

TransferQueue::~TransferQueue()
{
    // Sets every item's cancel flag. A copy still running on the worker checks that flag before
    // each slice and abandons itself.
    m_replies->close();
    for (const Item& item : std::as_const(m_items))
        *item.cancelled = true;
}

void TransferQueue::append(Item item)
{
    // Ids grow with each item. startNext treats an id of 0 in m_runningId or m_askingId as none.
    item.id = m_nextId++;
    beginInsertRows(QModelIndex(), int(m_items.size()), int(m_items.size()));
    m_items.append(std::move(item));
    endInsertRows();
    Q_EMIT countChanged();
}

void TransferQueue::addUpload(const QString& localPath, const QString& remoteFolder)
{
    const QFileInfo info(localPath);
    const QString remote = joined(remoteFolder, info.fileName());
    if (!info.isDir()) {
        Item item;
        item.local = info.absoluteFilePath();
        item.remote = remote;
        append(std::move(item));
        startNext();
        return;
    }
    // The folder, then everything in it, parents before what they hold.
    // Sorted by path, so a folder comes before what it holds; the walk already knows which are folders.
    QMap<QString, bool> inside{{info.absoluteFilePath(), true}};
    // Hidden and System are included so dot-files are copied too; Subdirectories walks the whole
    // tree.
    QDirIterator it(info.absoluteFilePath(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        inside.insert(path, it.fileInfo().isDir());
    }
    const QDir base(info.absoluteFilePath());
    for (auto entry = inside.cbegin(); entry != inside.cend(); ++entry) {
        Item item;
        item.local = entry.key();
        const QString relative = base.relativeFilePath(entry.key());
        // The root's relative path is ".", so it maps to the remote folder itself. For example,
        // /home/u/proj uploaded to /srv becomes /srv/proj, and /home/u/proj/src/a.c becomes
        // /srv/proj/src/a.c.
        item.remote = relative == QLatin1String(".") ? remote : joined(remote, relative);
        item.makeFolder = entry.value();
        append(std::move(item));
    }
    startNext();
}

void TransferQueue::addDownload(const QString& remotePath, bool isFolder, const QString& localFolder)
{
    const QString local = joined(localFolder, nameOf(remotePath));
    if (!isFolder) {
        Item item;
        item.direction = Direction::Download;
        item.local = local;
        item.remote = remotePath;
        append(std::move(item));
        startNext();
        return;
    }
    // Without a session a folder download queues nothing and records no failure.
    SshSession* session = m_session();
    if (!session)
        return;
    // The tree is listed on the worker; its folders are made here and its files queued.
    setListing(m_listing + 1);
    struct Found
    {
        QString relative;
        bool folder;
    };
    sftpCall(
        *session, m_replies,
        [remotePath](SftpClient& client) {
            QList<Found> found;
            // Recurses only into entries of kind Folder, so links to folders are listed but not
            // descended.
            std::function<void(const QString&)> walk = [&](const QString& relative) {
                const QString folder = relative.isEmpty() ? remotePath : joined(remotePath, relative);
                for (const RemoteEntry& entry : client.list(folder)) {
                    const QString path = relative.isEmpty() ? entry.name : joined(relative, entry.name);
                    const bool isFolder = entry.kind == RemoteEntry::Kind::Folder;
                    found.append({path, isFolder});
                    if (isFolder)
                        walk(path);
                }
            };
            walk(QString());
            return found;
        },
        [this, remotePath, local](SftpOutcome<QList<Found>> outcome) {
            Item top;
            top.direction = Direction::Download;
            top.local = local;
            top.remote = remotePath;
            // If the walk fails or the local folder cannot be made, a single Failed item stands
            // for the whole folder and the counter is lowered again.
            if (!outcome.value || !QDir().mkpath(local)) {
                top.state = State::Failed;
                top.error = outcome.value ? QStringLiteral("Could not make the folder") : outcome.error;
                append(std::move(top));
                setListing(m_listing - 1);
                return;
            }
            // Folders, empty ones included, are made locally right away, and only files become
            // queued items.
            for (const Found& entry : std::as_const(*outcome.value)) {
                if (entry.folder) {
                    QDir().mkpath(joined(local, entry.relative));
                    continue;
                }
                Item item;
                item.direction = Direction::Download;
                item.local = joined(local, entry.relative);
                item.remote = joined(remotePath, entry.relative);
                append(std::move(item));
            }
            startNext();
            setListing(m_listing - 1);
        });
}

bool TransferQueue::busyUnder(const QString& localFolder) const
{
    if (m_listing > 0)
        return true;                                       // a folder's files are not queued yet
    const QString prefix = joined(localFolder, QString()); // "folder/"
    // True when any unfinished download writes under that folder.
    return std::any_of(m_items.begin(), m_items.end(), [&](const Item& item) {
        return item.direction == Direction::Download && !isOver(item.state) && item.local.startsWith(prefix);
    });
}

// A linear search by id; the pointer is valid only until m_items next changes.
TransferQueue::Item* TransferQueue::find(quint64 id)
{
    for (Item& item : m_items) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

// The row is found again by id, because clearFinished can shift rows.
void TransferQueue::changed(const Item& item)
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id == item.id) {
            Q_EMIT dataChanged(index(row), index(row));
            return;
        }
    }
}

// conflictChanged fires only when asking starts or stops, and activeChanged only when active()
// flips.
void TransferQueue::setActive(quint64 runningId, quint64 askingId)
{
    const bool wasActive = active();
    const bool wasAsking = m_askingId != 0;
    m_runningId = runningId;
    m_askingId = askingId;
    if (wasAsking != (m_askingId != 0))
        Q_EMIT conflictChanged();
    if (wasActive != active())
        Q_EMIT activeChanged();
}

void TransferQueue::setListing(int listing)
{
    const bool wasActive = active();
    m_listing = listing;
    if (wasActive != active())
        Q_EMIT activeChanged();
}

void TransferQueue::startNext()
{
    // A running or asking item blocks the queue, so a pending conflict holds back every later
    // item.
    if (m_runningId || m_askingId)
        return;
    for (Item& item : m_items) {
        if (item.state == State::Queued) {
            // Takes the first queued item in list order, so copies run in the order they were
            // added.
            checkDestination(item);
            return;
        }
    }
}

void TransferQueue::checkDestination(Item& item)
{
    SshSession* session = m_session();
    // Failing calls finish, which calls startNext again, so without a session the queued items
    // fail one after another.
    if (!session) {
        finish(item.id, State::Failed, QStringLiteral("Not connected"));
        return;
    }
    // Marked Running before the asynchronous check, so startNext cannot pick the item a second
    // time.
    item.state = State::Running;
    setActive(item.id, 0);
    changed(item);
    const quint64 id = item.id;
    // A folder item makes the folder only when stat finds nothing. A folder that already exists
    // counts as Done and never asks.
    if (item.makeFolder) {
        sftpCall(
            *session, m_replies,
            [remote = item.remote](SftpClient& client) {
                if (!client.stat(remote))
                    client.makeFolder(remote);
                return true;
            },
            [this, id](SftpOutcome<bool> outcome) {
                finish(id, outcome.value ? State::Done : State::Failed, outcome.error);
            });
        return;
    }
    // A download's destination is local, so its existence is checked here at once.
    if (item.direction == Direction::Download) {
        resolve(id, QFileInfo::exists(item.local));
        return;
    }
    sftpCall(
        *session, m_replies,
        [remote = item.remote](SftpClient& client) { return client.stat(remote).has_value(); },
        [this, id](SftpOutcome<bool> outcome) {
            if (!outcome.value)
                finish(id, State::Failed, outcome.error);
            else
                resolve(id, *outcome.value);
        });
}

void TransferQueue::resolve(quint64 id, bool exists)
{
    Item* item = find(id);
    // An answer can arrive after the item was cancelled, finished or cleared; it is then ignored.
    if (!item || item->state != State::Running)
        return;
    if (!exists) {
        start(*item, false);
        return;
    }
    // The item's own answer is used first, then the one given for all. After "Replace" for all,
    // later conflicts are replaced without asking.
    if (const auto answer = item->answer ? item->answer : m_answerForAll) {
        apply(*item, *answer);
        return;
    }
    // Otherwise the item waits as Asking, and setActive clears the running id so the dialog can
    // show it.
    item->state = State::Asking;
    changed(*item);
    setActive(0, id);
}

QString TransferQueue::conflictName() const
{
    for (const Item& item : m_items) {
        // The name shown is the destination's: the remote name for uploads and the local name for
        // downloads.
        if (item.id == m_askingId)
            return nameOf(item.direction == Direction::Upload ? item.remote : item.local);
    }
    return QString();
}

void TransferQueue::answer(Answer answer, bool applyToAll)
{
    // Does nothing when no item is waiting for an answer.
    Item* item = find(m_askingId);
    if (!item)
        return;
    if (applyToAll)
        m_answerForAll = answer;
    item->answer = answer;
    item->state = State::Running;
    changed(*item);
    setActive(item->id, 0);
    apply(*item, answer);
}

void TransferQueue::apply(Item& item, Answer answer)
{
    // Skip ends the item as Skipped, and Replace starts it with overwriting allowed. KeepBoth goes
    // on to pick a free name.
    switch (answer) {
    case Answer::Skip:
        finish(item.id, State::Skipped);
        return;
    case Answer::Replace:
        start(item, true);
        return;
    case Answer::KeepBoth:
        break;
    }
    if (item.direction == Direction::Download) {
        // For example, if "report.pdf" exists locally, the copy goes to "report (1).pdf" when that
        // name is free.
        item.local = freeName(item.local, [](const QString& path) { return QFileInfo::exists(path); });
        changed(item);
        start(item, false);
        return;
    }
    SshSession* session = m_session();
    if (!session) {
        finish(item.id, State::Failed, QStringLiteral("Not connected"));
        return;
    }
    const quint64 id = item.id;
    sftpCall(
        *session, m_replies,
        [remote = item.remote](SftpClient& client) {
            // Each candidate name for an upload is checked with stat on the worker.
            return freeName(remote, [&](const QString& path) { return client.stat(path).has_value(); });
        },
        [this, id](SftpOutcome<QString> outcome) {
            Item* item = find(id);
            if (!item)
                return;
            if (!outcome.value) {
                finish(id, State::Failed, outcome.error);
                return;
            }
            item->remote = *outcome.value;
            changed(*item);
            start(*item, false);
        });
}

void TransferQueue::start(Item& item, bool replace)
{
    SshSession* session = m_session();
    if (!session) {
        finish(item.id, State::Failed, QStringLiteral("Not connected"));
        return;
    }
    item.clock.start();
    const quint64 id = item.id;
    auto copy = std::make_shared<SftpFileCopy>(item.direction, item.local, item.remote, replace);
    auto sinceReport = std::make_shared<QElapsedTimer>();
    // The step returns true once the copy is over (done, failed or cancelled) and false while
    // slices remain.
    session->runSftp(
        [this, id, copy, sinceReport, cancelled = item.cancelled, replies = m_replies](SftpClient& client) {
            // The cancel flag is read before every slice, so cancelling takes effect between
            // slices, not within one.
            if (*cancelled) {
                copy->abandon(client);
                replies->post([this, id] { finish(id, State::Cancelled); });
                return true;
            }
            bool complete = false;
            try {
                complete = copy->step(client, sliceBytes);
            } catch (const std::exception& error) {
                const QString text = sftpErrorText(error);
                replies->post([this, id, text] { finish(id, State::Failed, text); });
                return true;
            }
            // Progress is posted on the first slice, on completion, and otherwise at most once per
            // progressIntervalMs.
            if (complete || !sinceReport->isValid() || sinceReport->elapsed() >= progressIntervalMs) {
                sinceReport->start();
                replies->post(
                    [this, id, done = copy->done(), total = copy->total()] { progress(id, done, total); });
            }
            if (complete)
                replies->post([this, id] { finish(id, State::Done); });
            return complete;
        });
}

void TransferQueue::progress(quint64 id, qint64 done, qint64 total)
{
    Item* item = find(id);
    // Progress arriving after the item ended is dropped.
    if (!item || item->state != State::Running)
        return;
    item->done = done;
    item->total = total;
    changed(*item);
}

void TransferQueue::finish(quint64 id, State state, const QString& error)
{
    Item* item = find(id);
    // Only the first outcome counts: a Done posted after a cancel has already finished the item
    // changes nothing.
    if (item && !isOver(item->state)) {
        item->state = state;
        item->error = error;
        // Done sets done to total so the item shows full.
        if (state == State::Done)
            item->done = item->total;
        changed(*item);
        if (state == State::Done && item->direction == Direction::Upload)
            Q_EMIT uploaded(folderOf(item->remote));
        // A failed file upload leaves its temporary part file, whose name is kept for
        // takeUnfinishedUploads.
        if (state == State::Failed && item->direction == Direction::Upload && !item->makeFolder)
            m_unfinishedUploads << SftpFileCopy::uploadPartName(item->remote);
    }
    // This runs outside the item check, so a missing item still unblocks the queue.
    if (id == m_runningId || id == m_askingId)
        setActive(0, 0);
    startNext();
}

void TransferQueue::cancel(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    // A running copy is only flagged; the worker sees the flag and posts Cancelled. Queued or
    // asking items end at once.
    Item& item = m_items[row];
    *item.cancelled = true;
    if (item.state == State::Queued || item.state == State::Asking)
        finish(item.id, State::Cancelled);
}

void TransferQueue::cancelAll()
{
    // Items are set Failed directly, without finish, so no uploaded signal is sent and startNext
    // is not called. Running file uploads have their part names recorded.
    for (Item& item : m_items) {
        *item.cancelled = true;
        if (item.state == State::Running && item.direction == Direction::Upload && !item.makeFolder)
            m_unfinishedUploads << SftpFileCopy::uploadPartName(item.remote);
        if (!isOver(item.state)) {
            item.state = State::Failed;
            item.error = QStringLiteral("The session ended before the copy was complete");
        }
    }
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1));
    setActive(0, 0);
}

QStringList TransferQueue::takeUnfinishedUploads()
{
    // Hands over the recorded names and empties the list.
    return std::exchange(m_unfinishedUploads, {});
}

void TransferQueue::clearFinished()
{
    // Walks backwards so removing a row does not shift rows not yet visited.
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        if (isOver(m_items.at(row).state)) {
            beginRemoveRows(QModelIndex(), row, row);
            m_items.removeAt(row);
            endRemoveRows();
        }
    }
    // Emitted even when no row was removed.
    Q_EMIT countChanged();
}

int TransferQueue::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant TransferQueue::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const Item& item = m_items.at(index.row());
    // The rate is bytes done over seconds since start: 50 MB after 10 s gives 5 MB/s.
    const double seconds = item.clock.isValid() ? item.clock.elapsed() / 1000.0 : 0;
    const double rate = seconds > 0 ? item.done / seconds : 0;
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return nameOf(item.direction == Direction::Upload ? item.remote : item.local);
    case UploadRole:
        return item.direction == Direction::Upload;
    case StateRole:
        return QString::fromLatin1(stateName(item.state));
    case ProgressRole:
        // A Done item with no known total still shows full.
        return item.total > 0 ? double(item.done) / double(item.total)
                              : (item.state == State::Done ? 1.0 : 0.0);
    case BytesTextRole:
        return item.makeFolder
                   ? QStringLiteral("Folder")
                   : QStringLiteral("%1 of %2")
                         .arg(ForwardStatusText::bytes(item.done), ForwardStatusText::bytes(item.total));
    case RateTextRole:
        return item.state == State::Running && rate > 0
                   ? ForwardStatusText::bytes(qint64(rate)) + QStringLiteral("/s")
                   : QString();
    case TimeLeftTextRole:
        // The time left is the remaining bytes over the rate: 100 MB left at 5 MB/s is 20 s, so
        // the text reads "20 s left".
        return item.state == State::Running && rate > 0 && item.total > item.done
                   ? durationText((item.total - item.done) / rate)
                   : QString();
    case ErrorRole:
        return item.error;
    default:
        return {};
    }
}

QHash<int, QByteArray> TransferQueue::roleNames() const
{
    return {{NameRole, "name"},
            {UploadRole, "upload"},
            {StateRole, "state"},
            {ProgressRole, "progress"},
            {BytesTextRole, "bytesText"},
            {RateTextRole, "rateText"},
            {TimeLeftTextRole, "timeLeftText"},
            {ErrorRole, "error"}};
}
