#pragma once

#include <QString>
#include <QStringList>

// Earlier local vault files, kept beside the vault file as "vault.encrypted.bak-<ms>", where <ms> is
// when the file was moved aside (milliseconds since the Unix epoch). Only the newest few are kept.
namespace VaultBackups {

constexpr int kKept = 3;

// The backups of the vault file at `vaultPath`, newest first.
QStringList list(const QString& vaultPath);

// Moves the vault file aside to a new backup, named later than every backup already there (now, or
// one millisecond past the newest when the clock is behind it), then removes all but the newest
// kKept. Returns the new backup's path. Fails, with the vault file still in place, when it cannot be
// moved; a backup that cannot be removed is left where it is.
QString moveAside(const QString& vaultPath);

} // namespace VaultBackups
