#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A bounds-checked reader for the SSH wire encoding (RFC 4251 section 5): a read that would run past the
// end fails and leaves nothing read.
class SshWireReader
{
public:
    explicit SshWireReader(const QByteArray& data) : m_data(data) {}

    bool bytes(qsizetype count, QByteArray& out);
    bool uint32(quint32& out);
    // A length-prefixed string.
    bool string(QByteArray& out);

private:
    const QByteArray& m_data;
    qsizetype m_pos = 0;
};

// The head of an OpenSSH private key ("openssh-key-v1", the key block's Base64 body decoded), which is
// stored unencrypted: the magic, the cipher name, the KDF name, the KDF options and the number of keys.
// One public key blob per key follows it (each starting with the key's type name), then the private
// section.
struct OpenSshKeyHead
{
    QByteArray cipher;
    QByteArray kdf;
    QByteArray kdfOptions;
    quint32 keyCount = 0;

    // Reads the head, leaving `reader` at the first public key blob. None when the data is not an
    // OpenSSH key, ends within the head or holds no key.
    static std::optional<OpenSshKeyHead> read(SshWireReader& reader);
};

// Builds data in the SSH wire encoding.
class SshWireWriter
{
public:
    void raw(const QByteArray& bytes) { m_data += bytes; }
    void uint32(quint32 value);
    // A length-prefixed string.
    void string(const QByteArray& bytes);
    // A non-negative multiple-precision integer from its big-endian magnitude (leading zeros allowed).
    void mpint(const QByteArray& magnitude);

    const QByteArray& data() const { return m_data; }
    // Overwrites the bytes written so far with zeros (for private key material).
    void wipe();

private:
    QByteArray m_data;
};

// `bytes` as one length-prefixed string of the SSH wire encoding.
QByteArray sshWireString(const QByteArray& bytes);

// The Base64 body of an OpenSSH private key block ("-----BEGIN OPENSSH PRIVATE KEY-----"), decoded;
// none when the text holds no such block or its body is not Base64.
std::optional<QByteArray> openSshKeyBody(const QString& text);

// Writes an OpenSSH private key file holding one key. `publicBlob` is the key's public key blob;
// `privateFields` the key's type name and private fields as the private section holds them. With a
// passphrase the private section is encrypted with aes256-ctr under a bcrypt-pbkdf key (a random 16-byte
// salt, `kdfRounds` rounds), as ssh-keygen writes it; an empty passphrase writes it in the clear.
QString writeOpenSshPrivateKey(const QByteArray& publicBlob, const QByteArray& privateFields,
                               const QString& comment, const QString& passphrase, quint32 kdfRounds = 16);

// The comment stored beside the key in an OpenSSH private key file. None when the text is not such a
// file, holds a key type whose fields are not known here, or is encrypted and `passphrase` is missing or
// wrong or its cipher is not an AES one.
std::optional<QString> readOpenSshKeyComment(const QString& text, const std::optional<QString>& passphrase);
