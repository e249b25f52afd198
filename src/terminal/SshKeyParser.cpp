#include "SshKeyParser.h"

#include "EvpKey.h"
#include "OpenSshKeyFormat.h"
#include "Pkcs8KeyFormat.h"
#include "PuttyKeyFormat.h"
#include "core/AppError.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>
#include <libssh/libssh.h>

namespace {

const QString kOpenSshLabel = QStringLiteral("OPENSSH PRIVATE KEY");
const QString kRsaLabel = QStringLiteral("RSA PRIVATE KEY");
const QString kEcLabel = QStringLiteral("EC PRIVATE KEY");
const QString kPkcs8Label = QStringLiteral("PRIVATE KEY");
const QString kEncryptedPkcs8Label = QStringLiteral("ENCRYPTED PRIVATE KEY");

[[noreturn]] void fail(const QString& message)
{
    throw AppError::plain(message);
}

struct PemBlock
{
    QString label;
    QList<std::pair<QString, QString>> headers;
    QByteArray base64; // the Base64 lines joined, whitespace removed
};

bool isBase64Line(const QString& line)
{
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                        u == '+' || u == '/' || u == '=';
        if (!ok)
            return false;
    }
    return true;
}

// The RFC 7468 framing check. Content faults (bad Base64) are left to the label's own decoder, so that
// they carry that format's message.
PemBlock readPem(const QString& text, bool& contentValid)
{
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    static const QString begin = QStringLiteral("-----BEGIN ");
    static const QString end = QStringLiteral("-----END ");
    static const QString dashes = QStringLiteral("-----");

    const QString& first = lines.first();
    if (!first.startsWith(begin))
        fail(QStringLiteral("PEM header must start with -----BEGIN "));
    if (!first.endsWith(dashes) || first.size() < begin.size() + dashes.size())
        fail(QStringLiteral("PEM header must end with -----"));
    PemBlock block;
    block.label = first.mid(begin.size(), first.size() - begin.size() - dashes.size());

    if (lines.size() < 2 || !lines.last().startsWith(end))
        fail(QStringLiteral("PEM footer must start with -----END "));
    const QString& last = lines.last();
    if (!last.endsWith(dashes) || last.size() < end.size() + dashes.size())
        fail(QStringLiteral("PEM footer must end with -----"));
    const QString lastLabel = last.mid(end.size(), last.size() - end.size() - dashes.size());
    if (lastLabel != block.label)
        fail(QStringLiteral("Type mismatch: %1 != %2").arg(block.label, lastLabel));

    contentValid = true;
    bool inBody = false;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (!inBody && colon > 0) {
            block.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            continue;
        }
        inBody = true;
        if (!isBase64Line(line))
            contentValid = false;
        block.base64 += line.toLatin1();
    }
    return block;
}

