/*
 * Reads an OpenSSH client configuration into a list of blocks and derives the settings of each
 * concrete Host name from them. readFile splits each line into a lower-case keyword and arguments,
 * sends Include lines to include, which globs and reads the named files in place, and passes the
 * rest to take, which opens a block on Host or Match and otherwise appends to the last block. load
 * then walks the blocks once, listing patterns and Match blocks as skipped and evaluating each
 * concrete name at its first appearance. evaluate applies every Global and matching Host block in
 * order, keeps the first value of most keywords, expands tokens and paths, and turns forwards and
 * ProxyJump into rules, noting each setting it cannot use.
 */
#include "SshConfig.h"

#include "HostPattern.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <glob.h>

namespace {

bool isBlank(QChar c)
{
    // '\r' counts as a blank so a CRLF line leaves no stray character in its last word.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// The arguments after the keyword: blank-separated words, a word quoted with " or ' may hold blanks, a
// backslash takes the next character as it is, and a word starting with # ends the line. Fails on an
// unterminated quote.
std::optional<QStringList> splitArguments(QStringView rest)
{
    QStringList words;
    qsizetype i = 0;
    for (;;) {
        while (i < rest.size() && isBlank(rest[i]))
            ++i;
        if (i >= rest.size() || rest[i] == QLatin1Char('#'))
            return words;
        QString word;
        QChar quote;
        for (; i < rest.size(); ++i) {
            const QChar c = rest[i];
            if (quote.isNull() && isBlank(c))
                break;
            // A backslash as the very last character is kept as an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < rest.size()) {
                word += rest[++i];
            } else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
                quote = c;
            } else if (c == quote) {
                quote = QChar();
            } else {
                word += c;
            }
        }
        if (!quote.isNull())
            return std::nullopt;
        words << word;
    }
}

std::optional<int> parsePort(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // Text that is not a whole number and ports outside 1..65535 are both rejected.
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

struct HostPort
{
    QString host;
    std::optional<int> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; none for a malformed text (an empty host, a bad port).
std::optional<HostPort> splitHostPort(const QString& text)
{
    HostPort result;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        result.host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = after.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Only text with exactly one colon gets here; an unbracketed IPv6 address such as
        // "fe80::1" has more and is taken whole as the host.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        result.host = text.left(colon);
        portText = text.mid(colon + 1);
    } else {
        result.host = text;
    }
    if (result.host.isEmpty())
        return std::nullopt;
    // portText stays null when no separator was seen, leaving the port unset: "db:2222" gives host
    // "db" and port 2222, "[::1]" gives host "::1" and no port.
    if (!portText.isNull()) {
        result.port = parsePort(portText);
        if (!result.port)
            return std::nullopt;
    }
    return result;
}

// A listening side, "[bind_address:]port": the address defaults to the loopback one, "*" is every
// address.
bool parseListen(const QString& text, QString& address, int& port)
{
    QString bind;
    QString portText = text;
    if (text.startsWith(QLatin1Char('['))) {
        const auto split = splitHostPort(text);
        if (!split || !split->port)
            return false;
        address = split->host;
        port = *split->port;
        return true;
    }
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bind = text.left(colon);
        portText = text.mid(colon + 1);
    }
    const auto number = parsePort(portText);
    if (!number)
        return false;
    port = *number;
    if (bind.isEmpty() || bind == QLatin1String("localhost"))
        address = QStringLiteral("127.0.0.1");
    else if (bind == QLatin1String("*"))
        address = QStringLiteral("0.0.0.0");
    else
        address = bind;
    return true;
}

