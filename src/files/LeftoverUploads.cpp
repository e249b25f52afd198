#include "LeftoverUploads.h"

#include "terminal/RemotePath.h"
#include "terminal/SftpFileCopy.h"

#include <QHash>

namespace LeftoverUploads {

bool isPartName(const QString& name)
{
    // uploadPartName("") is "." followed by the suffix every temporary name ends with.
    static const QString suffix = SftpFileCopy::uploadPartName(QString()).mid(1);
    return name.size() > suffix.size() + 1 && name.startsWith(QLatin1Char('.')) && name.endsWith(suffix);
}

namespace {

// False when the server would not remove it (gone already, or not ours to remove).
bool removed(SftpClient& client, const QString& path)
{
    try {
        client.removeFile(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QHash<QString, QStringList>& remembered()
{
    static QHash<QString, QStringList> paths; // used on the UI thread only
    return paths;
}

} // namespace

void remove(SftpClient& client, const QString& folder, QList<RemoteEntry>& entries, qint64 now)
{
    entries.removeIf([&](const RemoteEntry& entry) {
        return entry.kind == RemoteEntry::Kind::File && isPartName(entry.name) &&
               now - entry.modified >= staleAfterSeconds &&
               removed(client, RemotePath::joined(folder, entry.name));
    });
}

void remove(SftpClient& client, const QStringList& paths)
{
    for (const QString& path : paths)
        removed(client, path);
}

void remember(const QString& host, const QStringList& paths)
{
    if (!paths.isEmpty())
        remembered()[host] << paths;
}

QStringList take(const QString& host)
{
    return remembered().take(host);
}

} // namespace LeftoverUploads
