/*
 * Wraps libssh's SFTP API for one SSH session. open() creates and initialises the channel on first
 * use, every public call goes through it, and fail() turns the channel's last status into an
 * AppError with a readable reason and never returns. Listing, stat and removal convert libssh
 * attribute records into RemoteEntry values through entryOf, and Attributes frees each record.
 * Reader keeps several asynchronous read requests in flight and hands the answers back in request
 * order. Writer splits writes into writeRequestSize pieces and reports a failed close through
 * finish(); both keep a reference to the client, so the client must outlive them.
 */
#include "SftpClient.h"

#include "RemotePath.h"
#include "core/AppError.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using RemotePath::folderOf;
using RemotePath::joined;

std::string bytesOf(const QString& path)
{
    // toStdString encodes as UTF-8, so every path reaches libssh as UTF-8 bytes.
    return path.toStdString();
}

// Frees what libssh allocated, when it goes.
struct AttributesDeleter
{
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;

// Sockets, devices and unknown types all become Other.
RemoteEntry::Kind kindOf(const sftp_attributes_struct& attributes)
{
    switch (attributes.type) {
    case SSH_FILEXFER_TYPE_DIRECTORY:
        return RemoteEntry::Kind::Folder;
    case SSH_FILEXFER_TYPE_SYMLINK:
        return RemoteEntry::Kind::Link;
    case SSH_FILEXFER_TYPE_REGULAR:
        return RemoteEntry::Kind::File;
    default:
        return RemoteEntry::Kind::Other;
    }
}

RemoteEntry entryOf(const sftp_attributes_struct& attributes, const QString& name)
{
    RemoteEntry entry;
    entry.name = name;
    entry.kind = kindOf(attributes);
    entry.size = qint64(attributes.size);
    entry.modified = qint64(attributes.mtime);
    // Keeps the permission, set-id and sticky bits and drops the file-type bits; for example a
    // mode of 0100644 becomes 0644.
    entry.permissions = attributes.permissions & 07777;
    return entry;
}

} // namespace

QString RemoteEntry::permissionText() const
{
    // Ten characters: the type letter first, then one character for each of the nine permission
    // bits, each a dash until its bit is found set.
    QString text(10, QLatin1Char('-'));
    text[0] = kind == Kind::Folder ? QLatin1Char('d')
              : kind == Kind::Link ? QLatin1Char('l')
                                   : QLatin1Char('-');
    static const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        // The mask walks from 0400 (owner read) at i = 0 down to 01 (other execute) at i = 8; for
        // 0755 this yields "rwxr-xr-x", and the set-id and sticky bits are not shown.
        if (permissions & (0400u >> i))
            text[i + 1] = QLatin1Char(letters[i]);
    }
    return text;
}

SftpClient::SftpClient(ssh_session session) : m_session(session) {}

SftpClient::~SftpClient()
{
    if (m_sftp)
        sftp_free(m_sftp);
}

sftp_session SftpClient::open()
{
    // The channel is cached after the first success; a failed open leaves m_sftp null, so the next
    // call tries again.
    if (m_sftp)
        return m_sftp;
    sftp_session sftp = sftp_new(m_session);
    if (!sftp)
        throw AppError::verbatim(QStringLiteral("Could not open an SFTP channel: %1")
                                     .arg(QString::fromUtf8(ssh_get_error(m_session))));
    if (sftp_init(sftp) != SSH_OK) {
        const QString reason = QString::fromUtf8(ssh_get_error(m_session));
        // The half-made channel is freed before throwing, so m_sftp stays null and no broken
        // channel is cached.
        sftp_free(sftp);
        throw AppError::verbatim(QStringLiteral("The server offers no SFTP: %1").arg(reason));
    }
    m_sftp = sftp;
    return m_sftp;
}

