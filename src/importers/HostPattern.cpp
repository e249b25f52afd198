/*
 * Matches host names against ssh-style glob patterns. matchFrom walks the name and the pattern
 * together, recursing at each `*`. matches applies one pattern, and matchesList combines several,
 * honouring negation.
 */
#include "HostPattern.h"

namespace {

bool matchFrom(QStringView name, QStringView pattern)
{
    while (!pattern.isEmpty()) {
        const QChar p = pattern.front();
        // `*` tries every split of the remaining name, from an empty run up to the whole rest (i
        // == size). A trailing `*` matches at once, so "web*" matches "web01".
        if (p == QLatin1Char('*')) {
            pattern = pattern.mid(1);
            if (pattern.isEmpty())
                return true;
            for (qsizetype i = 0; i <= name.size(); ++i) {
                if (matchFrom(name.mid(i), pattern))
                    return true;
            }
            return false;
        }
        if (name.isEmpty())
            return false;
        // `?` takes exactly one character, so "a?" does not match "a".
        if (p != QLatin1Char('?') && p.toLower() != name.front().toLower())
            return false;
        name = name.mid(1);
        pattern = pattern.mid(1);
    }
    // Once the pattern is used up, the name must be used up too, so "web" does not match "web01".
    return name.isEmpty();
}

} // namespace

namespace HostPattern {

bool isWildcard(const QString& pattern)
{
    return pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'));
}

bool matches(const QString& name, const QString& pattern)
{
    return matchFrom(name, pattern);
}

bool matchesList(const QString& name, const QStringList& patterns)
{
    bool matched = false;
    for (const QString& pattern : patterns) {
        // A negated match wins wherever it sits in the list, so ["*", "!db"] rejects "db". An
        // empty list matches nothing.
        if (pattern.startsWith(QLatin1Char('!'))) {
            if (matches(name, pattern.mid(1)))
                return false;
        } else if (matches(name, pattern)) {
            matched = true;
        }
    }
    return matched;
}

} // namespace HostPattern