std::optional<SshPortForward> parseForward(const QString& keyword, const QStringList& args, QString& problem)
{
    SshPortForward rule;
    const bool dynamic = keyword == QLatin1String("dynamicforward");
    rule.type = dynamic                                    ? QStringLiteral("dynamic")
                : keyword == QLatin1String("localforward") ? QStringLiteral("local")
                                                           : QStringLiteral("remote");
    // The written arguments are echoed in each note so the user can find the line.
    const QString written = args.join(QLatin1Char(' '));
    const QString name = dynamic                               ? QStringLiteral("DynamicForward")
                         : rule.type == QLatin1String("local") ? QStringLiteral("LocalForward")
                                                               : QStringLiteral("RemoteForward");
    if (args.isEmpty()) {
        problem = name + QStringLiteral(" without a port is not imported");
        return std::nullopt;
    }
    // A path on either side means a Unix socket, which a rule here cannot hold.
    if (args.constFirst().startsWith(QLatin1Char('/')) ||
        (args.size() > 1 && args.at(1).startsWith(QLatin1Char('/')))) {
        problem = QStringLiteral("%1 %2: forwarding a Unix socket is not imported").arg(name, written);
        return std::nullopt;
    }
    if (!parseListen(args.constFirst(), rule.bindAddress, rule.bindPort)) {
        problem = QStringLiteral("%1 %2: the listening port is not valid").arg(name, written);
        return std::nullopt;
    }
    // A dynamic rule is complete with its listening side; local and remote rules also need a
    // target.
    if (dynamic)
        return rule;
    // RemoteForward with one argument is ssh's SOCKS proxy on the server, reported apart from a
    // missing local target.
    if (args.size() < 2) {
        problem =
            rule.type == QLatin1String("remote")
                ? QStringLiteral("%1 %2: a SOCKS proxy on the server is not imported").arg(name, written)
                : QStringLiteral("%1 %2: the target host:port is missing").arg(name, written);
        return std::nullopt;
    }
    const auto target = splitHostPort(args.at(1));
    if (!target || !target->port) {
        problem = QStringLiteral("%1 %2: the target host:port is not valid").arg(name, written);
        return std::nullopt;
    }
    rule.targetHost = target->host;
    rule.targetPort = *target->port;
    return rule;
}

// %h, %r, %u, %d and %% in IdentityFile and HostName values.
QString expandTokens(const QString& text, const QString& host, const QString& remoteUser,
                     const QString& localUser, const QString& home)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A '%' at the very end has no token and is copied as it is.
        if (text[i] != QLatin1Char('%') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // For example "id_%h" with host "web" gives "id_web"; an unknown token such as "%x" stays
        // "%x".
        const QChar token = text[++i];
        if (token == QLatin1Char('h'))
            out += host;
        else if (token == QLatin1Char('r'))
            out += remoteUser;
        else if (token == QLatin1Char('u'))
            out += localUser;
        else if (token == QLatin1Char('d'))
            out += home;
        else if (token == QLatin1Char('%'))
            out += QLatin1Char('%');
        else
            out += QLatin1Char('%') + token;
    }
    return out;
}

} // namespace

std::optional<SshJumpHop> SshJumpHop::parse(const QString& text)
{
    SshJumpHop hop;
    hop.text = text;
    QString rest = text;
    if (rest.startsWith(QLatin1String("ssh://")))
        rest = rest.mid(6);
    // The last '@' splits, so "admin@bastion:2200" gives user "admin", host "bastion", port 2200;
    // an '@' with nothing before it makes the hop invalid.
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        hop.user = rest.left(at);
        rest = rest.mid(at + 1);
        if (hop.user.isEmpty())
            return std::nullopt;
    }
    const auto split = splitHostPort(rest);
    if (!split)
        return std::nullopt;
    hop.host = split->host;
    hop.port = split->port;
    return hop;
}

SshConfig SshConfig::load(const QString& homeDir, const QString& localUser)
{
    SshConfig config;
    config.m_home = homeDir;
    config.m_localUser = localUser;
    config.m_path = QDir(homeDir).filePath(QStringLiteral(".ssh/config"));
    // Without the file only the initial global block exists, so no hosts, skipped entries or
    // problems result.
    config.m_exists = QFileInfo(config.m_path).isFile();
    if (config.m_exists)
        config.readFile(config.m_path, 0);

    // `seen` turns a name written on several Host lines into one entry at its first appearance;
    // negated patterns never become entries.
    QStringList seen;
    for (const Block& block : std::as_const(config.m_blocks)) {
        if (block.kind == Block::Kind::Broken)
            continue;
        if (block.kind == Block::Kind::Match) {
            config.m_skipped.append(
                {QStringLiteral("Match ") + block.patterns.join(QLatin1Char(' ')), matchReason});
            continue;
        }
        for (const QString& pattern : block.patterns) {
            if (pattern.startsWith(QLatin1Char('!')) || seen.contains(pattern))
                continue;
            seen << pattern;
            // A concrete name is evaluated over the whole block list, so blocks after its own Host
            // line apply too.
            if (HostPattern::isWildcard(pattern))
                config.m_skipped.append({pattern, patternReason});
            else
                config.m_hosts.append(config.evaluate(pattern));
        }
    }
    return config;
}

