/*
 * Reads port forwarding rules from a host's JSON and renders them back as text. fromJson checks
 * one entry's type, ports and target, and listOf keeps only the entries it accepts. typeName and
 * typeFrom map the type to and from its JSON spelling.
 */
#include "ForwardRule.h"

#include <QHostAddress>
#include <nlohmann/json.hpp>

namespace {

// Only integer JSON numbers count. Reading as qint64 lets validPort reject a value such as 70000
// instead of having it wrap in an int.
std::optional<int> portOf(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer())
        return std::nullopt;
    const auto port = it->get<qint64>();
    return ForwardRule::validPort(port) ? std::optional<int>(int(port)) : std::nullopt;
}

// A colon marks an IPv6 address, which gets brackets: ("::1", 22) gives "[::1]:22".
QString hostPort(const QString& host, int port)
{
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(port);
}

} // namespace

std::optional<ForwardRule> ForwardRule::fromJson(const Json& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    ForwardRule rule;
    const auto type = typeFrom(JsonUtil::textOf(entry, "type"));
    const auto bindPort = portOf(entry, "bindPort");
    if (!type || !bindPort)
        return std::nullopt;
    rule.type = *type;
    rule.bindPort = *bindPort;
    const QString bind = JsonUtil::textOf(entry, "bindAddress").trimmed();
    // A missing or blank bindAddress falls back to 127.0.0.1.
    rule.bindAddress = bind.isEmpty() ? defaultBindAddress : bind;
    // Dynamic rules need no target, so targetHost stays empty and targetPort 0.
    if (rule.type == Type::Dynamic)
        return rule;
    rule.targetHost = JsonUtil::textOf(entry, "targetHost").trimmed();
    const auto targetPort = portOf(entry, "targetPort");
    if (rule.targetHost.isEmpty() || !targetPort)
        return std::nullopt;
    rule.targetPort = *targetPort;
    return rule;
}

QList<ForwardRule> ForwardRule::listOf(const Json& host)
{
    QList<ForwardRule> rules;
    const auto it = host.find("portForwards");
    if (it == host.end() || !it->is_array())
        return rules;
    // Unusable entries are dropped without error, and the rest keep their order.
    for (const Json& entry : *it) {
        if (auto rule = fromJson(entry))
            rules.append(*rule);
    }
    return rules;
}

QString ForwardRule::typeName(Type type)
{
    switch (type) {
    case Type::Local:
        return QStringLiteral("local");
    case Type::Remote:
        return QStringLiteral("remote");
    case Type::Dynamic:
        return QStringLiteral("dynamic");
    }
    return {};
}

std::optional<ForwardRule::Type> ForwardRule::typeFrom(const QString& name)
{
    for (Type type : {Type::Local, Type::Remote, Type::Dynamic}) {
        // The match is case-sensitive, so "Local" is rejected.
        if (typeName(type) == name)
            return type;
    }
    return std::nullopt;
}

QString ForwardRule::description() const
{
    const QString bind = hostPort(bindAddress, bindPort);
    switch (type) {
    case Type::Local:
        return QStringLiteral("Local %1 → %2").arg(bind, hostPort(targetHost, targetPort));
    case Type::Remote:
        return QStringLiteral("Remote %1 → %2").arg(bind, hostPort(targetHost, targetPort));
    case Type::Dynamic:
        return QStringLiteral("SOCKS %1").arg(bind);
    }
    return {};
}

bool ForwardRule::isLoopback(const QString& address)
{
    const QString text = address.trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress parsed(text);
    return !parsed.isNull() && parsed.isLoopback();
}
