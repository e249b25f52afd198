/*
 * Reads PuTTY .ppk private keys into OpenSSL keys. read() checks the first line's version and
 * splits the text into a PpkFile with readFile. It then derives a cipher key, IV and MAC key from
 * the passphrase: two SHA-1 hashes for version 2, Argon2 for version 3. It decrypts the private
 * blob and verifies the HMAC over macInput. Only after that does it rebuild the key from both
 * blobs with keyFromBlobs, which also checks the private half against the public one. Secret and
 * BigNum wipe their contents on destruction, so derived keys and key numbers do not stay in
 * memory.
 */
#include "PuttyKeyFormat.h"

#include "OpenSshKeyFormat.h"
#include "SshKeyParser.h"
#include "core/AppError.h"

#include <QHash>
#include <QStringList>
#include <argon2.h>
#include <cstring>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/sha.h>

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw AppError::plain(message);
}

const QString kInvalid = QStringLiteral("Invalid private key");
const QString kFirstLinePrefix = QStringLiteral("PuTTY-User-Key-File-");

// Key material that is wiped when it goes out of scope.
struct Secret
{
    // Zero-filled at construction. Copying is deleted so that no unwiped duplicate can exist; the
    // destructor cleanses whatever size the array has at that point, including bytes appended
    // later.
    QByteArray bytes;
    explicit Secret(qsizetype size = 0) : bytes(size, '\0') {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { OPENSSL_cleanse(bytes.data(), size_t(bytes.size())); }
    auto* data() { return reinterpret_cast<unsigned char*>(bytes.data()); }
};

// The file split into its parts; the blobs are still as stored (the private one possibly encrypted).
struct PpkFile
{
    int version = 0;
    QByteArray keyType;
    QByteArray encryption;
    QByteArray comment;
    QByteArray publicBlob;
    QByteArray privateBlob;
    QByteArray mac;
    // Holds every "Name: value" line except the two blob counts. readFile then takes Encryption,
    // Comment and Private-MAC out of it, leaving what version 3 reads, such as the Argon2 fields.
    QHash<QByteArray, QByteArray> fields; // the other "Name: value" lines
};

QStringList lineList(const QString& text)
{
    // The whole text is trimmed first, so blank lines at either end are dropped. Splitting always
    // yields at least one element, which is why callers may take first(). Removing a trailing '\r'
    // accepts CRLF files.
    QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// "PuTTY-User-Key-File-<version>: <type>"; false when the line is not of that form.
bool readFirstLine(const QString& line, int& version, QByteArray& keyType)
{
    if (!line.startsWith(kFirstLinePrefix))
        return false;
    const qsizetype colon = line.indexOf(QLatin1String(": "));
    if (colon < 0)
        return false;
    bool ok = false;
    // The version is the text between the prefix and the first ": ". For example,
    // "PuTTY-User-Key-File-3: ssh-ed25519" gives version 3 and type "ssh-ed25519"; a non-number
    // there fails toInt and the line is refused.
    version = line.mid(kFirstLinePrefix.size(), colon - kFirstLinePrefix.size()).toInt(&ok);
    keyType = line.mid(colon + 2).toUtf8();
    return ok && !keyType.isEmpty();
}

std::optional<PpkFile> readFile(const QString& text)
{
    const QStringList lines = lineList(text);
    PpkFile file;
    if (!readFirstLine(lines.first(), file.version, file.keyType))
        return std::nullopt;
    bool havePublic = false, havePrivate = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A line with no colon, or one that starts with a colon, cannot be a field, so the whole
        // file is refused.
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon).toUtf8();
        // "Name: value"; an empty value may have lost its space to an editor.
        const QByteArray value =
            line.mid(colon + 1 + (line.mid(colon + 1, 1) == QLatin1String(" "))).toUtf8();
        if (name == "Public-Lines" || name == "Private-Lines") {
            bool ok = false;
            const qsizetype count = value.toUInt(&ok);
            // The count may not exceed the lines left after this one. For example, with 6 lines
            // and i = 2, at most 3 Base64 lines may follow.
            if (!ok || count > lines.size() - 1 - i)
                return std::nullopt;
            QByteArray base64;
            for (qsizetype k = 0; k < count; ++k)
                base64 += lines[++i].trimmed().toLatin1();
            const auto decoded =
                QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            // AbortOnBase64DecodingErrors makes any stray character reject the file rather than be
            // skipped.
            if (!decoded)
                return std::nullopt;
            // A second Public-Lines or Private-Lines block is refused, just as repeated ordinary
            // fields are below.
            bool& seen = name == "Public-Lines" ? havePublic : havePrivate;
            if (seen)
                return std::nullopt;
            seen = true;
            (name == "Public-Lines" ? file.publicBlob : file.privateBlob) = decoded.decoded;
        } else if (file.fields.contains(name)) {
            return std::nullopt;
        } else {
            file.fields.insert(name, value);
        }
    }
    // All five parts are required even for unencrypted files, because the MAC always covers
    // encryption, comment and both blobs.
    if (!havePublic || !havePrivate || !file.fields.contains("Encryption") ||
        !file.fields.contains("Comment") || !file.fields.contains("Private-MAC"))
        return std::nullopt;
    file.encryption = file.fields.take("Encryption");
    file.comment = file.fields.take("Comment");
    // A MAC of the wrong length is caught later, by the size comparison in read().
    file.mac = QByteArray::fromHex(file.fields.take("Private-MAC"));
    return file;
}

