/*
 * Implements version 2 of the vault cipher. encrypt derives keys with Argon2id, writes a 48-byte
 * header holding the parameters, the key-check value and a checksum, and seals the text with
 * AES-256-GCM. decrypt checks the version, splits and decodes the three parts, validates the
 * header and its checksum, derives the keys and compares the key check before it opens the
 * ciphertext. Both directions build the GCM associated data the same way from the header, the salt
 * and the 4-byte version. defaultParams and setDefaultParamsForTesting share one process-wide
 * override of the key-derivation parameters.
 */
#include "VaultCryptoV2.h"

#include "core/AppError.h"
#include "services/VaultCrypto.h"
#include "services/VaultFileDamaged.h"

#include <QtEndian>
#include <argon2.h>
#include <array>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace VaultCryptoV2 {

namespace {

constexpr std::array<char, 4> kMagic = {'O', 'R', 'V', '2'};
constexpr uint8_t kKdfArgon2id = 1;
constexpr uint8_t kCipherAes256Gcm = 1;
// Header layout: bytes 0–3 magic, 4 KDF id, 5 Argon2 version, 6–9 memory in KiB and 10–13
// iterations (both big-endian), 14 parallelism, 15 cipher id, 16–31 key check, 32–47 checksum, 48
// bytes in all.
constexpr int kKeyCheckOffset = 16;
constexpr int kChecksumOffset = 32;
constexpr int kMasterKeyBytes = 32;

const QByteArray kEncryptionLabel("orvelle vault v2 encryption key");
const QByteArray kKeyCheckLabel("orvelle vault v2 key check");

// A function-local static, so the override exists from its first use; an empty optional means the
// KdfParams defaults apply.
std::optional<KdfParams>& defaultOverride()
{
    static std::optional<KdfParams> params;
    return params;
}

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// Returns the 32-byte HMAC; any OpenSSL failure or a length other than 32 throws instead of
// returning a partial key.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), bytesOf(message), size_t(message.size()),
              reinterpret_cast<unsigned char*>(out.data()), &length) ||
        length != 32)
        throw AppError::plain(QStringLiteral("HMAC-SHA256 failed"));
    return out;
}

// The version as 4 big-endian bytes (2 becomes 00 00 00 02), appended to both the checksum input
// and the associated data.
QByteArray versionBytes(int version)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(version), bytes.data());
    return bytes;
}

// The first 16 bytes of SHA-256(header without its checksum || salt || version).
QByteArray headerChecksum(const QByteArray& headerStart, const QByteArray& salt, int version)
{
    const QByteArray input = headerStart + salt + versionBytes(version);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytesOf(input), size_t(input.size()), digest);
    // kKeyCheckBytes serves as the length here: 16 of the 32 digest bytes are kept, filling header
    // bytes 32–47.
    return QByteArray(reinterpret_cast<const char*>(digest), kKeyCheckBytes);
}

QByteArray buildHeader(const KdfParams& params, const QByteArray& keyCheck, const QByteArray& salt)
{
    // Starts as 32 zero bytes, the header without its checksum; the checksum is computed over
    // exactly these bytes and appended, giving kHeaderBytes.
    QByteArray header(kChecksumOffset, '\0');
    char* out = header.data();
    std::copy(kMagic.begin(), kMagic.end(), out);
    out[4] = char(kKdfArgon2id);
    out[5] = char(ARGON2_VERSION_13);
    qToBigEndian<quint32>(params.memoryKiB, out + 6);
    qToBigEndian<quint32>(params.iterations, out + 10);
    out[14] = char(params.parallelism);
    out[15] = char(kCipherAes256Gcm);
    // keyCheck is expected to be kKeyCheckBytes (16) long, filling bytes 16–31 exactly.
    std::copy(keyCheck.begin(), keyCheck.end(), out + kKeyCheckOffset);
    header.append(headerChecksum(header, salt, kVersion));
    return header;
}

// The header's fields after its shape and identifiers are checked; fails with VaultModified.
KdfParams readHeader(const QByteArray& header)
{
    // Only the layout, the identifiers and the parameter bounds are checked here; the checksum
    // needs the salt and is verified in decrypt.
    if (header.size() != kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), header.constData()))
        throw VaultModified(QStringLiteral("header"));
    const char* in = header.constData();
    if (uint8_t(in[4]) != kKdfArgon2id || uint8_t(in[5]) != ARGON2_VERSION_13 ||
        uint8_t(in[15]) != kCipherAes256Gcm)
        throw VaultModified(QStringLiteral("header algorithms"));
    KdfParams params;
    params.memoryKiB = qFromBigEndian<quint32>(in + 6);
    params.iterations = qFromBigEndian<quint32>(in + 10);
    params.parallelism = uint8_t(in[14]);
    if (!paramsAllowed(params))
        throw VaultModified(QStringLiteral("header parameters"));
    return params;
}

