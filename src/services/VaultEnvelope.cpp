#include "VaultEnvelope.h"

#include "core/AppError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

std::string requiredString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        throw AppError::format(QStringLiteral("Vault file has no \"%1\" text").arg(QLatin1String(key)));
    return value.toString().toStdString();
}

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
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '+' || c == '/' || c == '=' || c == ':';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

VaultEnvelope VaultEnvelope::parse(const QByteArray& content, bool withData)
{
    // Qt's reader copies long strings in bulk; the general tokenizer used for documents walks the
    // multi-megabyte "data" string one character at a time.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError::format(
            QStringLiteral("%1 (at character %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw AppError::format(QStringLiteral("Vault file is not a JSON object"));
    const QJsonObject object = document.object();

    VaultEnvelope envelope;
    envelope.salt = requiredString(object, "salt");
    if (withData)
        envelope.data = requiredString(object, "data");
    else if (!object.value(QLatin1String("data")).isString())
        requiredString(object, "data"); // fails with the same error
    envelope.version = optionalValue(object, "version");
    envelope.createdAt = optionalValue(object, "createdAt");
    envelope.lastModified = optionalValue(object, "lastModified");
    return envelope;
}

QByteArray VaultEnvelope::serialize() const
{
    const std::string saltText = Json(salt).dump();
    const std::string tail = R"(","version":)" + JsonUtil::compact(version) + R"(,"createdAt":)" +
                             JsonUtil::compact(createdAt) + R"(,"lastModified":)" +
                             JsonUtil::compact(lastModified) + "}";
    QByteArray out;
    out.reserve(qsizetype(saltText.size() + data.size() + tail.size() + 20));
    out.append(R"({"salt":)");
    out.append(saltText.data(), qsizetype(saltText.size()));
    if (needsNoEscaping(data)) {
        out.append(R"(,"data":")");
        out.append(data.data(), qsizetype(data.size()));
    } else {
        const std::string escaped = Json(data).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.append(R"(,"data":)");
        out.append(escaped.data(), qsizetype(escaped.size()) - 1); // without its closing quote
    }
    out.append(tail.data(), qsizetype(tail.size()));
    return out;
}
