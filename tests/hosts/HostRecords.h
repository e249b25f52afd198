#pragma once

// Host records for the Hosts screen's tests and the host editor's tests, and the vault they go into.

#include "app/Notices.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"

#include <QStringList>
#include <nlohmann/json.hpp>

namespace HostsTest {

inline VaultService& vault()
{
    return VaultService::instance();
}

inline void store(const Json& record)
{
    TestSupport::awaitTask(vault().addHost(record));
}

// A host with the password method.
inline Json host(const char* id, const char* name, const char* hostname, const Json& label = Json())
{
    Json record = {{"id", id}, {"name", name}, {"hostname", hostname}, {"port", 22}, {"username", "root"}};
    if (!label.is_null())
        record["label"] = label;
    record["authMethod"] = "password";
    record["password"] = "pw";
    return record;
}

inline QStringList idsOf(const Json& records)
{
    QStringList ids;
    for (const Json& record : records)
        ids << QString::fromStdString(record.value("id", std::string()));
    return ids;
}

inline QString noticeText()
{
    return Notices::instance().last().text;
}

} // namespace HostsTest
