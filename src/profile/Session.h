#pragma once

#include "core/Json.h"

#include <QString>
#include <QVariantMap>

// One device signed in to the account, as the cloud service lists it.
struct Session
{
    QString sessionId;
    QString deviceName;
    QString deviceType;
    QString city;
    QString country;
    bool isCurrent = false;

    // Missing (or null) text fields take their defaults; "is_current" counts only as the literal true.
    // A missing "session_id" or a text field of another type fails with an error.
    static Session fromJson(const Json& json);

    // The icon for a device type, by the first fragment that its lower-cased text contains: "phone"
    // (android, ios, phone), "computer" (macos, windows, linux, computer, desktop), "globe" (web),
    // otherwise "devices".
    static QString iconFor(const QString& deviceType);

    // For the view: {sessionId, deviceName, deviceType, location, isCurrent, icon}.
    QVariantMap toVariant() const;
};
