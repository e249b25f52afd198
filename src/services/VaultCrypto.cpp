/*
 * Implements the version-1 vault cipher with OpenSSL. PBKDF2-HMAC-SHA256 derives the key from the
 * password and a Base64 salt, and the text is PKCS#7-padded and run through AES-256-CTR under a
 * random IV. The result is stored as "<Base64 IV>:<Base64 ciphertext>". decrypt reverses those
 * steps and checks the padding at the end. Derived keys are overwritten on scope exit through
 * KeyWiper and wipe, and the Base64 helpers wrap OpenSSL's block coder with stricter input checks.
 */
#include "VaultCrypto.h"

#include "core/AppError.h"
#include "core/Json.h"

#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace VaultCrypto {

namespace {

struct KeyWiper
{
    // Holds a reference, so the caller's own key variable is cleared on every exit from its scope,
    // a throw included.
    QByteArray& key;
    ~KeyWiper() { wipe(key); }
};

// Appends the standard Base64 (with padding) of `bytes` to `out`.
void appendBase64(std::string& out, const QByteArray& bytes)
{
    const size_t start = out.size();
    // EVP_EncodeBlock writes four characters per started three-byte group plus a terminating NUL,
    // hence the extra byte that is trimmed again below. For example, 16 bytes need 24 characters
    // and 25 bytes of room.
    out.resize(start + size_t((bytes.size() + 2) / 3 * 4) + 1);
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                        reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
    out.resize(start + size_t(written));
}

// The length of `bytes` without its PKCS#7 padding; fails when the padding is not valid.
qsizetype unpaddedLength(const QByteArray& bytes)
{
    const auto invalid = [] {
        return AppError::invalidArgument(QStringLiteral("Invalid or corrupted pad block"));
    };
    if (bytes.isEmpty())
        throw invalid();
    const int padLength = static_cast<unsigned char>(bytes.back());
    // A last byte of zero, one larger than a block, or one longer than the data cannot be valid
    // padding.
    if (padLength < 1 || padLength > kBlockBytes || padLength > bytes.size())
        throw invalid();
    // Example: 32 bytes ending in four bytes of 0x04 unpad to 28; if any of those four bytes
    // differs, the data is rejected.
    for (qsizetype i = bytes.size() - padLength; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != padLength)
            throw invalid();
    }
    return bytes.size() - padLength;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success, so a buffer that may be unfilled is never returned.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw AppError::plain(QStringLiteral("The system's random number generator failed"));
    return bytes;
}

std::string generateSalt()
{
    return base64Encode(randomBytes(kSaltBytes));
}

std::string base64Encode(const QByteArray& bytes)
{
    std::string text;
    appendBase64(text, bytes);
    return text;
}

QByteArray base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        throw AppError::format(QStringLiteral("Invalid length, must be multiple of four"));
    // OpenSSL's block decoder is fast but lenient (it skips white space and reads '=' anywhere as zero
    // bits), so the text is checked against the standard alphabet with end padding first.
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '+' || c == '/';
        if (!valid)
            throw AppError::format(QStringLiteral("Invalid Base64 data"));
    }
    // EVP_DecodeBlock writes three bytes for every four characters, padding included, so this size
    // is exact. For example, 8 characters ending in "==" decode to 6 bytes, which are truncated to
    // 4 below.
    QByteArray bytes(qsizetype(text.size() / 4 * 3), Qt::Uninitialized);
    // Empty text passes the checks above and decodes to no bytes.
    if (text.empty())
        return bytes;
    const int decoded =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (decoded != bytes.size())
        throw AppError::format(QStringLiteral("Invalid Base64 data"));
    bytes.truncate(bytes.size() - qsizetype(padding));
    return bytes;
}

QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray key(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), length,
                          reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw AppError::plain(QStringLiteral("Key derivation failed"));
    return key;
}

QByteArray deriveKey(const QByteArray& passwordUtf8, const QByteArray& salt)
{
    return pbkdf2HmacSha256(passwordUtf8, salt, kIterations, kKeyBytes);
}

QByteArray pkcs7Pad(const QByteArray& bytes)
{
    // Padding always adds between 1 and kBlockBytes bytes. With 16-byte blocks, a 10-byte input
    // gets six bytes of value 6, and a 16-byte input gets a whole extra block.
    const int padLength = kBlockBytes - int(bytes.size() % kBlockBytes);
    QByteArray padded;
    padded.reserve(bytes.size() + padLength);
    padded.append(bytes);
    padded.append(padLength, char(padLength));
    return padded;
}

QByteArray pkcs7Unpad(const QByteArray& bytes)
{
    return bytes.left(unpaddedLength(bytes));
}

QByteArray aes256Ctr(const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    if (key.size() != kKeyBytes)
        throw AppError::invalidArgument(QStringLiteral("Key length must be 32 bytes"));
    if (iv.size() != kBlockBytes)
        throw AppError::invalidArgument(
            QStringLiteral("Initialization vector must be the same length as block size"));

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    QByteArray output(input.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    const bool ok = ctx &&
                    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                                      reinterpret_cast<const unsigned char*>(input.constData()),
                                      int(input.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(output.data()) + written,
                                        &finalWritten) == 1;
    // CTR output is as long as its input, so any other byte count is treated as a failure.
    if (!ok || written + finalWritten != input.size())
        throw AppError::plain(QStringLiteral("AES-256-CTR failed"));
    return output;
}

std::string encrypt(std::string_view text, const QByteArray& passwordUtf8, std::string_view saltBase64)
{
    QByteArray key = deriveKey(passwordUtf8, base64Decode(saltBase64));
    KeyWiper wiper{key};
    const QByteArray iv = randomBytes(kBlockBytes);
    const QByteArray padded = pkcs7Pad(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    const QByteArray ciphertext = aes256Ctr(key, iv, padded);

    std::string data;
    // This reserves 24 characters for the Base64 of the IV, one for the colon, the ciphertext's
    // Base64, and one for the NUL that EVP_EncodeBlock writes.
    data.reserve(size_t(24 + 1 + (ciphertext.size() + 2) / 3 * 4 + 1));
    appendBase64(data, iv);
    data.push_back(':');
    appendBase64(data, ciphertext);
    return data;
}

std::string decrypt(std::string_view data, const QByteArray& passwordUtf8, std::string_view saltBase64)
{
    const auto colon = data.find(':');
    // Exactly one colon is accepted. Other input fails with this text, which is one of the
    // fragments SyncService reads as a password mismatch.
    if (colon == std::string_view::npos || data.find(':', colon + 1) != std::string_view::npos)
        throw AppError::plain(QStringLiteral("Invalid encrypted data format"));

    // The IV and ciphertext are decoded before the key is derived, so malformed Base64 fails
    // without running PBKDF2.
    const QByteArray iv = base64Decode(data.substr(0, colon));
    const QByteArray ciphertext = base64Decode(data.substr(colon + 1));
    QByteArray key = deriveKey(passwordUtf8, base64Decode(saltBase64));
    KeyWiper wiper{key};

    if (ciphertext.size() % kBlockBytes != 0)
        throw AppError::invalidArgument(
            QStringLiteral("Input data length must be a multiple of cipher's block size"));
    const QByteArray plain = aes256Ctr(key, iv, ciphertext);
    // The padding check on the decrypted bytes is the step where a wrong key is usually caught.
    return JsonUtil::decodeUtf8Lossy(std::string(plain.constData(), size_t(unpaddedLength(plain))));
}

void wipe(QByteArray& bytes)
{
    // Only a buffer this array owns alone is overwritten; a shared one belongs to its other owners too.
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace VaultCrypto
