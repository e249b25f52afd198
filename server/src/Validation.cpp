#include "Validation.h"

#include "FlatJson.h"
#include "Replies.h"
#include "Utf8.h"

namespace orvelle::server {

using json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxDeviceText = 256;

} // namespace

json parseObject(const std::string& body)
{
    if (auto flat = parseFlatObject(body))
        return std::move(*flat);
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw ApiError{400, kInvalidRequest};
    return j;
}

std::string requireString(const json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        throw ApiError{400, kInvalidRequest};
    return it->get<std::string>();
}

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string normalizeEmail(const std::string& s)
{
    std::string out = trim(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isValidEmail(const std::string& e)
{
    if (e.size() < 3 || e.size() > 254)
        return false;
    auto at = e.find('@');
    if (at == std::string::npos || at == 0 || at > 64 || e.find('@', at + 1) != std::string::npos)
        return false;
    std::string local = e.substr(0, at), domain = e.substr(at + 1);
    static const std::string localChars = "abcdefghijklmnopqrstuvwxyz0123456789.!#$%&'*+/=?^_`{|}~-";
    for (char c : local)
        if (localChars.find(c) == std::string::npos)
            return false;
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
        return false;
    if (domain.size() < 3 || domain.find('.') == std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= domain.size()) {
        auto dot = domain.find('.', start);
        std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        if (dot == std::string::npos) {
            if (label.size() < 2)
                return false;
            break;
        }
        start = dot + 1;
    }
    return true;
}

bool passwordMeetsRule(const std::string& p)
{
    std::size_t codePoints = 0;
    bool upper = false, digit = false, special = false;
    static const std::string specials = "!@#$%^&*(),.?\":{}|<>";
    for (unsigned char c : p) {
        if ((c & 0xC0) != 0x80)
            ++codePoints;
        if (c >= 'A' && c <= 'Z')
            upper = true;
        if (c >= '0' && c <= '9')
            digit = true;
        if (specials.find(static_cast<char>(c)) != std::string::npos)
            special = true;
    }
    return codePoints >= 8 && upper && digit && special;
}

bool isSixDigits(const std::string& s)
{
    if (s.size() != 6)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

DeviceInfo parseDeviceInfo(const json& body)
{
    auto it = body.find("device_info");
    if (it == body.end() || !it->is_object())
        throw ApiError{400, kInvalidRequest};
    auto field = [&](const char* key, const char* fallback) -> std::string {
        auto f = it->find(key);
        if (f == it->end() || f->is_null())
            return fallback;
        if (!f->is_string())
            throw ApiError{400, kInvalidRequest};
        return validUtf8(f->get_ref<const std::string&>(), kMaxDeviceText);
    };
    return DeviceInfo{field("device_id", "unknown"), field("device_name", "Unknown Device"),
                      field("device_type", "unknown"), field("device_os_version", "unknown"),
                      field("app_version", "unknown")};
}

} // namespace orvelle::server
