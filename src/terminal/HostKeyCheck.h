#pragma once

#include "core/Json.h"

#include <QString>
#include <optional>

// The server's host key as the client saw it during the key exchange.
struct PresentedHostKey
{
    QString algorithm;   // the key's type name: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString keyBase64;   // the public key blob, Base64
    QString fingerprint; // "SHA256:" + unpadded Base64 of the blob's SHA-256, as OpenSSH prints it

    static PresentedHostKey fromBlob(const QString& algorithm, const QByteArray& blob);
};

// What the user is asked about a host seen for the first time.
struct HostKeyQuestion
{
    QString jumpHost; // the name of the jump host presenting the key; empty when it is the host itself
    QString hostname;
    int port = 22;
    QString algorithm;
    QString fingerprint;
};

// Comparison of a presented host key with the one trusted for the host (see KnownHostStore).
namespace HostKeyCheck {

// The key under which a host's trusted key is kept: the lower-cased hostname, ":", the port.
QString hostId(const QString& hostname, int port);

enum class Match
{
    Unknown,
    Trusted,
    Changed
};

Match compare(const std::optional<Json>& stored, const PresentedHostKey& presented);

// The entry stored when the user trusts the key: {"algorithm", "key", "fingerprint", "addedAt"}.
Json entryFor(const PresentedHostKey& presented, qint64 addedAt);

// What the user can do about a changed key: the second line of changedMessage().
inline const QString changedAdvice =
    QStringLiteral("If the server was reinstalled, forget its key in the host's settings. Otherwise someone "
                   "may be intercepting the connection.");

// Failure messages (plain errors; the session shows them after "Connection failed: "). A message may
// have several lines, separated by '\n'.
QString changedMessage(const QString& hostId, const Json& stored, const PresentedHostKey& presented);
QString declinedMessage(const QString& hostId, const PresentedHostKey& presented);

} // namespace HostKeyCheck
