#pragma once

#include <QByteArray>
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
