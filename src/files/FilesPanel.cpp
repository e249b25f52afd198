/*
 * Drives a terminal tab's files panel over SFTP. list() runs its work through sftpCall and
 * installs the result only when no newer listing has started. The new-folder, rename and delete
 * dialogs run as coroutines that end in change(), which refreshes the listing afterwards. Uploads
 * and downloads go through the TransferQueue, and dragging a row out first downloads it into a
 * cache folder of its own. On disconnect, transfers are cancelled and unfinished uploads are
 * remembered per host so a later listing removes their leftovers. With following on, the panel
 * tracks the shell's folder when that folder is on this host.
 */
#include "FilesPanel.h"

#include "DragOutMimeData.h"
#include "LeftoverUploads.h"
#include "app/Dialogs.h"
#include "app/Notices.h"
#include "terminal/RemotePath.h"
#include "terminal/SftpCall.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalTab.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using RemotePath::joined;

// A dialog line holding just this text, with its other fields left at their defaults.
ConfirmOptions::Line line(const QString& text)
{
    ConfirmOptions::Line line;
    line.text = text;
    return line;
}

} // namespace

FilesPanel::FilesPanel(TerminalTab* tab)
    : QObject(tab), m_tab(tab), m_replies(std::make_shared<ReplyChannel>(this)),
      m_transfers([this] { return session(); }),
      m_downloadFolder(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
{
    // m_wasOpened keeps the fact that the panel was in use across the disconnect, so the next
    // connection lists at once.
    connect(tab, &TerminalTab::stateChanged, this, [this] {
        if (!m_tab)
            return;
        if (!m_tab->connected()) {
            m_transfers.cancelAll();
            LeftoverUploads::remember(hostId(), m_transfers.takeUnfinishedUploads());
            // Each new connection must learn the remote's name again.
            m_remoteNameState = RemoteName::Unknown;
            m_wasOpened = m_wasOpened || m_opened;
            m_opened = false; // a new connection starts over in its home folder
        } else if (m_wasOpened) {
            open(); // the panel was in use: it shows the new connection's files at once
        }
    });
    connect(tab, &TerminalTab::shellFolderChanged, this, &FilesPanel::followShell);
    // Only an upload finishing into the folder on show refreshes the listing.
    connect(&m_transfers, &TransferQueue::uploaded, this, [this](const QString& folder) {
        if (folder == m_path)
            refresh();
    });
}

// m_alive is shared with coroutines still awaiting a dialog or command; they check it on resuming
// before touching the panel.
FilesPanel::~FilesPanel()
{
    *m_alive = false;
    m_replies->close();
}

// The key under which leftover uploads are remembered, built as username@hostname:port from the
// tab's host record; empty without a tab.
QString FilesPanel::hostId() const
{
    if (!m_tab)
        return QString();
    const QVariantMap& host = m_tab->host();
    return host.value(QStringLiteral("username")).toString() + QLatin1Char('@') +
           host.value(QStringLiteral("hostname")).toString() + QLatin1Char(':') +
           host.value(QStringLiteral("port")).toString();
}

// Null when the tab is gone or not connected, so every caller handles both cases as one.
SshSession* FilesPanel::session() const
{
    return m_tab && m_tab->connected() ? m_tab->session() : nullptr;
}

void FilesPanel::open()
{
    if (m_opened)
        return;
    m_opened = true;
    // "." is turned by the worker's canonicalPath into an absolute folder, which becomes m_path.
    list(QStringLiteral("."));
}

// Until the first listing, a path is only trimmed. After that, "~" maps to "." and "~/x" maps to
// "x", since SFTP resolves relative paths from the login folder. Any other relative path is joined
// to the current folder: in /srv, "logs" becomes /srv/logs.
QString FilesPanel::resolved(const QString& path) const
{
    const QString trimmed = path.trimmed();
    if (trimmed.startsWith(QLatin1Char('/')) || m_path.isEmpty())
        return trimmed;
    if (trimmed == QLatin1String("~"))
        return QStringLiteral(".");
    if (trimmed.startsWith(QLatin1String("~/")))
        return trimmed.mid(2);
    return joined(m_path, trimmed);
}

void FilesPanel::goTo(const QString& path)
{
    if (!path.trimmed().isEmpty())
        list(resolved(path));
}

void FilesPanel::goUp()
{
    // The root and the not-yet-listed state have no parent; otherwise ".." is appended and
    // canonicalization yields the parent.
    if (m_path.isEmpty() || m_path == QLatin1String("/"))
        return;
    list(joined(m_path, QStringLiteral("..")));
}

void FilesPanel::refresh()
{
    list(m_path.isEmpty() ? QStringLiteral(".") : m_path);
}

void FilesPanel::activate(int row)
{
    if (row >= 0 && row < m_entries.rowCount() && m_entries.entryAt(row).isFolder())
        list(pathOf(row));
}

QString FilesPanel::pathOf(int row) const
{
    if (row < 0 || row >= m_entries.rowCount())
        return QString();
    return joined(m_path, m_entries.entryAt(row).name);
}

void FilesPanel::copyPath(int row)
{
    if (auto* clipboard = QGuiApplication::clipboard(); clipboard && row >= 0)
        clipboard->setText(pathOf(row));
}

void FilesPanel::list(const QString& path)
{
    SshSession* session = this->session();
    if (!session) {
        setError(QStringLiteral("Not connected"));
        return;
    }
    // Each listing takes a new number, and a reply whose number is no longer current is dropped,
    // so only the latest request shows even when replies arrive out of order.
    const quint64 listing = ++m_listing;
    setLoading(true);
    sftpCall(
        *session, m_replies,
        [path, leftovers = LeftoverUploads::take(hostId())](SftpClient& client) {
            LeftoverUploads::remove(client, leftovers);
            const QString canonical = client.canonicalPath(path);
            QList<RemoteEntry> entries = client.list(canonical);
            LeftoverUploads::remove(client, canonical, entries, QDateTime::currentSecsSinceEpoch());
            return std::make_pair(canonical, std::move(entries));
        },
        [this, listing](SftpOutcome<std::pair<QString, QList<RemoteEntry>>> outcome) {
            // Loading stays on while a newer listing is still pending.
            if (listing != m_listing)
                return;
            setLoading(false);
            if (!outcome.value) {
                setError(outcome.error);
                return;
            }
            setError(QString());
            m_entries.setEntries(std::move(outcome.value->second));
            // pathChanged fires only when the canonical path differs, so refreshing the same
            // folder emits nothing.
            if (m_path != outcome.value->first) {
                m_path = outcome.value->first;
                Q_EMIT pathChanged();
            }
        });
}

// Runs one modifying SFTP operation. A failure goes to the notice bar, and the listing is
// refreshed in either case so the view shows what the server now holds. Without a session nothing
// runs and no notice appears.
template <typename Work> void FilesPanel::change(Work work)
{
    SshSession* session = this->session();
    if (!session)
        return;
    sftpCall(*session, m_replies, std::move(work), [this](SftpOutcome<bool> outcome) {
        if (!outcome.value)
            Notices::instance().showError(outcome.error);
        refresh();
    });
}

void FilesPanel::newFolder()
{
    askNewFolder();
}

QCoro::Task<> FilesPanel::askNewFolder()
{
    // Copied before the first co_await: the panel may be destroyed while the dialog is open, and
    // the copy keeps the flag readable afterwards.
    const std::shared_ptr<bool> alive = m_alive;
    ConfirmOptions options;
    options.title = QStringLiteral("New folder");
    options.confirmText = QStringLiteral("Create");
    options.input = ConfirmOptions::Input{};
    QCoro::Task<std::optional<QString>> asking = Dialogs::instance().askText(options);
    const std::optional<QString> name = co_await std::move(asking);
    if (!*alive || !name || name->trimmed().isEmpty())
        co_return;
    // m_path is read after the dialog closes, so the folder is made wherever the panel shows at
    // that moment.
    const QString path = joined(m_path, name->trimmed());
    change([path](SftpClient& client) {
        client.makeFolder(path);
        return true;
    });
}

void FilesPanel::renameEntry(int row)
{
    if (row >= 0 && row < m_entries.rowCount())
        askRename(pathOf(row), m_entries.entryAt(row).name);
}

QCoro::Task<> FilesPanel::askRename(QString from, QString name)
{
    const std::shared_ptr<bool> alive = m_alive;
    ConfirmOptions options;
    options.title = QStringLiteral("Rename");
    options.lines.append(line(QStringLiteral("New name for \"%1\":").arg(name)));
    options.confirmText = QStringLiteral("Rename");
    options.input = ConfirmOptions::Input{};
    QCoro::Task<std::optional<QString>> asking = Dialogs::instance().askText(options);
    // The input is prefilled with the current name once the dialog has been asked for.
    Dialogs::instance().setInputText(name);
    const std::optional<QString> newName = co_await std::move(asking);
    if (!*alive || !newName || newName->trimmed().isEmpty() || *newName == name)
        co_return;
    // The source path was built before the dialog opened, but the target joins the folder shown
    // after it closed.
    const QString to = joined(m_path, newName->trimmed());
    change([from, to](SftpClient& client) {
        client.rename(from, to);
        return true;
    });
}

void FilesPanel::removeEntry(int row)
{
    if (row >= 0 && row < m_entries.rowCount()) {
        const RemoteEntry& entry = m_entries.entryAt(row);
        askRemove(pathOf(row), entry.name, entry.kind == RemoteEntry::Kind::Folder);
    }
}

QCoro::Task<> FilesPanel::askRemove(QString path, QString name, bool folder)
{
    const std::shared_ptr<bool> alive = m_alive;
    ConfirmOptions options;
    options.title = folder ? QStringLiteral("Delete folder?") : QStringLiteral("Delete file?");
    options.lines.append(line(folder
                                  ? QStringLiteral("\"%1\" and everything in it will be deleted.").arg(name)
                                  : QStringLiteral("\"%1\" will be deleted.").arg(name)));
    options.confirmText = QStringLiteral("Delete");
    options.destructive = true;
    QCoro::Task<bool> asking = Dialogs::instance().confirm(options);
    const bool confirmed = co_await std::move(asking);
    if (!*alive || !confirmed)
        co_return;
    change([path](SftpClient& client) {
        client.removeRecursively(path);
        return true;
    });
}

void FilesPanel::upload(const QList<QUrl>& urls)
{
    // Nothing is queued before the first listing sets m_path, and non-local URLs are skipped.
    if (m_path.isEmpty())
        return;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            m_transfers.addUpload(url.toLocalFile(), m_path);
    }
}

