#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

// Documents and records are kept as generic JSON objects whose keys keep their insertion order.
// This header declares the type only: a file that builds, reads or prints a Json value includes
// <nlohmann/json.hpp> itself, so the rest of the build never compiles the JSON library.
using Json = nlohmann::ordered_json;

namespace JsonUtil {

// Compact JSON text (no whitespace between tokens), UTF-8.
std::string compact(const Json& value);

// Parses JSON text; a malformed text fails with a format error.
Json parse(std::string_view text);

// The bytes decoded as UTF-8, every malformed sequence replaced by U+FFFD; valid input is returned as is.
std::string decodeUtf8Lossy(std::string bytes);

// A record's version for merging: its "updatedAt", else its "createdAt", else 0.
qint64 recordVersion(const Json& record);

// A string field of a record, or the fallback when the field is missing or holds no string.
QString textOf(const Json& record, const char* key, const QString& fallback = {});

// Conversions for handing records to QML. Objects become QVariantMap (key order is not kept there).
QVariant toVariant(const Json& value);
Json fromVariant(const QVariant& value);

inline std::string toStd(const QString& text)
{
    return text.toStdString();
}
inline QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace JsonUtil