// Turns a Base64 format error into VaultModified naming the part, so a damaged version-2 string is
// reported as modified rather than as a plain format error.
QByteArray decodePart(std::string_view text, const QString& part)
{
    try {
        return VaultCrypto::base64Decode(text);
    } catch (const AppError&) {
        throw VaultModified(part + QStringLiteral(" is not Base64"));
    }
}

struct Parts
{
    QByteArray header;
    QByteArray nonce;
    QByteArray sealed; // ciphertext || tag
};

// Requires exactly two colons: with none or one, second is npos, and a third colon fails the last
// find. For "h:n:c" first is 1 and second is 3, giving h, n and c. The sealed part may be just the
// 16-byte tag, which is an empty text.
Parts splitData(std::string_view data)
{
    const auto first = data.find(':');
    const auto second = first == std::string_view::npos ? first : data.find(':', first + 1);
    if (second == std::string_view::npos || data.find(':', second + 1) != std::string_view::npos)
        throw VaultModified(QStringLiteral("data is not header:nonce:ciphertext"));
    Parts parts;
    parts.header = decodePart(data.substr(0, first), QStringLiteral("header"));
    parts.nonce = decodePart(data.substr(first + 1, second - first - 1), QStringLiteral("nonce"));
    parts.sealed = decodePart(data.substr(second + 1), QStringLiteral("ciphertext"));
    if (parts.nonce.size() != kNonceBytes || parts.sealed.size() < kTagBytes)
        throw VaultModified(QStringLiteral("data lengths"));
    return parts;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The cipher is chosen first, then the 12-byte nonce length is set before key and nonce are
// loaded; the associated data is fed by an update with a null output buffer before any text. The
// unique_ptr frees the context on every path.
CipherContext gcmContext(bool encrypt, const QByteArray& key, const QByteArray& nonce, const QByteArray& aad)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int ignored = 0;
    const bool ok =
        ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), encrypt) == 1 &&
        EVP_CipherUpdate(ctx.get(), nullptr, &ignored, bytesOf(aad), int(aad.size())) == 1;
    if (!ok)
        throw AppError::plain(QStringLiteral("AES-256-GCM failed"));
    return ctx;
}

} // namespace

// Both subkeys are overwritten whenever a Keys leaves scope, including when encrypt or decrypt
// throws.
Keys::~Keys()
{
    VaultCrypto::wipe(encryption);
    VaultCrypto::wipe(check);
}

KdfParams defaultParams()
{
    return defaultOverride().value_or(KdfParams{});
}

void setDefaultParamsForTesting(std::optional<KdfParams> params)
{
    defaultOverride() = params;
}

// Parallelism 1–16, iterations 1–64, memory from 8 KiB per lane up to 1 GiB (1024 × 1024 KiB). The
// defaults 65536, 3 and 1 pass; memory 64 with parallelism 16 fails because 64 < 128.
bool paramsAllowed(const KdfParams& params)
{
    return params.parallelism >= 1 && params.parallelism <= 16 && params.iterations >= 1 &&
           params.iterations <= 64 && params.memoryKiB >= 8u * params.parallelism &&
           params.memoryKiB <= 1024u * 1024u;
}

// argon2id_hash_raw fills out directly; a result other than ARGON2_OK becomes an AppError carrying
// Argon2's own message.
QByteArray argon2id(const QByteArray& password, const QByteArray& salt, const KdfParams& params, int length)
{
    QByteArray out(length, Qt::Uninitialized);
    const int result = argon2id_hash_raw(params.iterations, params.memoryKiB, params.parallelism,
                                         password.constData(), size_t(password.size()), salt.constData(),
                                         size_t(salt.size()), out.data(), size_t(length));
    if (result != ARGON2_OK)
        throw AppError::plain(QStringLiteral("Key derivation failed: ") +
                              QString::fromUtf8(argon2_error_message(result)));
    return out;
}

// One Argon2id run gives the master key, used only as the HMAC key for the two labels and wiped
// before returning; the check value keeps the first 16 of its 32 bytes.
Keys deriveKeys(const QByteArray& passwordUtf8, const QByteArray& salt, const KdfParams& params)
{
    QByteArray master = argon2id(passwordUtf8, salt, params, kMasterKeyBytes);
    Keys keys;
    keys.encryption = hmacSha256(master, kEncryptionLabel);
    keys.check = hmacSha256(master, kKeyCheckLabel).left(kKeyCheckBytes);
    VaultCrypto::wipe(master);
    return keys;
}

