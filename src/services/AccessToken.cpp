/*
 * Reads a token's payload and the values the client needs from it, without checking the signature.
 * claims does the splitting and decoding, and isExpired and email each build on it. Any malformed
 * token gives no claims; isExpired then answers true, and email answers none.
 */
#include "AccessToken.h"

#include "core/Clock.h"

#include <QByteArray>
#include <QStringList>
#include <cmath>
#include <nlohmann/json.hpp>

namespace AccessToken {

std::optional<Json> claims(const QString& token)
{
    // A well-formed token has exactly three dot-separated parts; "a.b" or "a.b.c.d" give none.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    // AbortOnBase64DecodingErrors makes a payload with characters outside base64url decode to no
    // value, instead of a partial one.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    try {
        Json payload = JsonUtil::parse(std::string_view((*decoded).constData(), size_t((*decoded).size())));
        // A payload that parses but is not an object, such as an array or a number, also gives
        // none.
        if (payload.is_object())
            return payload;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool isExpired(const QString& token)
{
    const auto payload = claims(token);
    if (!payload)
        return true;
    const auto exp = payload->find("exp");
    if (exp == payload->end() || !exp->is_number())
        return true;
    // Fractions are dropped before the comparison: "exp" 100.7 becomes 100, so the token expires
    // once the clock passes 100000 ms, and it still counts as valid at exactly 100000.
    const double seconds = std::floor(exp->get<double>());
    return double(Clock::nowMs()) > seconds * 1000.0;
}

std::optional<QString> email(const QString& token)
{
    const auto payload = claims(token);
    if (!payload)
        return std::nullopt;
    const auto it = payload->find("email");
    if (it == payload->end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace AccessToken
