/*
 * Finds http, https, ftp, file and mailto links in terminal text, and decides which parsed URLs
 * may be opened. find() matches candidates with one regular expression that rejects a scheme
 * joined to a preceding word character, dot, plus or minus. It then trims trailing sentence
 * punctuation and unbalanced closing brackets, and drops matches that have nothing after the
 * scheme.
 */
#include "TerminalUrls.h"

#include <QRegularExpression>

namespace TerminalUrls {

namespace {

bool trailingPunctuation(QChar c)
{
    return QStringView(u".,;:!?").contains(c);
}

// Drops what follows a URL in a sentence from the end of a match.
qsizetype trimmedLength(QStringView url)
{
    qsizetype length = url.size();
    for (;;) {
        const QChar last = url.at(length - 1);
        const QStringView kept = url.first(length);
        if (trailingPunctuation(last) || (last == u')' && kept.count(u'(') < kept.count(u')')) ||
            (last == u']' && kept.count(u'[') < kept.count(u']')))
            --length;
        else
            return length;
    }
}

} // namespace

std::vector<Found> find(QStringView text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![\w.+-])(?:(?:https?|ftp|file)://|mailto:)[^\s<>"'`{}|\\^]+)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    std::vector<Found> found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QStringView url = match.capturedView();
        const qsizetype length = trimmedLength(url);
        // Nothing after the scheme is no link.
        const qsizetype colon = url.indexOf(u':');
        if (length <= colon + (url.at(colon + 1) == u'/' ? 3 : 1))
            continue;
        found.push_back({match.capturedStart(), length});
    }
    return found;
}

bool opens(const QUrl& url)
{
    static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                        QStringLiteral("ftp"), QStringLiteral("file"),
                                        QStringLiteral("mailto")};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

} // namespace TerminalUrls
