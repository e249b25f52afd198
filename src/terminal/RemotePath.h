#pragma once

#include <QString>

// Paths on the SFTP server: always '/'-separated, whatever this machine uses.
namespace RemotePath {

// "folder/name", without a doubled slash after "/".
inline QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The last part of the path.
inline QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder that holds the path ("/" for a path right under the root).
inline QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace RemotePath
