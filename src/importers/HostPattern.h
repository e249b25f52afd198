#pragma once

#include <QString>
#include <QStringList>

// Host name patterns as ssh_config's Host lines and known_hosts name lists write them: `*` stands for
// any run of characters, `?` for one character, a leading `!` negates; letters compare without regard
// to case.
namespace HostPattern {

// Whether the pattern has a wildcard, so that it names no host of its own.
bool isWildcard(const QString& pattern);
// One pattern (without `!`) against a name.
bool matches(const QString& name, const QString& pattern);
// A list of patterns: true when one of them matches and no negated one does.
bool matchesList(const QString& name, const QStringList& patterns);

} // namespace HostPattern