std::optional<QByteArray> decodeBase64(const QByteArray& base64)
{
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// Never lets the library fall back to asking on the terminal: a missing passphrase is a refusal.
int refusePassphrasePrompt(const char*, char*, size_t, int, int, void*)
{
    return SSH_ERROR;
}

// The block re-framed the way the library's readers expect it: LF line ends, 64-column Base64.
QByteArray reframe(const QString& label, const QList<std::pair<QString, QString>>& headers,
                   const QByteArray& der)
{
    QByteArray text = "-----BEGIN " + label.toLatin1() + "-----\n";
    for (const auto& [name, value] : headers)
        text += name.toLatin1() + ": " + value.toLatin1() + "\n";
    if (!headers.isEmpty())
        text += "\n";
    const QByteArray base64 = der.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + "\n";
    text += "-----END " + label.toLatin1() + "-----\n";
    return text;
}

// Imports with the library; returns null on failure. The buffer holding the key text is wiped afterwards.
ssh_key importKey(QByteArray text, const QByteArray* passphrase)
{
    ssh_key key = nullptr;
    const int rc =
        ssh_pki_import_privkey_base64(text.constData(), passphrase ? passphrase->constData() : nullptr,
                                      refusePassphrasePrompt, nullptr, &key);
    std::memset(text.data(), 0, size_t(text.size()));
    if (rc != SSH_OK) {
        ssh_key_free(key);
        return nullptr;
    }
    return key;
}

QList<SshKeyPair> parseOpenSsh(const PemBlock& block, bool contentValid,
                               const std::optional<QByteArray>& passphrase, quint32 maxKdfRounds)
{
    const QString invalid = QStringLiteral("Invalid private key");
    const auto der = contentValid ? decodeBase64(block.base64) : std::nullopt;
    if (!der)
        fail(invalid);

    SshWireReader reader(*der);
    const std::optional<OpenSshKeyHead> head = OpenSshKeyHead::read(reader);
    if (!head || head->keyCount > 1024)
        fail(invalid);
    const quint32 count = head->keyCount;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray publicBlob, type;
        if (!reader.string(publicBlob))
            fail(invalid);
        SshWireReader publicReader(publicBlob);
        if (!publicReader.string(type))
            fail(invalid);
        if (!SshKeyParser::isSupportedKeyType(type))
            fail(QStringLiteral("Unsupported key type: ") + QString::fromLatin1(type));
    }
    QByteArray privateSection;
    if (!reader.string(privateSection))
        fail(invalid);

    const bool encrypted = head->cipher != "none";
    if (!encrypted && passphrase)
        fail(QStringLiteral("Passphrase is not required for unencrypted keys"));
    if (encrypted && !passphrase)
        fail(QStringLiteral("Private key is encrypted"));
    if (head->kdf == "bcrypt") {
        // KDF options: salt, rounds.
        SshWireReader options(head->kdfOptions);
        QByteArray salt;
        quint32 rounds = 0;
        if (!options.string(salt) || !options.uint32(rounds))
            fail(invalid);
        if (rounds > maxKdfRounds)
            fail(QStringLiteral("Unsupported key file: %1 KDF rounds").arg(rounds));
    }
    // The library reads one key per OpenSSH block (ssh-keygen never writes more).
    if (count != 1)
        fail(QStringLiteral("Unsupported key file: %1 keys in one block").arg(count));

    ssh_key key = importKey(reframe(block.label, {}, *der), encrypted ? &*passphrase : nullptr);
    if (!key)
        fail(encrypted ? QStringLiteral("Invalid passphrase") : invalid);
    return {SshKeyPair(key)};
}

// "RSA PRIVATE KEY" and "EC PRIVATE KEY": the library reads both, encrypted or not; `accepts` says
// which of its key types the label may hold.
QList<SshKeyPair> parseTraditionalPem(const PemBlock& block, bool contentValid,
                                      const std::optional<QByteArray>& passphrase,
                                      bool (*accepts)(enum ssh_keytypes_e))
{
    const QString undecodable = QStringLiteral("Failed to decode private key");
    bool hasDekInfo = false;
    QList<std::pair<QString, QString>> encryptionHeaders;
    for (const auto& header : block.headers) {
        if (header.first.compare(QLatin1String("DEK-Info"), Qt::CaseInsensitive) == 0)
            hasDekInfo = true;
        if (header.first.compare(QLatin1String("DEK-Info"), Qt::CaseInsensitive) == 0 ||
            header.first.compare(QLatin1String("Proc-Type"), Qt::CaseInsensitive) == 0)
            encryptionHeaders.append(header);
    }
    if (hasDekInfo && !passphrase)
        fail(QStringLiteral("passphrase is required for encrypted key"));
    const auto der = contentValid ? decodeBase64(block.base64) : std::nullopt;
    if (!der)
        fail(undecodable);

    // Without DEK-Info the key is not encrypted and a passphrase is ignored.
    ssh_key key =
        importKey(reframe(block.label, hasDekInfo ? encryptionHeaders : decltype(encryptionHeaders)(), *der),
                  hasDekInfo ? &*passphrase : nullptr);
    if (!key)
        fail(undecodable);
    if (!accepts(ssh_key_type(key))) {
        ssh_key_free(key);
        fail(undecodable);
    }
    return {SshKeyPair(key)};
}

bool isRsa(enum ssh_keytypes_e type)
{
    return type == SSH_KEYTYPE_RSA;
}

bool isEcdsa(enum ssh_keytypes_e type)
{
    return type == SSH_KEYTYPE_ECDSA_P256 || type == SSH_KEYTYPE_ECDSA_P384 || type == SSH_KEYTYPE_ECDSA_P521;
}