void SftpClient::fail(const QString& path)
{
    // Without a channel there is no SFTP status, so the code falls to the default branch and the
    // session's own error is reported.
    const int code = m_sftp ? sftp_get_error(m_sftp) : SSH_FX_OK;
    QString text;
    switch (code) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        text = QStringLiteral("No such file or directory");
        break;
    case SSH_FX_PERMISSION_DENIED:
        text = QStringLiteral("Permission denied");
        break;
    case SSH_FX_FILE_ALREADY_EXISTS:
        text = QStringLiteral("File exists");
        break;
    case SSH_FX_OP_UNSUPPORTED:
        text = QStringLiteral("Not supported by the server");
        break;
    case SSH_FX_WRITE_PROTECT:
        text = QStringLiteral("Read-only file system");
        break;
    case SSH_FX_FAILURE:
        text = QStringLiteral("Failure");
        // The protocol has no word for a full disk; the free space of the folder tells.
        if (!path.isEmpty() && sftp_extension_supported(m_sftp, "statvfs@openssh.com", "2")) {
            if (sftp_statvfs_t space = sftp_statvfs(m_sftp, bytesOf(folderOf(path)).c_str())) {
                // Free space is available blocks times fragment size; for example 10 blocks of
                // 4096 bytes give 40960 bytes, less than one 252 KiB write request, so the generic
                // failure is reported as a full disk.
                if (space->f_bavail == 0 || space->f_bavail * space->f_frsize < quint64(writeRequestSize))
                    text = QStringLiteral("No space left on device");
                sftp_statvfs_free(space);
            }
        }
        break;
    default:
        // Any other code uses the session's error text while still connected; an empty text is
        // taken to mean the connection dropped.
        text = ssh_is_connected(m_session) ? QString::fromUtf8(ssh_get_error(m_session)) : QString();
        if (text.isEmpty())
            text = QStringLiteral("The connection was lost");
    }
    throw AppError::verbatim(text);
}

QString SftpClient::canonicalPath(const QString& path)
{
    // The string libssh returns is copied into a QString, then released with ssh_string_free_char.
    char* canonical = sftp_canonicalize_path(open(), bytesOf(path).c_str());
    if (!canonical)
        fail();
    const QString result = QString::fromUtf8(canonical);
    ssh_string_free_char(canonical);
    return result;
}

QList<RemoteEntry> SftpClient::list(const QString& folder)
{
    sftp_session sftp = open();
    sftp_dir dir = sftp_opendir(sftp, bytesOf(folder).c_str());
    if (!dir)
        fail();
    QList<RemoteEntry> entries;
    // Attributes frees each record at the end of its iteration. A null record ends the loop both
    // at the end of the folder and on an error; sftp_dir_eof tells the two apart below.
    while (Attributes attributes{sftp_readdir(sftp, dir)}) {
        const QString name = QString::fromUtf8(attributes->name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        RemoteEntry entry = entryOf(*attributes, name);
        if (entry.kind == RemoteEntry::Kind::Link) {
            // A link is looked up with stat, which follows it, to learn whether its target is a
            // folder; a broken link simply keeps linkToFolder false and does not fail the listing.
            if (Attributes target{sftp_stat(sftp, bytesOf(joined(folder, name)).c_str())})
                entry.linkToFolder = target->type == SSH_FILEXFER_TYPE_DIRECTORY;
        }
        entries.append(entry);
    }
    // The end-of-folder flag is read before sftp_closedir frees the handle.
    const bool complete = sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (!complete)
        fail();
    return entries;
}

std::optional<RemoteEntry> SftpClient::stat(const QString& path)
{
    Attributes attributes{sftp_stat(open(), bytesOf(path).c_str())};
    if (!attributes) {
        // Only "no such file" and "no such path" mean nothing is there; every other error throws.
        const int code = sftp_get_error(m_sftp);
        if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH)
            return std::nullopt;
        fail();
    }
    // The name comes from the path asked for, not from the server.
    return entryOf(*attributes, RemotePath::nameOf(path));
}

void SftpClient::makeFolder(const QString& path)
{
    if (sftp_mkdir(open(), bytesOf(path).c_str(), 0755) != SSH_OK)
        fail();
}

void SftpClient::rename(const QString& from, const QString& to, bool replace)
{
    sftp_session sftp = open();
    if (sftp_rename(sftp, bytesOf(from).c_str(), bytesOf(to).c_str()) == SSH_OK)
        return;
    // Without replace, or with nothing at the target, the first rename's failure is reported.
    if (!replace || !stat(to))
        fail();
    // The existing target goes first (a whole tree if it is a folder), then the rename is tried
    // once more.
    removeRecursively(to);
    if (sftp_rename(sftp, bytesOf(from).c_str(), bytesOf(to).c_str()) != SSH_OK)
        fail();
}

void SftpClient::removeFile(const QString& path)
{
    if (sftp_unlink(open(), bytesOf(path).c_str()) != SSH_OK)
        fail();
}

