#pragma once
// Checks of what a request carries. A body that is not of the expected shape fails with ApiError 400
// "Invalid request"; the checks of an address, a password or a code answer yes or no, and the route picks
// its own reply.

#include <nlohmann/json.hpp>
#include <string>

namespace orvelle::server {

inline constexpr const char* kInvalidRequest = "Invalid request";

// The body as a JSON object.
nlohmann::ordered_json parseObject(const std::string& body);
// The string at `key`.
std::string requireString(const nlohmann::ordered_json& object, const char* key);

// Without leading and trailing white space.
std::string trim(const std::string& s);
// Trimmed and in lower case, as addresses are stored.
std::string normalizeEmail(const std::string& s);
bool isValidEmail(const std::string& e);
// At least 8 characters, with an upper-case letter, a digit and one of !@#$%^&*(),.?":{}|<>
bool passwordMeetsRule(const std::string& p);
bool isSixDigits(const std::string& s);

// The device a sign-in comes from, from the body's "device_info" object. Absent or null fields take their
// defaults; texts are made valid UTF-8 of a bounded size.
struct DeviceInfo
{
    std::string id, name, type, osVersion, appVersion;
};
DeviceInfo parseDeviceInfo(const nlohmann::ordered_json& body);

} // namespace orvelle::server
