#include "SshKeyGenerator.h"

#include "OpenSshKeyFormat.h"
#include "PublicKeyText.h"
#include "core/AppError.h"
#include "core/InBackground.h"

#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace SshKeyGenerator {

namespace {

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

[[noreturn]] void fail()
{
    throw AppError::plain(QStringLiteral("Failed to generate the key"));
}

KeyHandle makeKey(KeyType type)
{
    EVP_PKEY* key = nullptr;
    switch (type) {
    case KeyType::Ed25519:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        break;
    case KeyType::Rsa4096:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(4096));
        break;
    case KeyType::EcdsaP256:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        break;
    }
    if (!key)
        fail();
    return KeyHandle(key, EVP_PKEY_free);
}

// A big-number parameter of the key as its big-endian magnitude.
QByteArray numberParam(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        fail();
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_clear_free(number);
    return bytes;
}

QByteArray rawKey(EVP_PKEY* key, bool privatePart)
{
    QByteArray bytes(32, '\0');
    size_t length = size_t(bytes.size());
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    const int ok = privatePart ? EVP_PKEY_get_raw_private_key(key, out, &length)
                               : EVP_PKEY_get_raw_public_key(key, out, &length);
    if (ok != 1 || length != 32)
        fail();
    return bytes;
}

// The public blob and the private section fields (type name first) of a key, in OpenSSH's layout.
struct Encoded
{
    SshWireWriter publicBlob;
    SshWireWriter privateFields;
    QString label;
};

void encode(KeyType type, EVP_PKEY* key, Encoded& out)
{
    switch (type) {
    case KeyType::Ed25519: {
        const QByteArray publicKey = rawKey(key, false);
        QByteArray secret = rawKey(key, true) + publicKey; // OpenSSH keeps seed and public key together
        out.publicBlob.string("ssh-ed25519");
        out.publicBlob.string(publicKey);
        out.privateFields.string("ssh-ed25519");
        out.privateFields.string(publicKey);
        out.privateFields.string(secret);
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
        out.label = QStringLiteral("Ed25519");
        break;
    }
    case KeyType::Rsa4096: {
        const QByteArray n = numberParam(key, OSSL_PKEY_PARAM_RSA_N);
        const QByteArray e = numberParam(key, OSSL_PKEY_PARAM_RSA_E);
        out.publicBlob.string("ssh-rsa");
        out.publicBlob.mpint(e);
        out.publicBlob.mpint(n);
        out.privateFields.string("ssh-rsa");
        out.privateFields.mpint(n);
        out.privateFields.mpint(e);
        // d, then iqmp = q^-1 mod p, then p and q.
        for (const char* name : {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                                 OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2}) {
            QByteArray secret = numberParam(key, name);
            out.privateFields.mpint(secret);
            OPENSSL_cleanse(secret.data(), size_t(secret.size()));
        }
        out.label = QStringLiteral("RSA");
        break;
    }
    case KeyType::EcdsaP256: {
        // The public point uncompressed: 0x04, x, y.
        QByteArray point(65, '\0');
        size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                            reinterpret_cast<unsigned char*>(point.data()),
                                            size_t(point.size()), &length) != 1 ||
            length != 65 || point[0] != 0x04)
            fail();
        QByteArray scalar = numberParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
        out.publicBlob.string("ecdsa-sha2-nistp256");
        out.publicBlob.string("nistp256");
        out.publicBlob.string(point);
        out.privateFields.string("ecdsa-sha2-nistp256");
        out.privateFields.string("nistp256");
        out.privateFields.string(point);
        out.privateFields.mpint(scalar);
        OPENSSL_cleanse(scalar.data(), size_t(scalar.size()));
        out.label = QStringLiteral("ECDSA");
        break;
    }
    }
}

} // namespace

GeneratedKey generate(KeyType type, const QString& comment, const QString& passphrase)
{
    const KeyHandle key = makeKey(type);
    Encoded encoded;
    encode(type, key.get(), encoded);
    GeneratedKey result;
    result.privateKey = writeOpenSshPrivateKey(encoded.publicBlob.data(), encoded.privateFields.data(),
                                               PublicKeyText::oneLineComment(comment), passphrase);
    encoded.privateFields.wipe();
    result.publicKey = PublicKeyText::line(encoded.publicBlob.data(), comment);
    result.keyType = encoded.label;
    return result;
}

QCoro::Task<GeneratedKey> generateInBackground(KeyType type, QString comment, QString passphrase)
{
    return inBackground([type, comment = std::move(comment), passphrase = std::move(passphrase)] {
        return generate(type, comment, passphrase);
    });
}

} // namespace SshKeyGenerator
