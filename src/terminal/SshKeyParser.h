#pragma once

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
// lines, Base64 lines, "-----END <label>-----", lines ending in LF or CR LF. The framing and the
// OpenSSH / RSA headers are checked here, so every fault has its own message; the SSH library then does
// the real decoding (and decryption, which takes a noticeable fraction of a second for bcrypt-protected
// keys: call parse() off the UI thread, or use parseInBackground()).
//
// Failures are plain AppErrors with these messages:
//   "PEM header must start with -----BEGIN ", "PEM header must end with -----",
//   "PEM footer must start with -----END ", "PEM footer must end with -----",
//   "Type mismatch: <first label> != <last label>",
//   "Passphrase is not required for unencrypted keys", "Private key is encrypted", "Invalid passphrase",
//   "passphrase is required for encrypted key", "Unsupported key type: <label or key type>",
//   "Invalid private key" (OpenSSH content), "Failed to decode private key" (RSA content),
//   "Unsupported key file: <n> KDF rounds" (an encrypted OpenSSH key asking for more than maxKdfRounds).
namespace SshKeyParser {

// The bcrypt KDF costs tens of milliseconds per round and the key file chooses the count (ssh-keygen
// writes 16 unless told otherwise); far above any real key's count, a file would keep the parse busy for
// hours, so it is refused.
constexpr quint32 kMaxKdfRounds = 1024;

// `passphrase`: none, or the passphrase exactly as typed. An empty passphrase counts as none.
QList<SshKeyPair> parse(const QString& text, const std::optional<QString>& passphrase,
                        quint32 maxKdfRounds = kMaxKdfRounds);

// parse() on a pool thread; the result or failure is delivered on the caller's thread.
QCoro::Task<QList<SshKeyPair>> parseInBackground(QString text, std::optional<QString> passphrase);

} // namespace SshKeyParser
