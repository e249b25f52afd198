/*
 * Runs one file copy in slices driven by step(). The first step calls start() to open both ends,
 * each step then moves about budget bytes through uploadSome() or downloadSome(), and the final
 * step publishes the result. An upload is published by closing the remote part file and renaming
 * it to its final name, a download by committing the QSaveFile. Any exception inside step() goes
 * through cleanUp(), which closes both ends and removes the remote part file before rethrowing.
 * m_finished makes completion and cleanup happen at most once, shared with the destructor and
 * abandon().
 */
#include "SftpFileCopy.h"

#include "core/AppError.h"

#include <QFile>
#include <QFileInfo>

namespace {

// For open and write errors only the text after the last ": " is kept, so a text such as "Could
// not open x: Permission denied" becomes "Permission denied".
[[noreturn]] void localFailure(const QFileDevice& file)
{
    // QFile's texts carry the system's reason ("No space left on device", "Permission denied").
    QString reason = file.errorString();
    if (file.error() == QFileDevice::OpenError || file.error() == QFileDevice::WriteError) {
        const int colon = reason.lastIndexOf(QLatin1String(": "));
        if (colon >= 0)
            reason = reason.mid(colon + 2);
    }
    throw AppError::verbatim(reason);
}

// Translates Qt's nine permission flags into Unix mode bits, one flag per bit.
quint32 permissionsOf(const QFileInfo& info)
{
    const auto p = info.permissions();
    quint32 mode = 0;
    mode |= p.testFlag(QFileDevice::ReadOwner) ? 0400 : 0;
    mode |= p.testFlag(QFileDevice::WriteOwner) ? 0200 : 0;
    mode |= p.testFlag(QFileDevice::ExeOwner) ? 0100 : 0;
    mode |= p.testFlag(QFileDevice::ReadGroup) ? 040 : 0;
    mode |= p.testFlag(QFileDevice::WriteGroup) ? 020 : 0;
    mode |= p.testFlag(QFileDevice::ExeGroup) ? 010 : 0;
    mode |= p.testFlag(QFileDevice::ReadOther) ? 04 : 0;
    mode |= p.testFlag(QFileDevice::WriteOther) ? 02 : 0;
    mode |= p.testFlag(QFileDevice::ExeOther) ? 01 : 0;
    return mode | 0200; // the copy must stay writable while it is written
}

} // namespace

SftpFileCopy::SftpFileCopy(Direction direction, QString localPath, QString remotePath, bool replace)
    : m_direction(direction), m_local(std::move(localPath)), m_remote(std::move(remotePath)),
      m_replace(replace)
{
}

SftpFileCopy::~SftpFileCopy()
{
    cleanUp(nullptr);
}

QString SftpFileCopy::uploadPartName(const QString& remotePath)
{
    // For "/home/u/a.txt" this gives "/home/u/.a.txt" plus the suffix; with no slash, slash is -1,
    // so the prefix is empty and the whole path gets the dot.
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    return remotePath.left(slash + 1) + QLatin1Char('.') + remotePath.mid(slash + 1) +
           QStringLiteral(".orvelle-part");
}

void SftpFileCopy::start(SftpClient& client)
{
    // Set before anything opens, so a start that throws partway still lets cleanUp() try to remove
    // the remote part file.
    m_started = true;
    if (m_direction == Direction::Upload) {
        m_source = std::make_unique<QFile>(m_local);
        if (!m_source->open(QIODevice::ReadOnly))
            localFailure(*m_source);
        m_total = m_source->size();
        // The writer creates the part file, never the final name.
        m_writer.emplace(client, uploadPartName(m_remote), permissionsOf(QFileInfo(m_local)));
    } else {
        const std::optional<RemoteEntry> entry = client.stat(m_remote);
        if (!entry)
            throw AppError::verbatim(QStringLiteral("No such file or directory"));
        // The size at the start becomes the total; if fewer bytes arrive, the download fails when
        // it ends.
        m_total = entry->size;
        m_target = std::make_unique<QSaveFile>(m_local);
        // Without the direct-write fallback, the data reaches the final name only through
        // commit().
        m_target->setDirectWriteFallback(false);
        if (!m_target->open(QIODevice::WriteOnly))
            localFailure(*m_target);
        m_reader.emplace(client, m_remote);
    }
}

