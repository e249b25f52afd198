#include "Jwt.h"

#include "FlatJson.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orvelle::server {

using json = nlohmann::ordered_json;

namespace {

const std::string& headerText()
{
    static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    return header;
}

std::string checkedKey(std::string key)
{
    if (key.empty())
        throw std::invalid_argument("JWT key must not be empty");
    return key;
}

} // namespace

Jwt::Jwt(std::string key) : mac_(checkedKey(std::move(key))) {}

std::string Jwt::sign(const AccessClaims& c) const
{
    json payload = {{"sub", c.sub}, {"email", c.email}, {"sid", c.sid}, {"iat", c.iat}, {"exp", c.exp}};
    std::string signingInput = headerText() + "." + base64UrlEncode(payload.dump());
    return signingInput + "." + base64UrlEncode(mac_(signingInput));
}

JwtStatus Jwt::verify(const std::string& token, int64_t nowSeconds, AccessClaims& out) const
{
    if (token.size() > 8192)
        return JwtStatus::Invalid;
    auto d1 = token.find('.');
    if (d1 == std::string::npos)
        return JwtStatus::Invalid;
    auto d2 = token.find('.', d1 + 1);
    if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos)
        return JwtStatus::Invalid;

    const std::string_view headerPart = std::string_view(token).substr(0, d1);
    std::string decodedHeader, payloadText, signature;
    if (!base64UrlDecode(headerPart, decodedHeader) ||
        !base64UrlDecode(std::string_view(token).substr(d1 + 1, d2 - d1 - 1), payloadText) ||
        !base64UrlDecode(std::string_view(token).substr(d2 + 1), signature))
        return JwtStatus::Invalid;

    // The header this class writes needs no parsing; any other must still name HS256.
    if (headerPart != headerText()) {
        json header = json::parse(decodedHeader, nullptr, false);
        if (!header.is_object())
            return JwtStatus::Invalid;
        auto alg = header.find("alg");
        if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256")
            return JwtStatus::Invalid;
    }

    std::string expected = mac_(std::string_view(token).substr(0, d2));
    if (!constantTimeEqual(expected, signature))
        return JwtStatus::Invalid;

    auto flat = parseFlatObject(payloadText);
    json payload = flat ? std::move(*flat) : json::parse(payloadText, nullptr, false);
    if (!payload.is_object())
        return JwtStatus::Invalid;
    auto str = [&](const char* k, std::string& dst) {
        auto it = payload.find(k);
        if (it == payload.end() || !it->is_string())
            return false;
        dst = it->get<std::string>();
        return true;
    };
    auto num = [&](const char* k, int64_t& dst) {
        auto it = payload.find(k);
        if (it == payload.end() || !it->is_number())
            return false;
        dst = it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
        return true;
    };
    if (!str("sub", out.sub) || !str("sid", out.sid) || !num("exp", out.exp))
        return JwtStatus::Invalid;
    str("email", out.email);
    num("iat", out.iat);
    if (nowSeconds >= out.exp)
        return JwtStatus::Expired;
    return JwtStatus::Valid;
}

} // namespace orvelle::server
