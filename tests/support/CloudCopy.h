#pragma once

#include "core/Json.h"

#include <QFile>
#include <QString>
#include <nlohmann/json.hpp>

namespace TestSupport {

// The cloud vault copy that an upload of the vault file at `path` leaves on the cloud service, as a
// download hands it to the restore screen.
inline Json cloudCopyOfVaultFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    const Json envelope = JsonUtil::parse(file.readAll().toStdString());
    Json copy = Json::object();
    copy["encryptedData"] = envelope["data"];
    copy["salt"] = envelope["salt"];
    copy["version"] = envelope["version"];
    copy["createdAt"] = envelope["createdAt"];
    copy["lastModified"] = envelope["lastModified"];
    return copy;
}

} // namespace TestSupport
