/*
 * Locates the vault file under the documents directory, creating its private "orvelle" folder when
 * missing, and reads, atomically replaces or removes that file. Every I/O failure becomes a plain
 * AppError whose text names the action, the path and the system's reason. A test override, held in
 * a function-local static, takes the place of the standard documents location for all later calls
 * to documentsDirectory and resolvePath.
 */
#include "VaultFile.h"

#include "core/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace VaultFile {

namespace {

QString& documentsOverride()
{
    // A function-local static exists before its first use; while it is empty, the standard
    // documents location is used.
    static QString path;
    return path;
}

AppError fileError(const QString& what, const QString& path, const QString& reason)
{
    return AppError::plain(QStringLiteral("%1, path = '%2' (%3)").arg(what, path, reason));
}

} // namespace

QString documentsDirectory()
{
    if (!documentsOverride().isEmpty())
        return documentsOverride();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void setDocumentsDirectoryForTesting(const QString& path)
{
    documentsOverride() = path;
}

QString resolvePath()
{
    const QString documents = documentsDirectory();
    const QString directory = documents + QStringLiteral("/orvelle");
    // Runs only when the folder is missing, so an existing folder keeps its permissions. A plain
    // file at that path also fails isDir; the mkdir below then fails and this throws.
    if (!QFileInfo(directory).isDir()) {
        // mkpath creates the documents directory and any missing parents first, because the
        // single-level mkdir below cannot create parents.
        if (!QDir().mkpath(documents))
            throw fileError(QStringLiteral("Cannot create directory"), documents,
                            QStringLiteral("mkdir failed"));
        // Created with owner-only permissions; a concurrent creator is fine.
        if (!QDir().mkdir(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
            !QFileInfo(directory).isDir())
            throw fileError(QStringLiteral("Cannot create directory"), directory,
                            QStringLiteral("mkdir failed"));
    }
    return directory + QStringLiteral("/vault.encrypted");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(QStringLiteral("Cannot open file"), path, file.errorString());
    QByteArray content = file.readAll();
    // QFile::readAll returns whatever it got even after a read error, so the device error is
    // checked before the content is trusted.
    if (file.error() != QFileDevice::NoError)
        throw fileError(QStringLiteral("Cannot read file"), path, file.errorString());
    return content;
}

void writeAtomically(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw fileError(QStringLiteral("Cannot open file"), path, file.errorString());
    // Applies to the temporary file, which the commit renames into place.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A short write counts as a failure. The reason is taken before cancelWriting, which discards
    // the temporary file so the existing vault file stays as it was.
    if (file.write(content) != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw fileError(QStringLiteral("Cannot write file"), path, reason);
    }
    if (!file.commit())
        throw fileError(QStringLiteral("Cannot write file"), path, file.errorString());
}

void remove(const QString& path)
{
    QFile file(path);
    // A missing file is not an error, because exists() being false skips the removal.
    if (file.exists() && !file.remove())
        throw fileError(QStringLiteral("Cannot delete file"), path, file.errorString());
}

} // namespace VaultFile
