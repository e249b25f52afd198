#include "OpenSshKeyFormat.h"

#include "BcryptPbkdf.h"
#include "core/AppError.h"

#include <QString>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

bool SshWireReader::bytes(qsizetype count, QByteArray& out)
{
    if (count < 0 || m_data.size() - m_pos < count)
        return false;
    out = m_data.mid(m_pos, count);
    m_pos += count;
    return true;
}

bool SshWireReader::uint32(quint32& out)
{
    QByteArray raw;
    if (!bytes(4, raw))
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(raw.constData());
    out = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    return true;
}

bool SshWireReader::string(QByteArray& out)
{
    const qsizetype start = m_pos;
    quint32 length = 0;
    if (uint32(length) && length <= quint32(m_data.size()) && bytes(qsizetype(length), out))
        return true;
    m_pos = start;
    return false;
}

std::optional<OpenSshKeyHead> OpenSshKeyHead::read(SshWireReader& reader)
{
    static const QByteArray magic("openssh-key-v1\0", 15);
    QByteArray start;
    OpenSshKeyHead head;
    if (!reader.bytes(magic.size(), start) || start != magic || !reader.string(head.cipher) ||
        !reader.string(head.kdf) || !reader.string(head.kdfOptions) || !reader.uint32(head.keyCount) ||
        head.keyCount == 0)
        return std::nullopt;
    return head;
}

void SshWireWriter::uint32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    m_data.append(bytes, 4);
}

void SshWireWriter::string(const QByteArray& bytes)
{
    uint32(quint32(bytes.size()));
    m_data += bytes;
}

QByteArray sshWireString(const QByteArray& bytes)
{
    SshWireWriter writer;
    writer.string(bytes);
    return writer.data();
}

void SshWireWriter::mpint(const QByteArray& magnitude)
{
    qsizetype start = 0;
    while (start < magnitude.size() && magnitude[start] == 0)
        ++start;
    const QByteArrayView digits = QByteArrayView(magnitude).sliced(start);
    // A set top bit would read as negative: a zero byte goes first.
    const bool pad = !digits.isEmpty() && (uchar(digits[0]) & 0x80);
    uint32(quint32(digits.size() + (pad ? 1 : 0)));
    if (pad)
        m_data += '\0';
    m_data += digits;
}

void SshWireWriter::wipe()
{
    OPENSSL_cleanse(m_data.data(), size_t(m_data.size()));
}