bool SshConfig::isHostEntry(const QString& alias) const
{
    for (const SshConfigHost& host : m_hosts) {
        if (host.alias == alias)
            return true;
    }
    return false;
}

QString SshConfig::shortPath(const QString& path) const
{
    const QString home = QDir::cleanPath(m_home);
    // With home "/home/u/", "/home/u/.ssh/k" becomes "~/.ssh/k"; the home directory itself,
    // lacking the trailing '/', is returned unchanged.
    return path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path;
}

QString SshConfig::expandHome(const QString& path) const
{
    // Only "~" and "~/" expand; "~other/..." is returned as written.
    if (path == QLatin1String("~"))
        return m_home;
    if (path.startsWith(QLatin1String("~/")))
        return QDir(m_home).filePath(path.mid(2));
    return path;
}

void SshConfig::readFile(const QString& path, int depth)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_problems << QStringLiteral("Cannot read %1: %2").arg(shortPath(path), file.errorString());
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // Numbers count from 1 within each file, blank and comment lines included, so a problem points
    // at the line of the file it names.
    int number = 0;
    for (QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        ++number;
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        qsizetype end = 0;
        // The keyword ends at the first blank or '=': "Port=2222", "Port 2222" and "Port = 2222"
        // all give keyword "port" and argument "2222".
        while (end < line.size() && !isBlank(line[end]) && line[end] != QLatin1Char('='))
            ++end;
        Line parsed;
        parsed.keyword = line.left(end).toString().toLower();
        QStringView rest = line.mid(end);
        while (!rest.isEmpty() && isBlank(rest.front()))
            rest = rest.mid(1);
        // One '=' is dropped; blanks after it are skipped by splitArguments.
        if (rest.startsWith(QLatin1Char('=')))
            rest = rest.mid(1);
        const auto args = splitArguments(rest);
        if (!args) {
            m_problems << QStringLiteral("%1 line %2: unterminated quote").arg(shortPath(path)).arg(number);
            // The lines under a broken Host or Match line belong to no host.
            if (parsed.keyword == QLatin1String("host") || parsed.keyword == QLatin1String("match"))
                m_blocks.append(Block{Block::Kind::Broken, {}, {}});
            continue;
        }
        parsed.args = *args;
        // Include is read at once, so the included blocks land between this line's block and the
        // lines after it, which join whatever block the included files left last.
        if (parsed.keyword == QLatin1String("include"))
            include(parsed.args, depth + 1);
        else
            take(std::move(parsed));
    }
}

void SshConfig::include(const QStringList& patterns, int depth)
{
    // The top file reads at depth 0 and each Include adds one, so files down to 16 levels are read
    // and a deeper Include line is refused with one problem.
    if (depth > maxIncludeDepth) {
        m_problems << QStringLiteral("Include nested more than %1 deep: not followed").arg(maxIncludeDepth);
        return;
    }
    for (const QString& written : patterns) {
        QString pattern = expandHome(written);
        if (QDir::isRelativePath(pattern))
            pattern = QDir(m_home).filePath(QStringLiteral(".ssh/") + pattern);
        glob_t found{};
        // A pattern that matches nothing includes nothing, as in ssh.
        if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &found) == 0) {
            // glob returns its matches sorted, so files are read in that order; matched
            // directories are passed over.
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                const QString match = QFile::decodeName(found.gl_pathv[i]);
                if (QFileInfo(match).isFile())
                    readFile(match, depth);
            }
        }
        ::globfree(&found);
    }
}

void SshConfig::take(Line line)
{
    if (line.keyword == QLatin1String("host") || line.keyword == QLatin1String("match")) {
        Block block;
        block.kind = line.keyword == QLatin1String("host") ? Block::Kind::Host : Block::Kind::Match;
        block.patterns = line.args;
        m_blocks.append(block);
        return;
    }
    // m_blocks starts with a Global block, so lines before the first Host apply to every name, and
    // lines after a Broken marker land in it and are ignored.
    m_blocks.last().lines.append(std::move(line));
}

