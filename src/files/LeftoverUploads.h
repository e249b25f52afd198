#pragma once

#include "terminal/SftpClient.h"

#include <QList>
#include <QString>
#include <QStringList>

// Temporary upload files (SftpFileCopy::uploadPartName) that an upload left behind when it could not
// finish: its session dropped, or the program ended, before it could remove them. A running upload
// writes to its file all the time, so one not written for `staleAfterSeconds` is left over, whichever
// device started it.
namespace LeftoverUploads {

inline constexpr qint64 staleAfterSeconds = 30 * 60;

// Whether `name` is the temporary name of an upload (".<name>.orvelle-part").
bool isPartName(const QString& name);

// Removes the left-over temporary upload files among `entries`, the listing of `folder`, as of `now`
// (seconds since the epoch), and takes them out of `entries`. One that cannot be removed stays listed.
void remove(SftpClient& client, const QString& folder, QList<RemoteEntry>& entries, qint64 now);
// Removes each of the files, where it is still there.
void remove(SftpClient& client, const QStringList& paths);

// The temporary files of uploads whose session ended under them, by the host they were on
// ("user@host:port"): removed, whatever their age, on the next connection there that lists a folder.
void remember(const QString& host, const QStringList& paths);
QStringList take(const QString& host);

} // namespace LeftoverUploads
