#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One port forwarding rule of a host, as the host record's "portForwards" keeps it. "dynamic" rules
// have no target.
struct SshPortForward
{
    QString type; // "local", "remote" or "dynamic"
    QString bindAddress;
    int bindPort = 0;
    QString targetHost;
    int targetPort = 0;

    bool operator==(const SshPortForward&) const = default;
};

// One hop of a ProxyJump list: "[user@]host[:port]" (or "ssh://" with the same parts).
struct SshJumpHop
{
    QString text; // as written
    QString user; // empty when not given
    QString host;
    std::optional<int> port;

    // A bare name ("bastion"): it may name a Host entry or a host in the vault.
    bool isBareName() const { return user.isEmpty() && !port; }
    static std::optional<SshJumpHop> parse(const QString& text);
};

// The settings ssh would use for one host name.
struct SshConfigHost
{
    QString alias;    // the name looked up: a Host entry's name, or a jump host's
    QString hostname; // HostName (its %h is the alias), else the alias
    int port = 22;
    QString user;                // User, else the local user
    QStringList identityFiles;   // absolute paths, in the order given
    QList<SshJumpHop> proxyJump; // the first hop is connected first; empty: a direct connection
    bool forwardAgent = false;
    QList<SshPortForward> forwards;
    QString hostKeyAlias; // the name known_hosts lists the host under, when it is not the hostname
    QStringList notes;    // settings that are not imported, each with the reason
};

// A Host name that is a pattern, or a Match block: listed, never imported.
struct SshConfigSkipped
{
    QString name;
    QString reason;
};

// An OpenSSH client configuration: ~/.ssh/config and the files its Include lines name.
//
// Read as ssh reads it: a keyword is matched without regard to case and separated from its arguments by
// blanks or "="; arguments may be quoted; "#" starts a comment. Include takes globs, relative to ~/.ssh,
// and splices the files in where it stands (at most 16 deep). The settings of a host are those of every
// Host block whose patterns match its name (and of the lines before the first block), in file order; the
// first value of a keyword wins, while IdentityFile and the forwards add up. Match blocks are not
// evaluated.
class SshConfig
{
public:
    static constexpr int maxIncludeDepth = 16;
    static inline const QString patternReason =
        QStringLiteral("A pattern: its settings apply to the hosts it matches");
    static inline const QString matchReason = QStringLiteral("Match blocks are not imported");

    // Reads <homeDir>/.ssh/config. `localUser` is the User of a host that sets none.
    static SshConfig load(const QString& homeDir, const QString& localUser);

    bool exists() const { return m_exists; }
    QString home() const { return m_home; }
    QString path() const { return m_path; }
    // The Host entries with a concrete name, in the order of their first appearance.
    const QList<SshConfigHost>& hosts() const { return m_hosts; }
    const QList<SshConfigSkipped>& skipped() const { return m_skipped; }
    // Faults of the files themselves (an Include too deep, an unreadable file, a bad line).
    const QStringList& problems() const { return m_problems; }
    bool isHostEntry(const QString& alias) const;
    // The path as the user writes it: "~/..." inside the home directory.
    QString shortPath(const QString& path) const;

    // The settings for any name, as `ssh <name>` would use them (a jump host's, too).
    SshConfigHost evaluate(const QString& name) const;

private:
    struct Line
    {
        QString keyword; // lower case
        QStringList args;
    };
    struct Block
    {
        enum class Kind
        {
            Global,
            Host,
            Match,
            Broken // under a Host or Match line that could not be read
        } kind = Kind::Global;
        QStringList patterns;
        QList<Line> lines;
    };

    void readFile(const QString& path, int depth);
    void include(const QStringList& patterns, int depth);
    void take(Line line);
    QString expandHome(const QString& path) const;

    QString m_home;
    QString m_localUser;
    QString m_path;
    bool m_exists = false;
    QList<Block> m_blocks{Block{}};
    QList<SshConfigHost> m_hosts;
    QList<SshConfigSkipped> m_skipped;
    QStringList m_problems;
};