SshConfigHost SshConfig::evaluate(const QString& name) const
{
    SshConfigHost host;
    host.alias = name;
    std::optional<QString> hostname, user, proxy, forwardAgent, hostKeyAlias;
    std::optional<int> port;
    QStringList identities;
    // Global blocks always apply; Match and Broken blocks never do.
    for (const Block& block : m_blocks) {
        if (block.kind == Block::Kind::Match || block.kind == Block::Kind::Broken ||
            (block.kind == Block::Kind::Host && !HostPattern::matchesList(name, block.patterns)))
            continue;
        for (const Line& line : block.lines) {
            const QString& key = line.keyword;
            const QString first = line.args.value(0);
            if (line.args.isEmpty())
                continue;
            if (key == QLatin1String("hostname")) {
                if (!hostname)
                    hostname = first;
            } else if (key == QLatin1String("port")) {
                if (!port) {
                    // An invalid Port still takes the slot: 22 is used and later Port lines are
                    // ignored.
                    port = parsePort(first).value_or(22);
                    if (!parsePort(first))
                        host.notes << QStringLiteral("Port %1 is not a port number: 22 is used").arg(first);
                }
            } else if (key == QLatin1String("user")) {
                if (!user)
                    user = first;
            } else if (key == QLatin1String("identityfile")) {
                // "IdentityFile none" adds nothing, while every other IdentityFile adds to the
                // list.
                if (first.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
                    identities << first;
            } else if (key == QLatin1String("proxyjump") || key == QLatin1String("proxycommand")) {
                // The first of the two wins, as in ssh.
                if (!proxy) {
                    // ProxyCommand stores an empty proxy, which blocks any later ProxyJump and
                    // leaves a direct connection.
                    proxy = key == QLatin1String("proxyjump") ? first : QString();
                    if (key == QLatin1String("proxycommand") &&
                        first.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
                        host.notes << QStringLiteral("ProxyCommand is not imported");
                }
            } else if (key == QLatin1String("forwardagent")) {
                if (!forwardAgent)
                    forwardAgent = first.toLower();
            } else if (key == QLatin1String("hostkeyalias")) {
                if (!hostKeyAlias)
                    hostKeyAlias = first;
            } else if (key == QLatin1String("localforward") || key == QLatin1String("remoteforward") ||
                       key == QLatin1String("dynamicforward")) {
                QString problem;
                if (const auto rule = parseForward(key, line.args, problem))
                    host.forwards.append(*rule);
                else
                    host.notes << problem;
            }
        }
    }

    // %r expands to nothing here, since User is resolved only afterwards.
    host.hostname = hostname ? expandTokens(*hostname, name, QString(), m_localUser, m_home) : name;
    host.port = port.value_or(22);
    host.user = user.value_or(m_localUser);
    host.hostKeyAlias = hostKeyAlias.value_or(QString());
    // Here %h is the resolved hostname and %r the final user; then "~" and relative paths resolve
    // against home, so "keys/id_%h" for hostname "web" becomes <home>/keys/id_web.
    for (const QString& identity : identities) {
        QString path = expandHome(expandTokens(identity, host.hostname, host.user, m_localUser, m_home));
        if (QDir::isRelativePath(path))
            path = QDir(m_home).filePath(path);
        host.identityFiles << QDir::cleanPath(path);
    }
    // The first occurrence of each path stays, keeping the order of first mention.
    host.identityFiles.removeDuplicates();
    if (forwardAgent) {
        // Only yes or true enable forwarding; no or false disable it quietly, and any other value
        // disables it with a note.
        host.forwardAgent = *forwardAgent == QLatin1String("yes") || *forwardAgent == QLatin1String("true");
        if (!host.forwardAgent && *forwardAgent != QLatin1String("no") &&
            *forwardAgent != QLatin1String("false"))
            host.notes << QStringLiteral("ForwardAgent %1: only yes or no is imported").arg(*forwardAgent);
    }
    // "none", or the empty value a ProxyCommand leaves, means no jump hosts.
    if (proxy && !proxy->isEmpty() && proxy->compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        for (const QString& part : proxy->split(QLatin1Char(','))) {
            const auto hop = SshJumpHop::parse(part.trimmed());
            // One malformed hop discards the whole chain, leaving a direct connection with a note
            // quoting that hop.
            if (!hop) {
                host.notes
                    << QStringLiteral("ProxyJump %1: \"%2\" is not [user@]host[:port]").arg(*proxy, part);
                host.proxyJump.clear();
                break;
            }
            host.proxyJump << *hop;
        }
    }
    return host;
}