bool looksLikeVersion2(std::string_view data)
{
    // Three parts, the first opening with the Base64 of the magic "ORV2" (and the zero high bits of the
    // byte after it).
    return data.starts_with("T1JWMg") && std::count(data.begin(), data.end(), ':') == 2;
}

// Splits and decodes the whole string but reads only the header, so no key derivation takes place.
KdfParams paramsOf(std::string_view data)
{
    return readHeader(splitData(data).header);
}

// The salt and the parameters are checked before the costly derivation; the key check goes into
// the header so decrypt can tell a wrong password from a changed file, and each call draws a fresh
// random nonce.
std::string encrypt(std::string_view text, const QByteArray& passwordUtf8, std::string_view saltBase64,
                    const KdfParams& params)
{
    const QByteArray salt = VaultCrypto::base64Decode(saltBase64);
    if (salt.size() != kSaltBytes)
        throw AppError::invalidArgument(QStringLiteral("The salt must be 16 bytes"));
    if (!paramsAllowed(params))
        throw AppError::invalidArgument(QStringLiteral("Key derivation parameters out of range"));
    const Keys keys = deriveKeys(passwordUtf8, salt, params);
    const QByteArray header = buildHeader(params, keys.check, salt);
    const QByteArray nonce = VaultCrypto::randomBytes(kNonceBytes);

    // The associated data must be built in the same order as in decrypt: header, then salt, then
    // the version bytes.
    CipherContext ctx = gcmContext(true, keys.encryption, nonce, header + salt + versionBytes(kVersion));
    // GCM adds no padding, so the ciphertext is exactly as long as the text and the 16-byte tag
    // goes right after it; the written + finalWritten test confirms the length.
    QByteArray sealed(qsizetype(text.size()) + kTagBytes, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int written = 0;
    int finalWritten = 0;
    const bool ok =
        EVP_EncryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(text.data()),
                          int(text.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + written, &finalWritten) == 1 &&
        written + finalWritten == int(text.size()) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + text.size()) == 1;
    if (!ok)
        throw AppError::plain(QStringLiteral("AES-256-GCM failed"));

    // Three Base64 parts joined by colons, the shape that splitData and looksLikeVersion2 expect.
    return VaultCrypto::base64Encode(header) + ':' + VaultCrypto::base64Encode(nonce) + ':' +
           VaultCrypto::base64Encode(sealed);
}

std::optional<std::string> decrypt(std::string_view data, const QByteArray& passwordUtf8,
                                   std::string_view saltBase64, int version)
{
    // Each structural fault becomes VaultModified before Argon2id runs; only a key-check mismatch
    // behind a valid header yields nullopt.
    if (version != kVersion)
        throw VaultModified(QStringLiteral("version"));
    const Parts parts = splitData(data);
    const KdfParams params = readHeader(parts.header);
    const QByteArray salt = decodePart(saltBase64, QStringLiteral("salt"));
    if (salt.size() != kSaltBytes)
        throw VaultModified(QStringLiteral("salt length"));
    // The checksum covers the header's first 32 bytes, the salt and the version, so a changed
    // parameter or key check is reported as modified, not as a wrong password. CRYPTO_memcmp
    // compares in constant time.
    const QByteArray checksum = headerChecksum(parts.header.left(kChecksumOffset), salt, version);
    if (CRYPTO_memcmp(checksum.constData(), parts.header.constData() + kChecksumOffset, kKeyCheckBytes) != 0)
        throw VaultModified(QStringLiteral("header checksum"));

    const Keys keys = deriveKeys(passwordUtf8, salt, params);
    // A wrong password gives a different check value and returns nullopt without touching the
    // ciphertext.
    if (CRYPTO_memcmp(keys.check.constData(), parts.header.constData() + kKeyCheckOffset, kKeyCheckBytes) !=
        0)
        return std::nullopt;

    const qsizetype length = parts.sealed.size() - kTagBytes;
    CipherContext ctx =
        gcmContext(false, keys.encryption, parts.nonce, parts.header + salt + versionBytes(version));
    std::string text(size_t(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    int written = 0;
    int finalWritten = 0;
    // A separate copy of the last 16 bytes, since the tag control call takes a non-const pointer.
    QByteArray tag = parts.sealed.right(kTagBytes);
    // The tag is set after the update and verified by DecryptFinal; on failure the bytes already
    // decrypted are cleansed before throwing, so unauthenticated text is never returned.
    const bool ok = EVP_DecryptUpdate(ctx.get(), out, &written, bytesOf(parts.sealed), int(length)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + written, &finalWritten) == 1;
    if (!ok) {
        OPENSSL_cleanse(text.data(), text.size());
        throw VaultModified(QStringLiteral("authentication tag"));
    }
    return text;
}

} // namespace VaultCryptoV2