void FilesPanel::download(int row)
{
    if (row < 0 || row >= m_entries.rowCount())
        return;
    // The download folder is created on demand, since the default or chosen location may not exist
    // yet.
    QDir().mkpath(m_downloadFolder);
    m_transfers.addDownload(pathOf(row), m_entries.entryAt(row).kind == RemoteEntry::Kind::Folder,
                            m_downloadFolder);
}

QString FilesPanel::dragOutFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/drag-out");
}

// Returns null for a bad row, without a session, or when the folder cannot be made; otherwise the
// caller owns the returned data.
QMimeData* FilesPanel::startDragOut(int row)
{
    if (row < 0 || row >= m_entries.rowCount() || !session())
        return nullptr;
    // The copies of earlier drags stay a while: the place they were dropped may still be copying them.
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    const QDir base(dragOutFolder());
    // Old copies are cleaned only here, when a new drag starts, judged by each folder's
    // modification time.
    for (const QFileInfo& old : base.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (old.lastModified() < dayAgo)
            QDir(old.absoluteFilePath()).removeRecursively();
    }
    QDir().mkpath(base.path());
    // The XXXXXX becomes random characters, so each drag gets its own folder and waiting on that
    // folder concerns this drag alone.
    QTemporaryDir folder(base.filePath(QStringLiteral("XXXXXX")));
    if (!folder.isValid())
        return nullptr;
    // The folder must outlive this function, because the download and the drop still use it.
    folder.setAutoRemove(false);
    const RemoteEntry& entry = m_entries.entryAt(row);
    m_transfers.addDownload(pathOf(row), entry.kind == RemoteEntry::Kind::Folder, folder.path());
    // The address names the entry inside the folder before the file exists; DragOutMimeData waits
    // for it when the target asks.
    return new DragOutMimeData(QUrl::fromLocalFile(joined(folder.path(), entry.name)), folder.path(),
                               &m_transfers);
}

