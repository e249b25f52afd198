#pragma once

#include "EvpKey.h"

#include <QByteArray>
#include <optional>

// PKCS#8 private keys (RFC 5208 / RFC 5958), the DER body of a "PRIVATE KEY" or "ENCRYPTED PRIVATE KEY"
// PEM block, decoded by OpenSSL. Failures are AppErrors with the key parser's messages:
//   "Failed to decode private key"   the DER is not such a structure
//   "Invalid passphrase"             an encrypted key that does not decrypt with the passphrase
//   "Unsupported key file: <n> KDF rounds"   a KDF iteration count above the caller's limit
namespace Pkcs8KeyFormat {

EvpKey read(const QByteArray& der);

// The key type name held in the (unencrypted) key's algorithm identifier, as EvpKeys::sshType() names
// it; empty when the DER does not decode or the type is not one this client uses.
QByteArray sshType(const QByteArray& der);

// `maxIterations` bounds the PBKDF2 (or PBES1) iteration count the file asks for: each costs about a
// microsecond, and the file chooses the number.
EvpKey readEncrypted(const QByteArray& der, const QByteArray& passphrase, quint32 maxIterations);

} // namespace Pkcs8KeyFormat
