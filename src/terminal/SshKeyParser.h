#pragma once

#include "PuttyKeyFormat.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct ssh_key_struct;

// One private key, decoded by the SSH library and ready to sign. Cheap to copy (shared).
class SshKeyPair
{
public:
    SshKeyPair() = default;
    explicit SshKeyPair(ssh_key_struct* key); // takes ownership

    ssh_key_struct* key() const { return m_key.get(); }
    // The key's type name as SSH writes it: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString type() const;

private:
    std::shared_ptr<ssh_key_struct> m_key;
};

// Turns a key record's private key text into key pairs.
//
// The text must be one PEM block (RFC 7468): "-----BEGIN <label>-----", optional "name: value" header
// lines, Base64 lines, "-----END <label>-----", lines ending in LF or CR LF; or a PuTTY .ppk file
// (version 2 or 3, recognised by its first line). The framing and the OpenSSH / RSA headers are checked
// here, so every fault has its own message; the SSH library then does the real decoding (and
// decryption, which takes a noticeable fraction of a second for bcrypt-protected keys: call parse() off
// the UI thread, or use parseInBackground()).
//
// Labels and formats read:
//   "OPENSSH PRIVATE KEY"     OpenSSH's own format, encrypted or not
//   "RSA PRIVATE KEY", "EC PRIVATE KEY"   PKCS#1 / SEC 1, encrypted when a "DEK-Info" header says so
//                             (without one a passphrase is ignored)
//   "PRIVATE KEY"             PKCS#8 (a passphrase is ignored)
//   "ENCRYPTED PRIVATE KEY"   PKCS#8 with PBES2 (or PBES1): "passphrase is required for encrypted key"
//                             without a passphrase, "Invalid passphrase" with a wrong one
//   PuTTY .ppk                as OpenSSH keys: "Private key is encrypted", "Passphrase is not required
//                             for unencrypted keys"; a MAC that does not match gives "Invalid passphrase"
//                             for an encrypted file and "Invalid private key" otherwise
// Every key must be RSA, Ed25519 or ECDSA on P-256, P-384 or P-521. Keys of the new formats are turned
// into the SSH library's form in memory only; the text itself is never rewritten.
//
// Failures are plain AppErrors with these messages:
//   "PEM header must start with -----BEGIN ", "PEM header must end with -----",
//   "PEM footer must start with -----END ", "PEM footer must end with -----",
//   "Type mismatch: <first label> != <last label>",
//   "Passphrase is not required for unencrypted keys", "Private key is encrypted", "Invalid passphrase",
//   "passphrase is required for encrypted key", "Unsupported key type: <label or key type>",
//   "Invalid private key" (OpenSSH and .ppk content), "Failed to decode private key" (RSA, EC and
//   PKCS#8 content),
//   "Unsupported key file: <n> KDF rounds" (an encrypted OpenSSH or PKCS#8 key asking for more than its
//   limit), "Unsupported key file: <what>" (a .ppk whose Argon2 costs pass their limits, or whose version,
//   encryption or key derivation is unknown).
namespace SshKeyParser {

// The bcrypt KDF costs tens of milliseconds per round and the key file chooses the count (ssh-keygen
// writes 16 unless told otherwise); far above any real key's count, a file would keep the parse busy for
// hours, so it is refused.
constexpr quint32 kMaxKdfRounds = 1024;

// `passphrase`: none, or the passphrase exactly as typed. An empty passphrase counts as none.
QList<SshKeyPair> parse(const QString& text, const std::optional<QString>& passphrase,
                        quint32 maxKdfRounds = kMaxKdfRounds);

// What a key file may make the parser spend on deriving its key from the passphrase.
struct Limits
{
    quint32 bcryptRounds = kMaxKdfRounds;
    // PBKDF2 iterations of an encrypted PKCS#8 key: OpenSSL writes 2048, careful tools a few hundred
    // thousand; ten million take several seconds.
    quint32 pbkdf2Iterations = 10'000'000;
    PuttyKeyFormat::Argon2Limits argon2;
};
QList<SshKeyPair> parse(const QString& text, const std::optional<QString>& passphrase, const Limits& limits);

// Whether the client can use keys of this SSH type name (RSA, Ed25519, ECDSA on the NIST curves).
bool isSupportedKeyType(const QByteArray& type);

// parse() on a pool thread; the result or failure is delivered on the caller's thread.
QCoro::Task<QList<SshKeyPair>> parseInBackground(QString text, std::optional<QString> passphrase);

} // namespace SshKeyParser