void SftpClient::removeRecursively(const QString& path)
{
    sftp_session sftp = open();
    // lstat does not follow links, so a link to a folder is removed as a link and its target's
    // contents stay untouched.
    Attributes attributes{sftp_lstat(sftp, bytesOf(path).c_str())};
    if (!attributes)
        fail();
    if (attributes->type != SSH_FILEXFER_TYPE_DIRECTORY) {
        removeFile(path);
        return;
    }
    // Contents go depth-first before the folder itself, since rmdir takes only an empty folder.
    for (const RemoteEntry& entry : list(path))
        removeRecursively(joined(path, entry.name));
    if (sftp_rmdir(sftp, bytesOf(path).c_str()) != SSH_OK)
        fail();
}

uint32_t SftpClient::readRequestSize()
{
    return sftp_extension_supported(open(), "limits@openssh.com", "1") ? openSshReadRequestSize
                                                                       : defaultReadRequestSize;
}

SftpClient::Reader::Reader(SftpClient& client, const QString& path)
    : m_client(client), m_requestSize(client.readRequestSize())
{
    // When opening fails the constructor throws, so no destructor runs for a Reader without a
    // file.
    m_file = sftp_open(client.open(), bytesOf(path).c_str(), O_RDONLY, 0);
    if (!m_file)
        client.fail();
    // Fills the read-ahead window: with 255 KiB requests, asked takes the values 255, 510, 765 and
    // 1020 KiB, giving 4 requests; with 64 KiB requests it gives 16.
    for (qint64 asked = m_requestSize; asked <= readAhead; asked += m_requestSize)
        request();
}

SftpClient::Reader::~Reader()
{
    // Answers still on their way are read and dropped so that the channel stays in step.
    QByteArray sink(int(m_requestSize), Qt::Uninitialized);
    // Outstanding answers are consumed in the order they were requested; the first error stops the
    // draining.
    for (const uint32_t id : std::as_const(m_inFlight)) {
        if (sftp_async_read(m_file, sink.data(), m_requestSize, id) == SSH_ERROR)
            break;
    }
    sftp_close(m_file);
}

void SftpClient::Reader::request()
{
    // Once the end is known, no new request goes out, so the queue drains to empty.
    if (m_end)
        return;
    const int id = sftp_async_read_begin(m_file, m_requestSize);
    if (id < 0)
        m_client.fail();
    m_inFlight.append(uint32_t(id));
}

QByteArray SftpClient::Reader::next()
{
    while (!m_inFlight.isEmpty()) {
        QByteArray data(int(m_requestSize), Qt::Uninitialized);
        const uint32_t id = m_inFlight.takeFirst();
        // Answers are taken in request order, which keeps the bytes in file order.
        const int read = sftp_async_read(m_file, data.data(), m_requestSize, id);
        if (read < 0)
            m_client.fail();
        // A zero-byte answer is the end of the file; the remaining queued answers are still
        // consumed by the loop.
        if (read == 0) {
            m_end = true;
            continue;
        }
        // The requests in flight were sent for whole pieces: a short answer means the end of the file,
        // and data after it would belong elsewhere.
        if (m_short)
            throw AppError::verbatim(SftpClient::changedWhileReadText);
        data.truncate(read);
        // For example, a 255 KiB request answered with 100 KiB marks the end; any later non-empty
        // answer then throws changedWhileReadText.
        if (uint32_t(read) < m_requestSize) {
            m_short = true;
            m_end = true;
        }
        // Each answered request is replaced by a new one, which keeps the read-ahead window full.
        request();
        return data;
    }
    // An empty array once every answer is consumed signals the end of the file.
    return {};
}

SftpClient::Writer::Writer(SftpClient& client, const QString& path, quint32 permissions)
    : m_client(client), m_path(path)
{
    // Creates or truncates; the permissions apply as the mode of a newly created file.
    m_file =
        sftp_open(client.open(), bytesOf(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode_t(permissions));
    if (!m_file)
        client.fail();
}

SftpClient::Writer::~Writer()
{
    // After finish() m_file is null, so the file is never closed twice.
    if (m_file)
        sftp_close(m_file);
}

void SftpClient::Writer::write(const char* data, qint64 size)
{
    while (size > 0) {
        // sftp_write may accept less than asked, so the loop advances by what was written; a 600
        // KiB write goes out as pieces of at most 252 KiB.
        const qint64 piece = std::min(size, writeRequestSize);
        const ssize_t written = sftp_write(m_file, data, size_t(piece));
        if (written < 0)
            m_client.fail(m_path);
        data += written;
        size -= written;
    }
}

void SftpClient::Writer::finish()
{
    // m_file is cleared before closing, so the destructor does not close the file again even when
    // the close fails and fail() throws.
    sftp_file file = std::exchange(m_file, nullptr);
    if (sftp_close(file) != SSH_OK)
        m_client.fail(m_path);
}