namespace {

const QByteArray kOpenSshMagic("openssh-key-v1\0", 15);
const QString kOpenSshBegin = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
const QString kOpenSshEnd = QStringLiteral("-----END OPENSSH PRIVATE KEY-----");

// The EVP cipher of an OpenSSH cipher name; null for the names not handled here.
const EVP_CIPHER* aesCipher(const QByteArray& name)
{
    if (name == "aes256-ctr")
        return EVP_aes_256_ctr();
    if (name == "aes192-ctr")
        return EVP_aes_192_ctr();
    if (name == "aes128-ctr")
        return EVP_aes_128_ctr();
    if (name == "aes256-cbc")
        return EVP_aes_256_cbc();
    if (name == "aes128-cbc")
        return EVP_aes_128_cbc();
    return nullptr;
}

// Runs the cipher over `data` in place (no padding: the private section is a whole number of blocks).
// `keyAndIv` is the bcrypt-pbkdf output: the cipher's key, then its IV.
bool applyCipher(const EVP_CIPHER* cipher, const QByteArray& keyAndIv, QByteArray& data, bool encrypt)
{
    const int keyLength = EVP_CIPHER_get_key_length(cipher);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const auto* key = reinterpret_cast<const unsigned char*>(keyAndIv.constData());
    int written = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    return context &&
           EVP_CipherInit_ex(context.get(), cipher, nullptr, key, key + keyLength, encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
           EVP_CipherUpdate(context.get(), bytes, &written, bytes, int(data.size())) == 1 &&
           written == data.size();
}

QByteArray deriveCipherKey(const EVP_CIPHER* cipher, const QString& passphrase, const QByteArray& salt,
                           quint32 rounds)
{
    QByteArray secret = passphrase.toUtf8();
    QByteArray keyAndIv = bcryptPbkdf(secret, salt, rounds,
                                      EVP_CIPHER_get_key_length(cipher) + EVP_CIPHER_get_iv_length(cipher));
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    return keyAndIv;
}

// How many wire strings (mpints included) follow the type name in a private section, per key type.
int privateFieldCount(const QByteArray& type)
{
    if (type == "ssh-ed25519")
        return 2; // public key, private key
    if (type == "ssh-rsa")
        return 6; // n, e, d, iqmp, p, q
    if (type.startsWith("ecdsa-sha2-"))
        return 3; // curve name, public point, private scalar
    return -1;
}

} // namespace

std::optional<QByteArray> openSshKeyBody(const QString& text)
{
    const qsizetype begin = text.indexOf(kOpenSshBegin);
    const qsizetype end = begin < 0 ? -1 : text.indexOf(kOpenSshEnd, begin);
    if (end < 0)
        return std::nullopt;
    QByteArray base64;
    for (const QChar c :
         QStringView(text).mid(begin + kOpenSshBegin.size(), end - begin - kOpenSshBegin.size())) {
        if (!c.isSpace())
            base64 += char(c.unicode() < 128 ? c.unicode() : '?');
    }
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

QString writeOpenSshPrivateKey(const QByteArray& publicBlob, const QByteArray& privateFields,
                               const QString& comment, const QString& passphrase, quint32 kdfRounds)
{
    const bool encrypted = !passphrase.isEmpty();
    const int blockSize = encrypted ? 16 : 8;

    quint32 check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
    SshWireWriter section;
    section.uint32(check);
    section.uint32(check); // equal check words tell a right passphrase on reading
    section.raw(privateFields);
    section.string(comment.toUtf8());
    for (char pad = 1; section.data().size() % blockSize != 0; ++pad)
        section.raw(QByteArray(1, pad));

    SshWireWriter file;
    file.raw(kOpenSshMagic);
    QByteArray sealed = section.data();
    section.wipe();
    if (encrypted) {
        QByteArray salt(16, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size()));
        SshWireWriter options;
        options.string(salt);
        options.uint32(kdfRounds);
        QByteArray keyAndIv = deriveCipherKey(EVP_aes_256_ctr(), passphrase, salt, kdfRounds);
        if (keyAndIv.isEmpty() || !applyCipher(EVP_aes_256_ctr(), keyAndIv, sealed, true))
            throw AppError::plain(QStringLiteral("Failed to encrypt the private key"));
        OPENSSL_cleanse(keyAndIv.data(), size_t(keyAndIv.size()));
        file.string("aes256-ctr");
        file.string("bcrypt");
        file.string(options.data());
    } else {
        file.string("none");
        file.string("none");
        file.string({});
    }
    file.uint32(1);
    file.string(publicBlob);
    file.string(sealed);
    OPENSSL_cleanse(sealed.data(), size_t(sealed.size()));

    // Base64 in lines of 70 characters, as ssh-keygen writes it.
    QString text = kOpenSshBegin + QLatin1Char('\n');
    const QByteArray base64 = file.data().toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 70)
        text += QString::fromLatin1(base64.mid(i, 70)) + QLatin1Char('\n');
    text += kOpenSshEnd + QLatin1Char('\n');
    file.wipe();
    return text;
}

std::optional<QString> readOpenSshKeyComment(const QString& text, const std::optional<QString>& passphrase)
{
    const std::optional<QByteArray> body = openSshKeyBody(text);
    if (!body)
        return std::nullopt;
    SshWireReader reader(*body);
    const std::optional<OpenSshKeyHead> head = OpenSshKeyHead::read(reader);
    QByteArray publicBlob, section;
    if (!head || head->keyCount != 1 || !reader.string(publicBlob) || !reader.string(section))
        return std::nullopt;

    if (head->cipher != "none") {
        const EVP_CIPHER* cipher = aesCipher(head->cipher);
        SshWireReader options(head->kdfOptions);
        QByteArray salt;
        quint32 rounds = 0;
        if (!cipher || head->kdf != "bcrypt" || !passphrase || passphrase->isEmpty() ||
            !options.string(salt) || !options.uint32(rounds) || rounds > 1024 ||
            section.size() % EVP_CIPHER_get_block_size(cipher) != 0)
            return std::nullopt;
        QByteArray keyAndIv = deriveCipherKey(cipher, *passphrase, salt, rounds);
        const bool opened = !keyAndIv.isEmpty() && applyCipher(cipher, keyAndIv, section, false);
        OPENSSL_cleanse(keyAndIv.data(), size_t(keyAndIv.size()));
        if (!opened)
            return std::nullopt;
    }

    std::optional<QString> comment;
    SshWireReader fields(section);
    quint32 check1 = 0, check2 = 1;
    QByteArray type, field;
    if (fields.uint32(check1) && fields.uint32(check2) && check1 == check2 && fields.string(type)) {
        const int count = privateFieldCount(type);
        bool complete = count >= 0;
        for (int i = 0; complete && i < count; ++i)
            complete = fields.string(field);
        if (complete && fields.string(field))
            comment = QString::fromUtf8(field);
    }
    OPENSSL_cleanse(field.data(), size_t(field.size()));
    OPENSSL_cleanse(section.data(), size_t(section.size()));
    return comment;
}
