#pragma once

#include "core/Json.h"

#include <functional>

// Describes this device to the account service: {"device_id", "device_name", "device_type",
// "device_os_version", "app_version"}. Never fails: when a device value cannot be read, the whole
// description falls back to "unknown" values (with the real application version).
class DeviceInfoService
{
public:
    static DeviceInfoService& instance();

    Json getDeviceInfo() const;

    // The values as read from the system; a reader fails by throwing or returning an empty text.
    struct Readers
    {
        std::function<QString()> machineId;
        std::function<QString()> hostName;
        std::function<QString()> osVersion;
        std::function<QString()> appVersion;
    };
    void setReadersForTesting(Readers readers); // readers left empty keep the system's
    void resetForTesting();

private:
    DeviceInfoService();
    Json _getDefaultDeviceInfo() const;

    Readers m_system;
    Readers m_readers;
};