void FilesPanel::dragOut(int row)
{
    QMimeData* data = startDragOut(row);
    if (!data)
        return;
    // Not deleted here: on X11 the drop target asks for the data after exec() has returned, and the
    // platform deletes the drag once the drop is over. Where it does not, the panel does, in the end.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

void FilesPanel::setDownloadFolder(const QUrl& folder)
{
    // A non-local URL is kept as its string form; an empty or unchanged path emits nothing.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty() || path == m_downloadFolder)
        return;
    m_downloadFolder = path;
    Q_EMIT downloadFolderChanged();
}

void FilesPanel::setFollowTerminal(bool follow)
{
    if (follow == m_follow)
        return;
    m_follow = follow;
    Q_EMIT followTerminalChanged();
    // Turning following on moves the panel to the shell's current folder at once, if that folder
    // is on this host.
    followShell();
}

void FilesPanel::followShell()
{
    if (!m_follow || !m_tab || m_tab->shellFolder().isEmpty() || !session())
        return;
    const QString host = m_tab->shellFolderHost();
    const QString connectedTo = m_tab->host().value(QStringLiteral("hostname")).toString();
    // The shell's folder belongs to this host when its host is empty, "localhost", or the hostname
    // connected to; otherwise it is compared, case-insensitively, with the name uname -n reported.
    bool ours = host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                host.compare(connectedTo, Qt::CaseInsensitive) == 0;
    if (!ours) {
        if (m_remoteNameState != RemoteName::Known) {
            if (m_remoteNameState == RemoteName::Unknown)
                learnRemoteName(); // follows again once the name is known
            return;
        }
        ours = !m_remoteName.isEmpty() && host.compare(m_remoteName, Qt::CaseInsensitive) == 0;
    }
    if (ours && m_tab->shellFolder() != m_path) {
        // Marking the panel opened keeps a later open() from listing the home folder over the
        // followed one.
        m_opened = true; // the first opening does not go back to the home folder
        list(m_tab->shellFolder());
    }
}

QCoro::Task<> FilesPanel::learnRemoteName()
{
    const std::shared_ptr<bool> alive = m_alive;
    // The QPointer becomes null if the session is deleted while the command runs.
    const QPointer<SshSession> session = this->session();
    if (!session)
        co_return;
    // Asking stops followShell from starting a second query meanwhile.
    m_remoteNameState = RemoteName::Asking;
    QString name;
    try {
        QCoro::Task<SshSession::CommandResult> asking =
            session->runCommand(QByteArrayLiteral("uname -n"), QByteArray());
        const SshSession::CommandResult result = co_await std::move(asking);
        // A failing command leaves the name empty. It still becomes Known, so it is not asked
        // again, but an empty name matches no host.
        if (result.exitStatus == 0)
            name = QString::fromUtf8(result.output).trimmed();
    } catch (const std::exception&) {
        // the remote runs no commands beside the shell: its name stays unknown
    }
    // A disconnect meanwhile resets the state to Unknown, and this check catches that even when
    // the session object is the same.
    if (!*alive || !session || session != this->session() || m_remoteNameState != RemoteName::Asking)
        co_return; // the connection it was asked on is gone
    m_remoteName = name;
    m_remoteNameState = RemoteName::Known;
    followShell();
}

void FilesPanel::setLoading(bool loading)
{
    if (loading != m_loading) {
        m_loading = loading;
        Q_EMIT loadingChanged();
    }
}

void FilesPanel::setError(const QString& error)
{
    // An empty string clears the error shown.
    if (error != m_error) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}