// A key OpenSSL has decoded, handed to the library through unencrypted text that lives only in memory.
// `undecodable`: the message if the library refuses it.
SshKeyPair fromEvpKey(const EvpKey& evp, const QString& undecodable)
{
    if (EvpKeys::sshType(evp.get()).isEmpty())
        fail(QStringLiteral("Unsupported key type: ") + EvpKeys::algorithmName(evp.get()));
    ssh_key key = importKey(EvpKeys::toLibraryText(evp.get()), nullptr);
    if (!key)
        fail(undecodable);
    return SshKeyPair(key);
}

QList<SshKeyPair> parsePkcs8(const PemBlock& block, bool contentValid,
                             const std::optional<QByteArray>& passphrase, quint32 maxIterations)
{
    const QString undecodable = QStringLiteral("Failed to decode private key");
    const bool encrypted = block.label == kEncryptedPkcs8Label;
    if (encrypted && !passphrase)
        fail(QStringLiteral("passphrase is required for encrypted key"));
    const auto der = contentValid ? decodeBase64(block.base64) : std::nullopt;
    if (!der)
        fail(undecodable);
    // Unencrypted, a passphrase is ignored, as for the other PEM keys.
    const EvpKey key = encrypted ? Pkcs8KeyFormat::readEncrypted(*der, *passphrase, maxIterations)
                                 : Pkcs8KeyFormat::read(*der);
    return {fromEvpKey(key, undecodable)};
}

QList<SshKeyPair> parsePutty(const QString& text, const std::optional<QByteArray>& passphrase,
                             const PuttyKeyFormat::Argon2Limits& limits)
{
    return {
        fromEvpKey(PuttyKeyFormat::read(text, passphrase, limits), QStringLiteral("Invalid private key"))};
}

} // namespace

SshKeyPair::SshKeyPair(ssh_key_struct* key) : m_key(key, [](ssh_key_struct* k) { ssh_key_free(k); }) {}

QString SshKeyPair::type() const
{
    if (!m_key)
        return {};
    return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(m_key.get())));
}

namespace SshKeyParser {

bool isSupportedKeyType(const QByteArray& type)
{
    return type == "ssh-rsa" || type == "ssh-ed25519" || type == "ecdsa-sha2-nistp256" ||
           type == "ecdsa-sha2-nistp384" || type == "ecdsa-sha2-nistp521";
}

QList<SshKeyPair> parse(const QString& text, const std::optional<QString>& passphrase, quint32 maxKdfRounds)
{
    Limits limits;
    limits.bcryptRounds = maxKdfRounds;
    return parse(text, passphrase, limits);
}

QList<SshKeyPair> parse(const QString& text, const std::optional<QString>& passphrase, const Limits& limits)
{
    std::optional<QByteArray> secret;
    if (passphrase && !passphrase->isEmpty())
        secret = passphrase->toUtf8();
    struct Wipe
    {
        std::optional<QByteArray>& bytes;
        ~Wipe()
        {
            if (bytes)
                std::memset(bytes->data(), 0, size_t(bytes->size()));
        }
    } wipe{secret};

    if (PuttyKeyFormat::looksLikePuttyKey(text))
        return parsePutty(text, secret, limits.argon2);
    bool contentValid = false;
    const PemBlock block = readPem(text, contentValid);
    QList<SshKeyPair> keys;
    if (block.label == kOpenSshLabel)
        keys = parseOpenSsh(block, contentValid, secret, limits.bcryptRounds);
    else if (block.label == kRsaLabel)
        keys = parseTraditionalPem(block, contentValid, secret, isRsa);
    else if (block.label == kEcLabel)
        keys = parseTraditionalPem(block, contentValid, secret, isEcdsa);
    else if (block.label == kPkcs8Label || block.label == kEncryptedPkcs8Label)
        keys = parsePkcs8(block, contentValid, secret, limits.pbkdf2Iterations);
    else
        fail(QStringLiteral("Unsupported key type: ") + block.label);
    return keys;
}

QCoro::Task<QList<SshKeyPair>> parseInBackground(QString text, std::optional<QString> passphrase)
{
    struct Outcome
    {
        QList<SshKeyPair> keys;
        std::exception_ptr error;
    };
    // The future is named: GCC 12 may destroy temporaries of a co_await expression twice.
    QFuture<Outcome> parsing =
        QtConcurrent::run([text = std::move(text), passphrase = std::move(passphrase)] {
            Outcome result;
            try {
                result.keys = parse(text, passphrase);
            } catch (...) {
                result.error = std::current_exception();
            }
            return result;
        });
    const Outcome outcome = co_await parsing;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.keys;
}

} // namespace SshKeyParser
