/*
 * Builds the device description sent with sign-in requests from four swappable reader functions.
 * The instance keeps the real system readers in m_system and the active ones in m_readers, so
 * tests can replace some readers and restore them. getDeviceInfo reads all values, and any empty
 * or throwing reader makes it return the default description instead.
 */
#include "DeviceInfoService.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

// An empty text is treated as a failure and thrown, so getDeviceInfo handles it like a reader that
// threw.
QString required(const std::function<QString()>& reader, const char* what)
{
    const QString value = reader();
    if (value.isEmpty())
        throw std::runtime_error(std::string("cannot read the ") + what);
    return value;
}

// The version text up to the first "+" (build metadata is not sent).
QString appVersionText(const std::function<QString()>& reader)
{
    // For example "1.4.0+abc" gives "1.4.0", and a text without "+" is kept whole.
    return reader().section(QLatin1Char('+'), 0, 0);
}

} // namespace

DeviceInfoService& DeviceInfoService::instance()
{
    static auto* service = new DeviceInfoService;
    return *service;
}

DeviceInfoService::DeviceInfoService()
{
    // Qt returns an empty id when the machine has none it can read, which sends the whole
    // description to the defaults.
    m_system.machineId = [] { return QString::fromLatin1(QSysInfo::machineUniqueId()); };
    m_system.hostName = [] { return QSysInfo::machineHostName(); };
    m_system.osVersion = [] { return QSysInfo::prettyProductName(); };
    m_system.appVersion = [] { return QCoreApplication::applicationVersion(); };
    m_readers = m_system;
}

void DeviceInfoService::setReadersForTesting(Readers readers)
{
    // A reader left null keeps the system's, so a test can replace just one value.
    m_readers.machineId = readers.machineId ? readers.machineId : m_system.machineId;
    m_readers.hostName = readers.hostName ? readers.hostName : m_system.hostName;
    m_readers.osVersion = readers.osVersion ? readers.osVersion : m_system.osVersion;
    m_readers.appVersion = readers.appVersion ? readers.appVersion : m_system.appVersion;
}

void DeviceInfoService::resetForTesting()
{
    m_readers = m_system;
}

Json DeviceInfoService::getDeviceInfo() const
{
    try {
        // The version is read first: if that reader throws, the catch below also takes the default
        // path.
        const QString appVersion = appVersionText(m_readers.appVersion);
        Json info = Json::object();
        info["device_id"] = required(m_readers.machineId, "machine id").toStdString();
        info["device_name"] = required(m_readers.hostName, "host name").toStdString();
        info["device_type"] = "linux";
        info["device_os_version"] = required(m_readers.osVersion, "system version").toStdString();
        info["app_version"] = appVersion.toStdString();
        return info;
    } catch (const std::exception&) {
        // The whole description falls back, not only the field that failed.
        return _getDefaultDeviceInfo();
    }
}

Json DeviceInfoService::_getDefaultDeviceInfo() const
{
    QString appVersion;
    try {
        // The version reader may throw again here; the version is then sent as an empty text.
        appVersion = appVersionText(m_readers.appVersion);
    } catch (const std::exception&) {
    }
    Json info = Json::object();
    info["device_id"] = "unknown";
    info["device_name"] = "Unknown Device";
    info["device_type"] = "unknown";
    info["device_os_version"] = "unknown";
    info["app_version"] = appVersion.toStdString();
    return info;
}
