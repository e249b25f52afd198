#pragma once

#include "SftpClient.h"

#include <QSaveFile>
#include <QString>
#include <memory>
#include <optional>

class QFile;

// One file copied between this machine and the server over an SftpClient, a slice at a time (so that it
// can run as a step of the session's loop). The copy is written under a temporary name beside its
// destination and takes the final name only once it is complete: a cancelled or failed copy leaves no
// partial file under the final name. An upload's temporary file is ".<name>.orvelle-part"; a download's is
// QSaveFile's.
class SftpFileCopy
{
public:
    enum class Direction
    {
        Upload,
        Download
    };

    // With `replace`, an existing destination is overwritten; without, the final rename fails if
    // something took the name meanwhile.
    SftpFileCopy(Direction direction, QString localPath, QString remotePath, bool replace);
    ~SftpFileCopy(); // an unfinished copy removes what it wrote
    SftpFileCopy(const SftpFileCopy&) = delete;
    SftpFileCopy& operator=(const SftpFileCopy&) = delete;

    // Moves up to about `budget` bytes; true once the file is complete under its final name. Failures
    // raise AppError::verbatim with the reason ("Permission denied"), after the partial copy is removed.
    bool step(SftpClient& client, qint64 budget);
    // Removes the partial copy (on the remote side too); the copy is over.
    void abandon(SftpClient& client);

    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }

    // The temporary name an upload to `remotePath` is written under.
    static QString uploadPartName(const QString& remotePath);

private:
    void start(SftpClient& client);
    bool uploadSome(qint64 budget);
    bool downloadSome(qint64 budget);
    void cleanUp(SftpClient* client);

    Direction m_direction;
    QString m_local;
    QString m_remote;
    bool m_replace;
    bool m_started = false;
    bool m_finished = false;
    qint64 m_done = 0;
    qint64 m_total = 0;
    std::unique_ptr<QFile> m_source;
    std::unique_ptr<QSaveFile> m_target;
    std::optional<SftpClient::Reader> m_reader;
    std::optional<SftpClient::Writer> m_writer;
};
