/*
 * Turns one JSON session object from the cloud service into a Session. textField applies the
 * defaults, the required check and the type check. iconFor chooses an icon name by substring
 * match, and toVariant shapes the record for the view.
 */
#include "Session.h"

#include "core/AppError.h"

#include <nlohmann/json.hpp>

namespace {

// A missing key and a null value are treated alike: they give the fallback, or throw when
// required. Any present non-string throws; for example, {"city": 5} fails with "A session's "city"
// is not text".
QString textField(const Json& json, const char* key, const QString& fallback, bool required = false)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        if (required)
            throw AppError::plain(QStringLiteral("A session has no \"%1\"").arg(QLatin1String(key)));
        return fallback;
    }
    if (!it->is_string())
        throw AppError::plain(QStringLiteral("A session's \"%1\" is not text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

Session Session::fromJson(const Json& json)
{
    if (!json.is_object())
        throw AppError::plain(QStringLiteral("A session is not an object"));
    Session session;
    session.sessionId = textField(json, "session_id", QString(), true);
    session.deviceName = textField(json, "device_name", QStringLiteral("Unknown Device"));
    session.deviceType = textField(json, "device_type", QStringLiteral("unknown"));
    session.city = textField(json, "city", QStringLiteral("Unknown"));
    session.country = textField(json, "country", QStringLiteral("Unknown"));
    const auto current = json.find("is_current");
    // Only a JSON boolean true counts, so "true" as a string or the number 1 gives false.
    session.isCurrent = current != json.end() && current->is_boolean() && current->get<bool>();
    return session;
}

QString Session::iconFor(const QString& deviceType)
{
    const QString type = deviceType.toLower();
    // Matching runs on the lower-cased text, so "iOS" matches "ios". The first group that matches
    // wins: "Windows Phone" contains "phone" and yields "phone" before the computer group is
    // tried.
    const auto containsAny = [&](std::initializer_list<const char*> fragments) {
        return std::any_of(fragments.begin(), fragments.end(),
                           [&](const char* fragment) { return type.contains(QLatin1String(fragment)); });
    };
    if (containsAny({"android", "ios", "phone"}))
        return QStringLiteral("phone");
    if (containsAny({"macos", "windows", "linux", "computer", "desktop"}))
        return QStringLiteral("computer");
    if (containsAny({"web"}))
        return QStringLiteral("globe");
    return QStringLiteral("devices");
}

QVariantMap Session::toVariant() const
{
    // location always joins city and country with ", ", so a session with neither field reads
    // "Unknown, Unknown".
    return {
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("deviceName"), deviceName},
        {QStringLiteral("deviceType"), deviceType},
        {QStringLiteral("location"), city + QStringLiteral(", ") + country},
        {QStringLiteral("isCurrent"), isCurrent},
        {QStringLiteral("icon"), iconFor(deviceType)},
    };
}