// What the MAC covers: type, encryption, comment, public blob and the decrypted private blob, each as an
// SSH string.
QByteArray macInput(const PpkFile& file, const QByteArray& privatePlain)
{
    // Each part is length-prefixed, so moving bytes between fields, for example between the
    // comment and the encryption name, changes the input and so the MAC.
    return sshWireString(file.keyType) + sshWireString(file.encryption) + sshWireString(file.comment) +
           sshWireString(file.publicBlob) + sshWireString(privatePlain);
}

QByteArray sha1(const QByteArray& data)
{
    QByteArray digest(SHA_DIGEST_LENGTH, '\0');
    SHA1(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
         reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

QByteArray hmac(const EVP_MD* md, const QByteArray& key, const QByteArray& data)
{
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (!HMAC(md, key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &length))
        fail(kInvalid);
    // HMAC reports the real digest length in `length`: 20 bytes for SHA-1, 32 for SHA-256. The
    // EVP_MAX_MD_SIZE buffer is cut down to that.
    out.truncate(length);
    return out;
}

// Cipher key, IV and MAC key for one file.
struct Keys
{
    Secret cipherKey{32};
    // The IV stays all zero unless version 3 derivation fills it, so version 2 decrypts with a
    // zero IV.
    Secret iv{16};
    // This stays empty when nothing derives it. An unencrypted version 3 file is therefore checked
    // with HMAC-SHA-256 under an empty key.
    Secret macKey;
};

void deriveVersion2(const QByteArray& passphrase, Keys& keys)
{
    // Key: the first 32 bytes of SHA-1(0,0,0,0 || passphrase) || SHA-1(0,0,0,1 || passphrase); IV zero.
    Secret input(4);
    input.bytes += passphrase;
    Secret first;
    first.bytes = sha1(input.bytes);
    // Only byte 3 changes between the two hashes, so the inputs are 00 00 00 00 || passphrase and
    // then 00 00 00 01 || passphrase.
    input.bytes[3] = 1;
    Secret second;
    second.bytes = sha1(input.bytes);
    std::memcpy(keys.cipherKey.data(), first.data(), 20);
    // 20 bytes from the first hash and 12 from the second make the 32-byte AES-256 key.
    std::memcpy(keys.cipherKey.data() + 20, second.data(), 12);
    Secret macInput;
    macInput.bytes = QByteArrayLiteral("putty-private-key-file-mac-key") + passphrase;
    // The MAC key is independent of the cipher key. For an unencrypted version 2 file the
    // passphrase is empty, so the key is the SHA-1 of the literal alone.
    keys.macKey.bytes = sha1(macInput.bytes);
}

quint32 numberField(const PpkFile& file, const char* name)
{
    bool ok = false;
    const quint32 value = file.fields.value(name).toUInt(&ok);
    if (!ok)
        fail(kInvalid);
    return value;
}

void deriveVersion3(const PpkFile& file, const QByteArray& passphrase,
                    const PuttyKeyFormat::Argon2Limits& limits, Keys& keys)
{
    // A missing Key-Derivation field is an invalid file; an unknown variant name is reported as
    // unsupported instead.
    const QByteArray variant = file.fields.value("Key-Derivation");
    argon2_type type;
    if (variant == "Argon2id")
        type = Argon2_id;
    else if (variant == "Argon2i")
        type = Argon2_i;
    else if (variant == "Argon2d")
        type = Argon2_d;
    else if (variant.isEmpty())
        fail(kInvalid);
    else
        fail(QStringLiteral("Unsupported key file: key derivation %1").arg(QString::fromUtf8(variant)));
    const quint32 memory = numberField(file, "Argon2-Memory");
    const quint32 passes = numberField(file, "Argon2-Passes");
    const quint32 parallelism = numberField(file, "Argon2-Parallelism");
    // The limits are checked before anything is allocated, so a file asking for excessive memory,
    // passes or lanes fails here without running Argon2.
    if (memory > limits.memoryKiB)
        fail(QStringLiteral("Unsupported key file: Argon2 memory of %1 KiB").arg(memory));
    if (passes > limits.passes)
        fail(QStringLiteral("Unsupported key file: %1 Argon2 passes").arg(passes));
    if (parallelism > limits.parallelism)
        fail(QStringLiteral("Unsupported key file: Argon2 parallelism %1").arg(parallelism));
    const QByteArray saltHex = file.fields.value("Argon2-Salt");
    QByteArray salt = QByteArray::fromHex(saltHex);
    // Qt's fromHex skips characters that are not hex digits. Any such character, or an odd number
    // of digits, makes twice the decoded size differ from the text's length.
    if (salt.size() * 2 != saltHex.size())
        fail(kInvalid);

    // 80 bytes of output are produced: 32 for the cipher key, 16 for the IV and 32 for the MAC
    // key, split in that order below.
    Secret out(80);
    QByteArray password = passphrase; // libargon2 wants a writable buffer
    argon2_context context{};
    context.out = out.data();
    context.outlen = uint32_t(out.bytes.size());
    context.pwd = reinterpret_cast<uint8_t*>(password.data());
    context.pwdlen = uint32_t(password.size());
    context.salt = reinterpret_cast<uint8_t*>(salt.data());
    context.saltlen = uint32_t(salt.size());
    context.t_cost = passes;
    context.m_cost = memory;
    context.lanes = parallelism;
    // Lanes follow the file because they change the output; threads only affect speed and are
    // capped at 4.
    context.threads = qMin<quint32>(parallelism, 4);
    context.version = ARGON2_VERSION_13;
    // With this flag libargon2 clears the buffer it was given, which is the local copy `password`,
    // not the caller's passphrase.
    context.flags = ARGON2_FLAG_CLEAR_PASSWORD;
    if (argon2_ctx(&context, type) != ARGON2_OK)
        fail(kInvalid); // parameters libargon2 refuses (too little memory for the lanes, a short salt)
    std::memcpy(keys.cipherKey.data(), out.data(), 32);
    std::memcpy(keys.iv.data(), out.data() + 32, 16);
    keys.macKey.bytes = out.bytes.mid(48, 32);
}

QByteArray decrypt(const QByteArray& cipherText, Keys& keys)
{
    // CBC works on whole 16-byte blocks, and padding is switched off below, so an empty blob or
    // one of partial blocks cannot be decrypted.
    if (cipherText.isEmpty() || cipherText.size() % 16 != 0)
        fail(kInvalid);
    // One spare block of room for what EVP may write in the final step; the result is cut to the
    // bytes actually written.
    QByteArray plain(cipherText.size() + 16, '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0, last = 0;
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, keys.cipherKey.data(), keys.iv.data()) &&
        EVP_CIPHER_CTX_set_padding(context, 0) &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
                          reinterpret_cast<const unsigned char*>(cipherText.constData()),
                          int(cipherText.size())) &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + written, &last);
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        fail(kInvalid);
    plain.truncate(written + last);
    return plain;
}