bool SftpFileCopy::step(SftpClient& client, qint64 budget)
{
    // After completion or cleanup, further steps report done without touching the client.
    if (m_finished)
        return true;
    try {
        if (!m_started)
            start(client);
        const bool complete = m_direction == Direction::Upload ? uploadSome(budget) : downloadSome(budget);
        if (!complete)
            return false;
        if (m_direction == Direction::Upload) {
            m_writer->finish();
            m_writer.reset();
            // With replace, the rename removes an existing destination first; without it, the
            // rename fails if the name was taken meanwhile.
            client.rename(uploadPartName(m_remote), m_remote, m_replace);
        } else {
            m_reader.reset();
            // A server that answers reads shorter than asked looks like a file that ends early: a copy
            // shorter than the file was is never taken for the file.
            if (m_done < m_total)
                throw AppError::verbatim(SftpClient::changedWhileReadText);
            // commit() would overwrite an existing file, so without replace its presence is
            // checked first.
            if (!m_replace && QFileInfo::exists(m_local))
                throw AppError::verbatim(QStringLiteral("File exists"));
            if (!m_target->commit())
                localFailure(*m_target);
        }
        m_finished = true;
        return true;
    } catch (...) {
        // Partial results are removed before the exception goes on to the caller.
        cleanUp(&client);
        throw;
    }
}

bool SftpFileCopy::uploadSome(qint64 budget)
{
    // Buffers are the size of one write request, so each local read becomes at most one remote
    // write request.
    QByteArray buffer(int(SftpClient::writeRequestSize), Qt::Uninitialized);
    // The budget can be exceeded by up to one buffer; a budget of 100 KiB still moves one full 252
    // KiB buffer.
    for (qint64 moved = 0; moved < budget;) {
        const qint64 read = m_source->read(buffer.data(), buffer.size());
        if (read < 0)
            localFailure(*m_source);
        if (read == 0)
            return true;
        m_writer->write(buffer.constData(), read);
        m_done += read;
        moved += read;
    }
    // A read that exactly reaches the end is reported complete here, without needing another step.
    return m_source->atEnd();
}

bool SftpFileCopy::downloadSome(qint64 budget)
{
    for (qint64 moved = 0; moved < budget;) {
        const QByteArray piece = m_reader->next();
        if (piece.isEmpty())
            return true;
        // A write cut short (the disk filled up) says why only when the rest is tried.
        for (qint64 written = 0; written < piece.size();) {
            const qint64 wrote = m_target->write(piece.constData() + written, piece.size() - written);
            if (wrote <= 0)
                localFailure(*m_target);
            written += wrote;
        }
        m_done += piece.size();
        moved += piece.size();
    }
    // The budget is spent but the end is not known yet; only an empty piece from next() marks it.
    return false;
}

void SftpFileCopy::abandon(SftpClient& client)
{
    cleanUp(&client);
}

void SftpFileCopy::cleanUp(SftpClient* client)
{
    if (m_finished)
        return;
    m_reader.reset();
    m_target.reset(); // uncommitted, QSaveFile removes its temporary file
    m_source.reset();
    m_writer.reset();
    // Only a started upload can have a remote part file. The destructor passes no client, so in
    // that case the remote file stays where it is.
    if (client && m_direction == Direction::Upload && m_started) {
        try {
            client->removeFile(uploadPartName(m_remote));
        } catch (const std::exception&) {
            // never created, or the connection is gone
        }
    }
    // Marks the copy over, so step() and a later cleanUp() do nothing.
    m_finished = true;
}
