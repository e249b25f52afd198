#include "FilesPanel.h"

#include "app/Dialogs.h"
#include "app/Notices.h"
#include "terminal/RemotePath.h"
#include "terminal/SftpCall.h"
#include "terminal/TerminalTab.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {

using RemotePath::joined;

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
    connect(tab, &TerminalTab::stateChanged, this, [this] {
        if (!m_tab || !m_tab->connected()) {
            m_transfers.cancelAll();
            m_opened = false; // a new connection starts over in its home folder
        }
    });
    connect(&m_transfers, &TransferQueue::uploaded, this, [this](const QString& folder) {
        if (folder == m_path)
            refresh();
    });
}

FilesPanel::~FilesPanel()
{
    *m_alive = false;
    m_replies->close();
}

SshSession* FilesPanel::session() const
{
    return m_tab && m_tab->connected() ? m_tab->session() : nullptr;
}

void FilesPanel::open()
{
    if (m_opened)
        return;
    m_opened = true;
    list(QStringLiteral("."));
}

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
    const quint64 listing = ++m_listing;
    setLoading(true);
    sftpCall(
        *session, m_replies,
        [path](SftpClient& client) {
            const QString canonical = client.canonicalPath(path);
            return std::make_pair(canonical, client.list(canonical));
        },
        [this, listing](SftpOutcome<std::pair<QString, QList<RemoteEntry>>> outcome) {
            if (listing != m_listing)
                return;
            setLoading(false);
            if (!outcome.value) {
                setError(outcome.error);
                return;
            }
            setError(QString());
            m_entries.setEntries(std::move(outcome.value->second));
            if (m_path != outcome.value->first) {
                m_path = outcome.value->first;
                Q_EMIT pathChanged();
            }
        });
}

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
    const std::shared_ptr<bool> alive = m_alive;
    ConfirmOptions options;
    options.title = QStringLiteral("New folder");
    options.confirmText = QStringLiteral("Create");
    options.input = ConfirmOptions::Input{};
    QCoro::Task<std::optional<QString>> asking = Dialogs::instance().askText(options);
    const std::optional<QString> name = co_await std::move(asking);
    if (!*alive || !name || name->trimmed().isEmpty())
        co_return;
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
    Dialogs::instance().setInputText(name);
    const std::optional<QString> newName = co_await std::move(asking);
    if (!*alive || !newName || newName->trimmed().isEmpty() || *newName == name)
        co_return;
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
    QDir().mkpath(m_downloadFolder);
    m_transfers.addDownload(pathOf(row), m_entries.entryAt(row).kind == RemoteEntry::Kind::Folder,
                            m_downloadFolder);
}

void FilesPanel::setDownloadFolder(const QUrl& folder)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty() || path == m_downloadFolder)
        return;
    m_downloadFolder = path;
    Q_EMIT downloadFolderChanged();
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
    if (error != m_error) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}