// --- The key itself, from the two blobs ---------------------------------------------------------

struct BigNum
{
    BIGNUM* value = nullptr;
    BigNum() = default;
    BigNum(const BigNum&) = delete;
    BigNum& operator=(const BigNum&) = delete;
    ~BigNum() { BN_clear_free(value); }
};

// An SSH mpint: a positive big-endian integer.
bool readMpint(SshWireReader& reader, BigNum& number)
{
    QByteArray bytes;
    // A set top bit would make the mpint negative, so it is refused. An empty string is zero, and
    // BN_bin2bn turns it into zero.
    if (!reader.string(bytes) || (!bytes.isEmpty() && (bytes[0] & 0x80)))
        return false;
    number.value =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), nullptr);
    // The temporary copy of the number's bytes is wiped once BIGNUM holds them.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    return number.value != nullptr;
}

EvpKey keyFromParams(const char* algorithm, OSSL_PARAM_BLD* builder)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    EvpKey result(key);
    if (result) {
        // The private half must belong to the public half the file states (and the server knows).
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, result.get(), nullptr);
        if (!check || EVP_PKEY_pairwise_check(check) != 1)
            result.reset();
        EVP_PKEY_CTX_free(check);
    }
    return result;
}

struct ParamBuilder
{
    // A null builder from OSSL_PARAM_BLD_new is tested by each user before any push.
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    ~ParamBuilder() { OSSL_PARAM_BLD_free(builder); }
};

