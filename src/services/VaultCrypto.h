#pragma once

#include <QByteArray>
#include <string>
#include <string_view>

// The vault cipher: PBKDF2-HMAC-SHA256 (10 000 iterations) derives a 256-bit key from the master
// password and the salt; the document is PKCS#7-padded and encrypted with AES-256 in counter mode
// (the IV is the first counter block, incremented as one 128-bit big-endian integer).
// The data string is Base64(IV) ":" Base64(ciphertext).
namespace VaultCrypto {

constexpr int kIterations = 10000;
constexpr int kKeyBytes = 32;
constexpr int kBlockBytes = 16;
constexpr int kSaltBytes = 16;

QByteArray randomBytes(int count);

// 16 random bytes as standard Base64 (24 characters).
std::string generateSalt();

// Standard Base64 with padding; invalid input fails with a format error.
QByteArray base64Decode(std::string_view text);
std::string base64Encode(const QByteArray& bytes);

QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);
// The vault key: PBKDF2-HMAC-SHA256 with kIterations, kKeyBytes long.
QByteArray deriveKey(const QByteArray& passwordUtf8, const QByteArray& salt);

QByteArray pkcs7Pad(const QByteArray& bytes);
// Fails with the invalid-argument error "Invalid or corrupted pad block".
QByteArray pkcs7Unpad(const QByteArray& bytes);

// Counter-mode transform (encryption and decryption are the same operation).
QByteArray aes256Ctr(const QByteArray& key, const QByteArray& iv, const QByteArray& input);

std::string encrypt(std::string_view text, const QByteArray& passwordUtf8, std::string_view saltBase64);

// Returns the document text (malformed UTF-8 replaced by U+FFFD) or fails with the errors of the format:
// "Invalid encrypted data format", a Base64 format error, the block-size and padding errors.
std::string decrypt(std::string_view data, const QByteArray& passwordUtf8, std::string_view saltBase64);

// Overwrites the bytes (when this array alone owns them) and empties the array.
void wipe(QByteArray& bytes);

} // namespace VaultCrypto
