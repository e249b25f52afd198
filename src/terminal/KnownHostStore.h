#pragma once

#include "core/Json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// Where the host keys the user trusted are kept, keyed by HostKeyCheck::hostId(). An entry is
// HostKeyCheck::entryFor() of the key. A session uses its store on its owner's thread.
class KnownHostStore
{
public:
    virtual ~KnownHostStore() = default;

    // The entry trusted for the host, or none. Fails (an AppError) when the store cannot be read.
    virtual std::optional<Json> lookup(const QString& hostId) const = 0;
    // Trusts `entry` for the host from now on.
    virtual QCoro::Task<> trust(const QString& hostId, Json entry) = 0;
    // Forgets the host's key: the next connection asks about the key the server presents.
    virtual QCoro::Task<> remove(const QString& hostId) = 0;
};
