#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Version 2 of the vault cipher (docs/vault-format.md): Argon2id derives a 32-byte master key from the
// password and the salt; HMAC-SHA256 of it under two labels gives the AES-256-GCM key and a key-check
// value. The data string is Base64(header) ":" Base64(nonce) ":" Base64(ciphertext || tag), where the
// 48-byte header carries the key-derivation parameters, the key-check value and a checksum; the
// header, the salt and the version are the cipher's associated data.
namespace VaultCryptoV2 {

constexpr int kVersion = 2;
constexpr int kHeaderBytes = 48;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr int kKeyCheckBytes = 16;
constexpr int kSaltBytes = 16;

struct KdfParams
{
    uint32_t memoryKiB = 65536; // 64 MiB
    uint32_t iterations = 3;
    uint8_t parallelism = 1;

    bool operator==(const KdfParams&) const = default;
};

// The parameters new version-2 vaults are written with; tests lower them to keep Argon2id cheap.
KdfParams defaultParams();
void setDefaultParamsForTesting(std::optional<KdfParams> params); // none restores the real ones

// The bounds a header's parameters must keep, so that a changed header cannot make the derivation
// take gigabytes or minutes.
bool paramsAllowed(const KdfParams& params);

// Raw Argon2id (version 0x13), `length` bytes.
QByteArray argon2id(const QByteArray& password, const QByteArray& salt, const KdfParams& params, int length);

struct Keys
{
    QByteArray encryption; // 32 bytes
    QByteArray check;      // kKeyCheckBytes
    ~Keys();
};
// The master key's two subkeys.
Keys deriveKeys(const QByteArray& passwordUtf8, const QByteArray& salt, const KdfParams& params);

// True when the data string has the shape of version 2 (three parts, the header's magic first),
// whatever the envelope says.
bool looksLikeVersion2(std::string_view data);

// The parameters in a version-2 data string's header; fails with VaultModified when it has none.
KdfParams paramsOf(std::string_view data);

// Encrypts the document text; the salt must be 16 bytes of Base64.
std::string encrypt(std::string_view text, const QByteArray& passwordUtf8, std::string_view saltBase64,
                    const KdfParams& params);

// The document text, or none when the password's key check does not match. Any other fault of the
// data, the salt or the version (a changed bit anywhere they cover) fails with VaultModified.
std::optional<std::string> decrypt(std::string_view data, const QByteArray& passwordUtf8,
                                   std::string_view saltBase64, int version = kVersion);

} // namespace VaultCryptoV2
