#pragma once

#include "core/Json.h"
#include "services/VaultCryptoV2.h"

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>

struct VaultEnvelope;

// The vault's two cipher versions behind one door: the "version" field of a vault file or a cloud copy
// picks version 2 (Argon2id, AES-256-GCM) when it is 2 and version 1 (PBKDF2, AES-256-CTR) otherwise.
namespace VaultCipher {

constexpr int kStandard = 1;
constexpr int kStrong = VaultCryptoV2::kVersion;

// 2 for a "version" value of 2, else 1 (version-1 files have always been read whatever it held).
int versionOf(const Json& version);

// The decrypted document; none for a wrong password. Fails with VaultModified for a version-2 vault
// whose authenticated content changed (or a version-1 envelope holding version-2 data), and with
// VaultFileDamaged for a version-1 file that no password opens; the file is never touched.
std::optional<Json> open(const VaultEnvelope& envelope, const QByteArray& passwordUtf8);

// The document text of another vault's data (the cloud copy), with the version-1 decryption's own
// failures; a version-2 wrong password fails with the plain error "Incorrect password".
std::string decryptText(std::string_view data, std::string_view salt, const Json& version,
                        const QByteArray& passwordUtf8);

// Encrypts the text into envelope.data under envelope.salt, in the envelope's version. Version 2 uses
// `params`, or the default parameters when none are given.
void seal(VaultEnvelope& envelope, std::string_view text, const QByteArray& passwordUtf8,
          std::optional<VaultCryptoV2::KdfParams> params = std::nullopt);

} // namespace VaultCipher
