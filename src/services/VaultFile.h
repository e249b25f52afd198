#pragma once

#include <QByteArray>
#include <QString>

// Where the vault file lives and how it is read and written.
namespace VaultFile {

// The application documents directory (QStandardPaths), unless a test set another one.
QString documentsDirectory();
void setDocumentsDirectoryForTesting(const QString& path); // an empty path restores the default

// "<documents>/orvelle/vault.encrypted". Creates the "orvelle" directory (0700) when it is missing;
// never creates the file.
QString resolvePath();

// The whole file; fails with a plain error naming the file and the system's reason.
QByteArray readAll(const QString& path);

// Replaces the file's content atomically (temporary file, flushed to disk, renamed over the old one),
// readable and writable by the owner only. On failure the old file is untouched.
void writeAtomically(const QString& path, const QByteArray& content);

// Removes the file if it exists; fails when it exists and cannot be removed.
void remove(const QString& path);

} // namespace VaultFile
