#pragma once

#include "SshConfig.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What an import did.
struct SshImportReport
{
    int hostsAdded = 0;
    int keysAdded = 0;
    // Entries listed but not imported: patterns, Match blocks, and chosen hosts already in the vault.
    int skipped = 0;
    int hostKeysTrusted = 0;
    // One line per thing left out or changed on the way, for the user.
    QStringList notes;

    // "Imported N hosts and M keys; skipped K" ("1 host", "1 key" for one).
    QString summary() const;
};

// Adds hosts of an SSH config to the unlocked vault, with the key records and trusted host keys they
// need.
//
// Each chosen entry becomes a host record like the host editor writes ("name" is the Host name), unless
// a host with the same hostname, port and user is in the vault already. Its first usable IdentityFile
// becomes its key (a file becomes one key record however many hosts name it, and a key whose text the
// vault holds already is not stored again); an encrypted key asks for its passphrase, and a skipped or
// unreadable key leaves the host with password authentication. ProxyJump hops become the host's chain of
// "jumpHostId": a hop naming a Host entry imports that entry too; a bare name that is no entry may name
// a host in the vault; any other hop ("user@host:port") becomes a host of its own. Forwards become the
// host's "portForwards". With a known_hosts file, the key it lists for each imported host is trusted
// for that host, unless the vault trusts a key for it already.
class SshImport
{
public:
    // Asked for an encrypted key file's passphrase; none skips the key. `problem` is empty the first
    // time, else why the previous answer failed.
    using PassphrasePrompt =
        std::function<QCoro::Task<std::optional<QString>>(QString keyPath, QString problem)>;

    struct Options
    {
        QString knownHostsFile; // empty: no host keys are imported
        PassphrasePrompt askPassphrase;
    };

    static inline const QString wrongPassphrase = QStringLiteral("Invalid passphrase");

    // Fails (an AppError) when the vault cannot store a record; what was stored before stays.
    static QCoro::Task<SshImportReport> run(SshConfig config, QStringList aliases, Options options);
};
