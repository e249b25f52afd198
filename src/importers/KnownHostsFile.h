#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A host key as known_hosts lists it.
struct KnownHostKey
{
    QString algorithm; // the key's type name, read from the key itself: "ssh-ed25519", "ssh-rsa", ...
    QByteArray blob;   // the public key blob

    bool operator==(const KnownHostKey&) const = default;
};

// An OpenSSH known_hosts file. A line lists host names (comma-separated patterns with `*`, `?` and `!`,
// or one name hashed as "|1|salt|hash", HMAC-SHA1 of the name keyed by the salt), a key type and the
// Base64 key. A host on a port other than 22 is listed as "[host]:port". Lines marked @cert-authority
// are not host keys; keys marked @revoked are never returned.
class KnownHostsFile
{
public:
    // A missing or unreadable file lists nothing.
    static KnownHostsFile read(const QString& path);
    static KnownHostsFile parse(const QByteArray& text);

    // Every key listed for the host, in file order.
    QList<KnownHostKey> keysFor(const QString& hostname, int port) const;
    // The one of them this client would be shown: the first in the order it asks servers for host keys.
    std::optional<KnownHostKey> preferredKeyFor(const QString& hostname, int port) const;

    // The name known_hosts lists a host under: "host" on port 22, else "[host]:port", in lower case.
    static QString lookupName(const QString& hostname, int port);

private:
    struct Entry
    {
        QStringList patterns; // empty for a hashed name
        QByteArray salt, hash;
        KnownHostKey key;
    };
    bool namesHost(const Entry& entry, const QString& name) const;

    QList<Entry> m_entries;
    QList<QByteArray> m_revoked;
};