EvpKey rsaKey(SshWireReader& publicPart, SshWireReader& privatePart)
{
    // The private blob holds d, p, q and iqmp in that order; dmp1 and dmq1 are filled in below.
    BigNum e, n, d, p, q, iqmp, dmp1, dmq1;
    if (!readMpint(publicPart, e) || !readMpint(publicPart, n) || !readMpint(privatePart, d) ||
        !readMpint(privatePart, p) || !readMpint(privatePart, q) || !readMpint(privatePart, iqmp))
        return nullptr;
    // The CRT exponents are not stored: d mod (p - 1) and d mod (q - 1).
    BN_CTX* context = BN_CTX_secure_new();
    BigNum p1, q1;
    p1.value = BN_dup(p.value);
    q1.value = BN_dup(q.value);
    dmp1.value = BN_secure_new();
    dmq1.value = BN_secure_new();
    // The short-circuit chain stops at the first failure. The zero tests refuse p = 1 or q = 1,
    // whose p - 1 would make BN_mod divide by zero.
    const bool ok = context && p1.value && q1.value && dmp1.value && dmq1.value && BN_sub_word(p1.value, 1) &&
                    BN_sub_word(q1.value, 1) && !BN_is_zero(p1.value) && !BN_is_zero(q1.value) &&
                    BN_mod(dmp1.value, d.value, p1.value, context) &&
                    BN_mod(dmq1.value, d.value, q1.value, context);
    BN_CTX_free(context);
    if (!ok)
        return nullptr;
    ParamBuilder params;
    if (!params.builder || !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_N, n.value) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_E, e.value) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_D, d.value) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_FACTOR1, p.value) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_FACTOR2, q.value) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.value) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.value) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.value))
        return nullptr;
    return keyFromParams("RSA", params.builder);
}

EvpKey ed25519Key(SshWireReader& publicPart, SshWireReader& privatePart)
{
    QByteArray publicKey;
    Secret seed;
    if (!publicPart.string(publicKey) || publicKey.size() != 32 || !privatePart.string(seed.bytes) ||
        seed.bytes.size() > 32)
        return nullptr;
    // Stored as a little-endian number, so high zero bytes may be left off.
    seed.bytes.append(32 - seed.bytes.size(), '\0');
    // The padded 32-byte seed makes the key. Deriving its public half and comparing it with the
    // file's 32 bytes refuses a seed that does not belong to that public key.
    EvpKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
    QByteArray derived(32, '\0');
    size_t length = 32;
    if (!key ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(derived.data()), &length) !=
            1 ||
        derived != publicKey)
        return nullptr;
    return key;
}

EvpKey ecdsaKey(const QByteArray& keyType, SshWireReader& publicPart, SshWireReader& privatePart)
{
    QByteArray curve, point;
    BigNum d;
    if (!publicPart.string(curve) || !publicPart.string(point) || !readMpint(privatePart, d))
        return nullptr;
    // For "ecdsa-sha2-nistp384" the suffix is "nistp384", and the curve string inside the public
    // blob must equal it.
    const QByteArray suffix = keyType.mid(int(strlen("ecdsa-sha2-")));
    if (curve != suffix)
        return nullptr;
    // The curve name, already matched to the type's suffix, picks the OpenSSL group name.
    const char* group = curve == "nistp256" ? "P-256" : curve == "nistp384" ? "P-384" : "P-521";
    ParamBuilder params;
    if (!params.builder ||
        !OSSL_PARAM_BLD_push_utf8_string(params.builder, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(params.builder, OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                          size_t(point.size())) ||
        !OSSL_PARAM_BLD_push_BN(params.builder, OSSL_PKEY_PARAM_PRIV_KEY, d.value))
        return nullptr;
    return keyFromParams("EC", params.builder);
}

EvpKey keyFromBlobs(const PpkFile& file, const QByteArray& privatePlain)
{
    SshWireReader publicPart(file.publicBlob);
    SshWireReader privatePart(privatePlain);
    QByteArray type;
    // The type inside the public blob must be the same as the one on the first line, which the MAC
    // and isSupportedKeyType were checked against.
    if (!publicPart.string(type) || type != file.keyType)
        return nullptr;
    if (type == "ssh-rsa")
        return rsaKey(publicPart, privatePart);
    if (type == "ssh-ed25519")
        return ed25519Key(publicPart, privatePart);
    // Any type other than RSA and Ed25519 is handled as ECDSA; ecdsaKey refuses it when the blob's
    // curve does not match.
    return ecdsaKey(type, publicPart, privatePart);
}

} // namespace

