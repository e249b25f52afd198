/*
 * Wraps nlohmann::json for the program: compact dumping, parsing that reports errors as Format
 * AppErrors, repair of invalid UTF-8, reading string fields and version stamps from records, and
 * converting between JSON and QVariant in both directions. The two converters recurse through
 * arrays and objects on one side and lists and maps on the other.
 */
#include "Json.h"

#include "AppError.h"

#include <QByteArrayView>
#include <QVariantList>
#include <QVariantMap>
#include <limits>
#include <nlohmann/json.hpp>

namespace JsonUtil {

std::string compact(const Json& value)
{
    // An indent of -1 gives output with no whitespace, and ensure_ascii false keeps non-ASCII text
    // as UTF-8. The replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // A syntax error, or a number beyond what a double holds (out_of_range 406).
        // nlohmann prefixes its messages with "[json.exception.parse_error.NNN] "; keep the readable part.
        std::string message = e.what();
        if (const auto end = message.find("] ");
            message.starts_with("[json.exception") && end != std::string::npos)
            message.erase(0, end + 2);
        // As a Format error, the message reaches screens as "FormatException: <message>".
        throw AppError::format(QString::fromStdString(message));
    }
}

std::string decodeUtf8Lossy(std::string bytes)
{
    if (QByteArrayView(bytes.data(), qsizetype(bytes.size())).isValidUtf8())
        return bytes;
    // Only invalid input pays for the round trip through QString, whose UTF-8 decoding replaces
    // bad sequences with U+FFFD.
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

QString textOf(const Json& record, const char* key, const QString& fallback)
{
    const auto it = record.find(key);
    // A missing key, or a value that is not a string such as a number or null, yields the
    // fallback.
    return it != record.end() && it->is_string() ? toQt(it->get<std::string>()) : fallback;
}

qint64 recordVersion(const Json& record)
{
    if (!record.is_object())
        return 0;
    // updatedAt takes precedence over createdAt. A key that is missing or not numeric falls
    // through to the next key, and a record with neither numeric stamp gets 0.
    for (const char* key : {"updatedAt", "createdAt"}) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_number_float()) {
            // Saturated: converting a double outside qint64's range is undefined.
            const double value = it->get<double>();
            // The literal rounds to 2^63, the first double past qint64's maximum, so 1500.9
            // truncates to 1500 while 1e19 saturates.
            if (value >= 9223372036854775807.0)
                return std::numeric_limits<qint64>::max();
            if (value <= -9223372036854775808.0)
                return std::numeric_limits<qint64>::min();
            return qint64(value);
        }
        // An unsigned value above qint64's maximum is clamped rather than wrapped to a negative
        // number.
        if (it != record.end() && it->is_number_unsigned())
            return qint64(std::min<quint64>(it->get<quint64>(), std::numeric_limits<qint64>::max()));
        if (it != record.end() && it->is_number())
            return it->get<qint64>();
    }
    return 0;
}

QVariant toVariant(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QVariant::fromValue(value.get<quint64>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    // Binary values, like null and discarded ones, become an invalid QVariant.
    case Json::value_t::binary:
        return {};
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const auto& item : value)
            list.append(toVariant(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        // QVariantMap orders its keys, so the map's key order may differ from the JSON object's
        // order.
        for (const auto& [key, item] : value.items())
            map.insert(QString::fromStdString(key), toVariant(item));
        return map;
    }
    }
    return {};
}

Json fromVariant(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        // Every signed integer width is widened to a 64-bit JSON integer, and the unsigned widths
        // below map to unsigned JSON.
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QVariantList:
    // A QStringList goes through toList, so it becomes an array of strings.
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const auto& item : value.toList())
            array.push_back(fromVariant(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = fromVariant(it.value());
        return object;
    }
    default:
        // Other list-like types become arrays, but a type that also converts to a string is
        // written as a string. Anything else falls back to its toString form, which may be empty.
        if (value.canConvert<QVariantList>() && !value.canConvert<QString>())
            return fromVariant(QVariant(value.toList()));
        return value.toString().toStdString();
    }
}

} // namespace JsonUtil
