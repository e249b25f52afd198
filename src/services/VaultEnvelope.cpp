/*
 * Reads, checks and writes the vault file's JSON envelope. read opens the file and hands its bytes
 * to parse, which extracts salt and data and keeps the other fields as JSON values.
 * checkCipherFields then validates the version-1 cipher fields, and serialize writes the object
 * back by string assembly. throwDamaged classes parse failures as VaultModified when the content
 * still carries version-2 marks, otherwise as VaultFileDamaged.
 */
#include "VaultEnvelope.h"

#include "services/VaultCrypto.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString field(const char* key)
{
    return QStringLiteral("field \"%1\"").arg(QLatin1String(key));
}

// A missing key and a non-string value give different messages, each naming the field.
std::string requiredString(const QJsonObject& object, const char* key)
{
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd())
        throw VaultFileDamaged(QStringLiteral("missing ") + field(key));
    if (!it->isString())
        throw VaultFileDamaged(field(key) + QStringLiteral(" is not text"));
    return it->toString().toStdString();
}

// Decodes and discards the result; only whether decoding threw matters.
bool isBase64(std::string_view text)
{
    try {
        VaultCrypto::base64Decode(text);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

// A missing key gives JSON null; a present value is converted through QVariant, whatever its type.
Json optionalValue(const QJsonObject& object, const char* key)
{
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd())
        return nullptr;
    return JsonUtil::fromVariant(it->toVariant());
}

// Base64 text and ':' need no escaping inside a JSON string.
bool needsNoEscaping(const std::string& text)
{
    // Any other byte, such as a quote, a backslash or a control character, sends data through the
    // escaping path in serialize.
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '+' || c == '/' || c == '=' || c == ':';
        if (!plain)
            return false;
    }
    return true;
}

// A file that no longer parses is reported as a modified version-2 vault when either of two marks of
// one is still there (a single changed byte cannot remove both): the Base64 of the header's magic
// "ORV2" or the version field.
[[noreturn]] void throwDamaged(const QByteArray& content, const QString& reason)
{
    if (content.contains("\"T1JWMg") || content.contains("\"version\":2"))
        throw VaultModified(reason);
    throw VaultFileDamaged(reason);
}

} // namespace

VaultEnvelope VaultEnvelope::parse(const QByteArray& content, bool withData)
{
    // Whitespace-only content counts as empty and is always VaultFileDamaged, without the
    // version-2 test.
    if (content.trimmed().isEmpty())
        throw VaultFileDamaged(QStringLiteral("is empty"));
    // Qt's reader copies long strings in bulk; the general tokenizer used for documents walks the
    // multi-megabyte "data" string one character at a time.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        throwDamaged(content, QStringLiteral("not valid JSON"));
    if (!document.isObject())
        throwDamaged(content, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();

    VaultEnvelope envelope;
    envelope.salt = requiredString(object, "salt");
    // A missing or non-string "data" reaches requiredString either way, which picks the matching
    // message; a string is left uncopied.
    if (withData)
        envelope.data = requiredString(object, "data");
    else if (!object.value(QLatin1String("data")).isString())
        requiredString(object, "data"); // fails with the same error
    envelope.version = optionalValue(object, "version");
    envelope.createdAt = optionalValue(object, "createdAt");
    envelope.lastModified = optionalValue(object, "lastModified");
    return envelope;
}

VaultEnvelope VaultEnvelope::read(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        throw VaultFileDamaged(QStringLiteral("is a directory"));
    // A pipe or a device would block the read or never end it.
    if (info.exists() && !info.isFile())
        throw VaultFileDamaged(QStringLiteral("is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VaultFileDamaged(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    // readAll can stop early on an I/O error, so the device error is checked after it instead of
    // relying on the returned bytes.
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw VaultFileDamaged(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    return parse(content);
}

void VaultEnvelope::checkCipherFields() const
{
    if (!isBase64(salt))
        throw VaultFileDamaged(field("salt") + QStringLiteral(" is not Base64"));
    const std::string_view text(data);
    const auto colon = text.find(':');
    // Exactly one colon; a version-2 string with two colons fails here as not IV:ciphertext.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        throw VaultFileDamaged(field("data") + QStringLiteral(" is not IV:ciphertext"));
    const std::string_view iv = text.substr(0, colon);
    const std::string_view ciphertext = text.substr(colon + 1);
    if (!isBase64(iv) || !isBase64(ciphertext))
        throw VaultFileDamaged(field("data") + QStringLiteral(" is not Base64"));
    if (VaultCrypto::base64Decode(iv).size() != VaultCrypto::kBlockBytes)
        throw VaultFileDamaged(field("data") + QStringLiteral(" has an IV of the wrong length"));
    // PKCS#7 always adds at least one byte, so a valid ciphertext is a non-zero multiple of 16: a
    // 10-byte document gives 16 bytes, a 16-byte one gives 32.
    const qsizetype length = VaultCrypto::base64Decode(ciphertext).size();
    if (length == 0 || length % VaultCrypto::kBlockBytes != 0)
        throw VaultFileDamaged(field("data") + QStringLiteral(" is cut short"));
}

QByteArray VaultEnvelope::serialize() const
{
    // dump() yields the salt quoted and escaped; tail opens with the quote that closes the data
    // string.
    const std::string saltText = Json(salt).dump();
    const std::string tail = R"(","version":)" + JsonUtil::compact(version) + R"(,"createdAt":)" +
                             JsonUtil::compact(createdAt) + R"(,"lastModified":)" +
                             JsonUtil::compact(lastModified) + "}";
    QByteArray out;
    // The 20 extra bytes cover the literal key text written around salt and data.
    out.reserve(qsizetype(saltText.size() + data.size() + tail.size() + 20));
    out.append(R"({"salt":)");
    out.append(saltText.data(), qsizetype(saltText.size()));
    if (needsNoEscaping(data)) {
        out.append(R"(,"data":")");
        out.append(data.data(), qsizetype(data.size()));
    } else {
        // The replace handler substitutes invalid UTF-8 instead of throwing; dump's closing quote
        // is dropped because tail supplies it.
        const std::string escaped = Json(data).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.append(R"(,"data":)");
        out.append(escaped.data(), qsizetype(escaped.size()) - 1); // without its closing quote
    }
    out.append(tail.data(), qsizetype(tail.size()));
    return out;
}