namespace PuttyKeyFormat {

bool looksLikePuttyKey(const QString& text)
{
    // Only the prefix is checked, so a damaged .ppk still counts as one and read() reports what is
    // wrong with it.
    return text.trimmed().startsWith(kFirstLinePrefix);
}

std::optional<Header> readHeader(const QString& text)
{
    const QStringList lines = lineList(text);
    Header header;
    if (!readFirstLine(lines.first(), header.version, header.keyType))
        return std::nullopt;
    static const QString comment = QStringLiteral("Comment: ");
    // This scan needs neither a full parse nor a passphrase, so the comment of an encrypted or
    // damaged file can still be shown. The first "Comment: " line wins.
    for (const QString& line : lines) {
        if (line.startsWith(comment)) {
            header.comment = line.mid(comment.size());
            break;
        }
    }
    return header;
}

EvpKey read(const QString& text, const std::optional<QByteArray>& passphrase, const Argon2Limits& limits)
{
    {
        int version = 0;
        QByteArray type;
        // The version is checked before the full parse, so a file of another version reports that
        // version rather than a plain "Invalid private key".
        if (!readFirstLine(lineList(text).first(), version, type))
            fail(kInvalid);
        if (version != 2 && version != 3)
            fail(QStringLiteral("Unsupported key file: PuTTY key file version %1").arg(version));
    }
    const std::optional<PpkFile> file = readFile(text);
    if (!file)
        fail(kInvalid);
    if (!SshKeyParser::isSupportedKeyType(file->keyType))
        fail(QStringLiteral("Unsupported key type: ") + QString::fromUtf8(file->keyType));
    // Only the exact value "none" counts as unencrypted; anything else must be "aes256-cbc".
    const bool encrypted = file->encryption != "none";
    if (encrypted && file->encryption != "aes256-cbc")
        fail(QStringLiteral("Unsupported key file: encryption %1").arg(QString::fromUtf8(file->encryption)));
    // A passphrase given for an unencrypted file is refused rather than ignored. The message is
    // not one that PublicKeyText::passphraseNeeded recognises.
    if (!encrypted && passphrase)
        fail(QStringLiteral("Passphrase is not required for unencrypted keys"));
    if (encrypted && !passphrase)
        fail(QStringLiteral("Private key is encrypted"));

    const QByteArray secret = encrypted ? *passphrase : QByteArray();
    Keys keys;
    const EVP_MD* md = nullptr;
    if (file->version == 2) {
        deriveVersion2(secret, keys);
        md = EVP_sha1();
    } else {
        // An unencrypted version 3 file has no Argon2 fields, so derivation is skipped and the MAC
        // key stays empty.
        if (encrypted)
            deriveVersion3(*file, secret, limits, keys);
        md = EVP_sha256();
    }
    Secret plain;
    // The plaintext is held in a Secret, so it is wiped on every exit, including the failures
    // below.
    plain.bytes = encrypted ? decrypt(file->privateBlob, keys) : file->privateBlob;

    const QByteArray expected = hmac(md, keys.macKey.bytes, macInput(*file, plain.bytes));
    if (expected.size() != file->mac.size() ||
        CRYPTO_memcmp(expected.constData(), file->mac.constData(), size_t(expected.size())) != 0)
        fail(encrypted ? QStringLiteral("Invalid passphrase") : kInvalid);

    EvpKey key = keyFromBlobs(*file, plain.bytes);
    if (!key)
        fail(kInvalid);
    return key;
}

} // namespace PuttyKeyFormat
