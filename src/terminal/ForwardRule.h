#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>
#include <optional>

// One port forwarding rule of a host record (an entry of its "portForwards" array):
//   {"type": "local"|"remote"|"dynamic", "bindAddress", "bindPort", "targetHost", "targetPort"}
// Local: we listen on bindAddress:bindPort and every connection goes through the server to the target.
// Remote: the server listens on bindAddress:bindPort and every connection comes back to us and goes on to
// the target. Dynamic: we listen and speak SOCKS5, each client naming its own target.
struct ForwardRule
{
    enum class Type
    {
        Local,
        Remote,
        Dynamic
    };

    static inline const QString defaultBindAddress = QStringLiteral("127.0.0.1");

    Type type = Type::Local;
    QString bindAddress = defaultBindAddress;
    int bindPort = 0;
    QString targetHost; // empty for dynamic rules
    int targetPort = 0;

    // The rule of one entry, or none when the entry is not a usable rule (unknown type, a port out of
    // range, a missing target).
    static std::optional<ForwardRule> fromJson(const Json& entry);
    // The usable rules of a host record's "portForwards", in order.
    static QList<ForwardRule> listOf(const Json& host);

    static QString typeName(Type type); // "local", "remote", "dynamic"
    static std::optional<Type> typeFrom(const QString& name);

    // "Local 127.0.0.1:8080 → db.internal:5432", "Remote …", "SOCKS 127.0.0.1:1080".
    QString description() const;
    // Whether the bind address only accepts connections from the same machine.
    bool bindsLoopbackOnly() const { return isLoopback(bindAddress); }
    static bool isLoopback(const QString& address);
    static bool validPort(qint64 port) { return port >= 1 && port <= 65535; }
};

// What became of one rule in a running session.
struct ForwardStatus
{
    enum class State
    {
        Starting,
        Listening,
        Failed
    };

    ForwardStatus() = default;
    explicit ForwardStatus(ForwardRule forwarded) : rule(std::move(forwarded)) {}

    ForwardRule rule;
    State state = State::Starting;
    QString error;       // why it failed: "Port 8080 is already in use"
    int connections = 0; // open now
    qint64 bytes = 0;    // carried so far, both ways
};
