#pragma once

#include <QCoroTask>
#include <QString>

// Makes new SSH key pairs and writes them as OpenSSH private key files, the way ssh-keygen does (an
// optional passphrase encrypts the file with aes256-ctr under bcrypt-pbkdf).
namespace SshKeyGenerator {

enum class KeyType
{
    Ed25519,
    Rsa4096,
    EcdsaP256
};

struct GeneratedKey
{
    QString privateKey; // "-----BEGIN OPENSSH PRIVATE KEY-----" ...
    QString publicKey;  // "<type> <Base64> <comment>", or without the comment when it is empty
    QString keyType;    // the label stored with a key record: "Ed25519", "RSA" or "ECDSA"
};

// Fails with an AppError when the crypto library cannot make the key. RSA 4096 takes up to seconds:
// call it off the UI thread, or use generateInBackground().
GeneratedKey generate(KeyType type, const QString& comment, const QString& passphrase);

QCoro::Task<GeneratedKey> generateInBackground(KeyType type, QString comment, QString passphrase);

} // namespace SshKeyGenerator
