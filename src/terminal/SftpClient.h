#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <memory>
#include <optional>

// One entry of a remote folder as the SFTP server describes it.
struct RemoteEntry
{
    enum class Kind
    {
        File,
        Folder,
        Link,
        Other
    };

    QString name;
    Kind kind = Kind::File;
    bool linkToFolder = false; // a link whose target is a folder (entering it enters the target)
    qint64 size = 0;
    qint64 modified = 0;     // seconds since the epoch
    quint32 permissions = 0; // the mode's permission bits (0777 and the set-id and sticky bits)

    bool isFolder() const { return kind == Kind::Folder || linkToFolder; }
    // "drwxr-xr-x", as ls prints it.
    QString permissionText() const;
};

// The SFTP client of one SSH session. Every call blocks until the server has answered, so it runs on the
// session's worker thread, which owns the ssh_session; the session's loop switches libssh to blocking
// for each call. Failures raise AppError::verbatim with the server's reason in words ("Permission denied",
// "No such file or directory", "No space left on device").
//
// The SFTP channel opens on the first call.
class SftpClient
{
public:
    explicit SftpClient(ssh_session session);
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // The absolute form of a path ("." is the remote user's home folder).
    QString canonicalPath(const QString& path);
    // The folder's entries, without "." and "..", in the server's order.
    QList<RemoteEntry> list(const QString& folder);
    // The entry at `path` (a link is followed); none when nothing is there.
    std::optional<RemoteEntry> stat(const QString& path);
    void makeFolder(const QString& path);
    // Renames; with `replace`, an entry already under the new name goes first.
    void rename(const QString& from, const QString& to, bool replace = false);
    // Removes a file, a link, or a folder with everything in it.
    void removeRecursively(const QString& path);
    void removeFile(const QString& path);

    // A remote file open for reading with several requests in flight: next() hands back the file's bytes
    // in order, an empty array at its end.
    class Reader
    {
    public:
        Reader(SftpClient& client, const QString& path);
        ~Reader();
        QByteArray next();

    private:
        void request();

        SftpClient& m_client;
        sftp_file m_file = nullptr;
        uint32_t m_requestSize;
        QList<uint32_t> m_inFlight;
        bool m_end = false;   // no more requests go out
        bool m_short = false; // an answer came back short: the file ends there
    };

    // A remote file created (or truncated) for writing.
    class Writer
    {
    public:
        Writer(SftpClient& client, const QString& path, quint32 permissions);
        ~Writer();
        void write(const char* data, qint64 size);
        // Closes the file and reports a failure to close.
        void finish();

    private:
        SftpClient& m_client;
        QString m_path;
        sftp_file m_file = nullptr;
    };

    // How far a Reader asks ahead of what it has handed back (about what libssh's channel window holds).
    static constexpr qint64 readAhead = 1024 * 1024;
    // The size of a read request. OpenSSH's sftp-server, which offers its "limits" extension, answers
    // reads of up to 256 KiB less 1 KiB; other servers are asked for 64 KiB at a time. Fewer, larger
    // requests cost both sides less per byte.
    static constexpr uint32_t defaultReadRequestSize = 64 * 1024;
    static constexpr uint32_t openSshReadRequestSize = 255 * 1024;
    uint32_t readRequestSize();

    // Why a download stops: its file ended before the size it had when the copy started, or data came
    // after its end.
    static inline const QString changedWhileReadText = QStringLiteral("The file changed while it was read");

    // The largest write request; OpenSSH's server takes messages up to 256 KiB.
    static constexpr qint64 writeRequestSize = 252 * 1024;

private:
    sftp_session open();
    [[noreturn]] void fail(const QString& path = QString());

    ssh_session m_session;
    sftp_session m_sftp = nullptr;
};
