/*
 * Turns an OpenSSL key into what the SSH side needs: its SSH type name, a readable algorithm name,
 * and unencrypted private key text. Ed25519 keys are written as an OpenSSH key file assembled from
 * the raw key halves. Every other key is written as PEM through a memory BIO.
 */
#include "EvpKey.h"

#include "OpenSshKeyFormat.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

void EvpKeyFree::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

namespace {

QByteArray groupName(EVP_PKEY* key)
{
    // Empty when the key has no group name or the name does not fit the 80-byte buffer.
    char name[80] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) != 1)
        return {};
    return QByteArray(name, qsizetype(length));
}

// An unencrypted OpenSSH private key file holding the one Ed25519 key.
QByteArray ed25519OpenSshText(EVP_PKEY* key)
{
    QByteArray publicKey(32, '\0'), secret(64, '\0');
    size_t publicLength = 32, secretLength = 32;
    // Rejects keys whose raw public or private half is not exactly 32 bytes.
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(publicKey.data()), &publicLength) !=
            1 ||
        EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(secret.data()), &secretLength) !=
            1 ||
        publicLength != 32 || secretLength != 32)
        return {};
    // The OpenSSH Ed25519 private field is 64 bytes: the 32-byte seed followed by the public key.
    // The second half of `secret` is overwritten with the public key.
    secret.replace(32, 32, publicKey); // the seed, then the public key
    const QByteArray type("ssh-ed25519");
    QByteArray fields = sshWireString(type) + sshWireString(publicKey) + sshWireString(secret);
    const QByteArray text =
        writeOpenSshPrivateKey(sshWireString(type) + sshWireString(publicKey), fields, QString(), QString())
            .toLatin1();
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    OPENSSL_cleanse(fields.data(), size_t(fields.size()));
    return text;
}

} // namespace

namespace EvpKeys {

QByteArray sshType(EVP_PKEY* key)
{
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return "ssh-rsa";
    case EVP_PKEY_ED25519:
        return "ssh-ed25519";
    case EVP_PKEY_EC: {
        const QByteArray group = groupName(key);
        // The curve may be reported by its short name or its NIST name, so both are accepted; any
        // other curve, such as secp256k1, yields empty.
        if (group == "prime256v1" || group == "P-256")
            return "ecdsa-sha2-nistp256";
        if (group == "secp384r1" || group == "P-384")
            return "ecdsa-sha2-nistp384";
        if (group == "secp521r1" || group == "P-521")
            return "ecdsa-sha2-nistp521";
        return {};
    }
    default:
        return {};
    }
}

QString algorithmName(EVP_PKEY* key)
{
    const char* type = EVP_PKEY_get0_type_name(key);
    QString name = QString::fromLatin1(type ? type : "unknown");
    // EC keys get their curve appended, for example "EC prime256v1".
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        const QByteArray group = groupName(key);
        if (!group.isEmpty())
            name += QLatin1Char(' ') + QString::fromLatin1(group);
    }
    return name;
}

QByteArray toLibraryText(EVP_PKEY* key)
{
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519)
        return ed25519OpenSshText(key);
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    QByteArray text;
    // No cipher and no passphrase are given, so the PEM is unencrypted. The BIO's buffer is wiped
    // once copied because it held the private key.
    if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        if (length > 0) {
            text = QByteArray(data, qsizetype(length));
            OPENSSL_cleanse(data, size_t(length));
        }
    }
    BIO_free(bio);
    return text;
}

} // namespace EvpKeys
