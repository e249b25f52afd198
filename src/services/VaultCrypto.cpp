#include "VaultCrypto.h"

#include "core/AppError.h"
#include "core/Json.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace VaultCrypto {

namespace {

struct KeyWiper
{
    QByteArray& key;
    ~KeyWiper() { wipe(key); }
};

QByteArray encodeBase64(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding);
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw AppError::plain(QStringLiteral("The system's random number generator failed"));
    return bytes;
}

std::string generateSalt()
{
    return encodeBase64(randomBytes(kSaltBytes)).toStdString();
}

QByteArray base64Decode(std::string_view text)
{
    const auto encoded = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    if (encoded.size() % 4 != 0)
        throw AppError::format(QStringLiteral("Invalid length, must be multiple of four"));
    auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw AppError::format(QStringLiteral("Invalid Base64 data"));
    return std::move(*result);
}

QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray key(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), length, reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw AppError::plain(QStringLiteral("Key derivation failed"));
    return key;
}

QByteArray deriveKey(const QByteArray& passwordUtf8, const QByteArray& salt)
{
    return pbkdf2HmacSha256(passwordUtf8, salt, kIterations, kKeyBytes);
}

QByteArray pkcs7Pad(const QByteArray& bytes)
{
    const int padLength = kBlockBytes - int(bytes.size() % kBlockBytes);
    QByteArray padded;
    padded.reserve(bytes.size() + padLength);
    padded.append(bytes);
    padded.append(padLength, char(padLength));
    return padded;
}

QByteArray pkcs7Unpad(const QByteArray& bytes)
{
    const auto invalid = [] { return AppError::invalidArgument(QStringLiteral("Invalid or corrupted pad block")); };
    if (bytes.isEmpty())
        throw invalid();
    const int padLength = static_cast<unsigned char>(bytes.back());
    if (padLength < 1 || padLength > kBlockBytes || padLength > bytes.size())
        throw invalid();
    for (qsizetype i = bytes.size() - padLength; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != padLength)
            throw invalid();
    }
    return bytes.left(bytes.size() - padLength);
}

QByteArray aes256Ctr(const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    if (key.size() != kKeyBytes)
        throw AppError::invalidArgument(QStringLiteral("Key length must be 32 bytes"));
    if (iv.size() != kBlockBytes)
        throw AppError::invalidArgument(QStringLiteral("Initialization vector must be the same length as block size"));

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray output(input.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    const bool ok = ctx
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData())) == 1
        && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                             reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(output.data()) + written,
                               &finalWritten) == 1;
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
    const QByteArray ivText = encodeBase64(iv);
    const QByteArray cipherText = encodeBase64(ciphertext);
    data.reserve(size_t(ivText.size() + 1 + cipherText.size()));
    data.append(ivText.constData(), size_t(ivText.size()));
    data.push_back(':');
    data.append(cipherText.constData(), size_t(cipherText.size()));
    return data;
}

std::string decrypt(std::string_view data, const QByteArray& passwordUtf8, std::string_view saltBase64)
{
    const auto colon = data.find(':');
    if (colon == std::string_view::npos || data.find(':', colon + 1) != std::string_view::npos)
        throw AppError::plain(QStringLiteral("Invalid encrypted data format"));

    const QByteArray iv = base64Decode(data.substr(0, colon));
    const QByteArray ciphertext = base64Decode(data.substr(colon + 1));
    QByteArray key = deriveKey(passwordUtf8, base64Decode(saltBase64));
    KeyWiper wiper{key};

    if (ciphertext.size() % kBlockBytes != 0)
        throw AppError::invalidArgument(
            QStringLiteral("Input data length must be a multiple of cipher's block size"));
    const QByteArray plain = pkcs7Unpad(aes256Ctr(key, iv, ciphertext));
    return JsonUtil::decodeUtf8Lossy(plain.toStdString());
}

void wipe(QByteArray& bytes)
{
    // Only a buffer this array owns alone is overwritten; a shared one belongs to its other owners too.
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace VaultCrypto
