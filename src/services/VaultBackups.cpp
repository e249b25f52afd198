/*
 * Keeps timestamped copies of the vault file in the same directory. backupsOf lists that directory
 * for names of the form "<vault file name>.bak-<digits>", reads the digits as a millisecond stamp
 * and sorts the results newest first. list returns those paths. moveAside renames the vault file
 * to a fresh stamp and then removes the older backups beyond kKept.
 */
#include "VaultBackups.h"

#include "core/AppError.h"
#include "core/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <vector>

namespace VaultBackups {

namespace {

const QLatin1String kSuffix(".bak-");

struct Backup
{
    qint64 stamp = 0;
    QString path;
};

// The time in a backup's name; none for any other name.
std::optional<qint64> stampOf(const QString& fileName, const QString& prefix)
{
    if (!fileName.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = QStringView(fileName).mid(prefix.size());
    // Example: "vault.encrypted.bak-1700" gives 1700, while "vault.encrypted.bak-" and
    // "vault.encrypted.bak-12a" give none.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    bool ok = false;
    const qint64 stamp = digits.toLongLong(&ok);
    // A digit run too long for a qint64 fails toLongLong, so that name is ignored instead of being
    // read as a wrong stamp.
    return ok ? std::optional<qint64>(stamp) : std::nullopt;
}

// Newest first.
std::vector<Backup> backupsOf(const QString& vaultPath)
{
    const QFileInfo vault(vaultPath);
    const QDir directory = vault.absoluteDir();
    const QString prefix = vault.fileName() + kSuffix;
    std::vector<Backup> backups;
    // QDir::Hidden keeps backups in the list when the platform treats them as hidden files, such
    // as names starting with a dot.
    for (const QString& name : directory.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        if (const auto stamp = stampOf(name, prefix))
            backups.push_back({*stamp, directory.filePath(name)});
    }
    std::sort(backups.begin(), backups.end(),
              [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });
    return backups;
}

} // namespace

QStringList list(const QString& vaultPath)
{
    QStringList paths;
    for (const Backup& backup : backupsOf(vaultPath))
        paths.append(backup.path);
    return paths;
}

QString moveAside(const QString& vaultPath)
{
    const std::vector<Backup> existing = backupsOf(vaultPath);
    qint64 stamp = Clock::nowMs();
    if (!existing.empty())
        stamp = std::max(stamp, existing.front().stamp + 1);

    QString backup;
    // QFile::rename never replaces a file; a name taken by something else moves on to the next ms.
    for (;; ++stamp) {
        backup = vaultPath + kSuffix + QString::number(stamp);
        if (QFileInfo::exists(backup))
            continue;
        QFile file(vaultPath);
        if (file.rename(backup))
            break;
        throw AppError::plain(
            QStringLiteral("Cannot move the local vault aside to %1: %2").arg(backup, file.errorString()));
    }

    const std::vector<Backup> backups = backupsOf(vaultPath);
    // The directory is listed again after the rename, so the new backup counts among the kKept
    // newest. The result of QFile::remove is not checked.
    for (size_t i = kKept; i < backups.size(); ++i)
        QFile::remove(backups[i].path);
    return backup;
}

} // namespace VaultBackups
