// The ssh_config reader and the known_hosts reader against fixture files: how one host's settings come
// together from its blocks, the Include files, the entries listed as skipped, the ProxyJump and forward
// forms; and host keys found by plain, bracketed, wildcard and ssh-keygen-hashed names.

#include "SshHome.h"
#include "importers/KnownHostsFile.h"
#include "importers/SshConfig.h"

#include <QTest>

using ImportTest::SshHome;

namespace {

const QString localUser = QStringLiteral("me");

// One line per setting, so a table compares a host at a glance.
QString describe(const SshConfigHost& host, const QString& home)
{
    QStringList lines{QStringLiteral("%1@%2:%3").arg(host.user, host.hostname).arg(host.port)};
    for (QString key : host.identityFiles)
        lines << QStringLiteral("key ") + key.replace(home, QStringLiteral("HOME"));
    for (const SshJumpHop& hop : host.proxyJump)
        lines << QStringLiteral("jump %1|%2|%3")
                     .arg(hop.user, hop.host, hop.port ? QString::number(*hop.port) : QString());
    if (host.forwardAgent)
        lines << QStringLiteral("agent");
    for (const SshPortForward& rule : host.forwards)
        lines << QStringLiteral("%1 %2:%3 %4:%5")
                     .arg(rule.type, rule.bindAddress)
                     .arg(rule.bindPort)
                     .arg(rule.targetHost)
                     .arg(rule.targetPort);
    for (const QString& note : host.notes)
        lines << QStringLiteral("note ") + note;
    return lines.join(QLatin1Char('\n'));
}

QByteArray publicBlob(const QString& publicLine)
{
    return QByteArray::fromBase64(publicLine.section(QLatin1Char(' '), 1, 1).toLatin1());
}

} // namespace

class SshConfigTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostSettings_data();
    void hostSettings();
    void entriesAndSkipped();
    void includeFollowsGlobsRelativeToSshDir();
    void fileProblemsAreListed();
    void missingConfig();
    void knownHostsNames();
    void knownHostsPreferTheKeyTheClientAsksFor();
};

void SshConfigTest::hostSettings_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("expected");

    QTest::newRow("keywords in any case, = or blanks, quotes, comments")
        << "# a comment\n"
           "HOST web\n"
           "  HostName = web.example.com   # the front\n"
           "  port=2222\n"
           "\tUSER \"deploy user\"\n"
           "  IdentityFile \"~/.ssh/id web\"\n"
        << "web"
        << "deploy user@web.example.com:2222\nkey HOME/.ssh/id web";
    QTest::newRow("Host * below: its values fill in, the first value wins")
        << "Host web\n  User alice\nHost *\n  User root\n  Port 2200\n  IdentityFile ~/.ssh/id_default\n"
           "Host web\n  Port 22\n"
        << "web"
        << "alice@web:2200\nkey HOME/.ssh/id_default";
    QTest::newRow("Host * above wins over the host's own block; %h in HostName")
        << "Host *\n  User everyone\nHost db\n  User dbadmin\n  HostName %h.internal\n"
        << "db"
        << "everyone@db.internal:22";
    QTest::newRow("no User: the local user; IdentityFile adds up, with tokens and relative paths")
        << "Host app\n  HostName app.example.com\n  IdentityFile %d/keys/%r-%h\nHost *\n"
           "  IdentityFile id_shared\n  IdentityFile none\n  IdentityFile ~/.ssh/id_shared2\n"
        << "app"
        << "me@app.example.com:22\nkey HOME/keys/me-app.example.com\nkey HOME/id_shared\n"
           "key HOME/.ssh/id_shared2";
    QTest::newRow("several names, negation and ?")
        << "Host a b !c\n  User multi\nHost * !b\n  Port 2022\nHost ?\n  HostName single.%h\n"
        << "b"
        << "multi@single.b:22";
    QTest::newRow("a bad port is noted") << "Host p\n  Port http\n"
                                         << "p"
                                         << "me@p:22\nnote Port http is not a port number: 22 is used";
    QTest::newRow("ProxyJump: a name") << "Host inner\n  ProxyJump bastion\n"
                                       << "inner"
                                       << "me@inner:22\njump |bastion|";
    QTest::newRow("ProxyJump: a chain with user and port")
        << "Host inner\n  ProxyJump admin@gw.example.com:2222,bastion\n"
        << "inner"
        << "me@inner:22\njump admin|gw.example.com|2222\njump |bastion|";
    QTest::newRow("ProxyJump: ssh:// and an IPv6 address")
        << "Host inner\n  ProxyJump ssh://ops@[2001:db8::1]:2200\n"
        << "inner"
        << "me@inner:22\njump ops|2001:db8::1|2200";
    QTest::newRow("ProxyJump none in the host's block wins over Host *")
        << "Host inner\n  ProxyJump none\nHost *\n  ProxyJump bastion\n"
        << "inner"
        << "me@inner:22";
    QTest::newRow("ProxyJump malformed")
        << "Host inner\n  ProxyJump gw:notaport\n"
        << "inner"
        << "me@inner:22\nnote ProxyJump gw:notaport: \"gw:notaport\" is not [user@]host[:port]";
    QTest::newRow("ProxyCommand first: noted, ProxyJump not used")
        << "Host inner\n  ProxyCommand ssh -W %h:%p gw\n  ProxyJump bastion\n"
        << "inner"
        << "me@inner:22\nnote ProxyCommand is not imported";
    QTest::newRow("forwards and agent forwarding")
        << "Host fwd\n"
           "  LocalForward 8080 db.internal:5432\n"
           "  LocalForward *:8443 [::1]:443\n"
           "  RemoteForward localhost:9000 localhost:3000\n"
           "  DynamicForward 1080\n"
           "  DynamicForward [::1]:1081\n"
           "  ForwardAgent yes\n"
           "  RemoteForward 9001\n"
           "  LocalForward 70000 x:1\n"
           "  LocalForward /run/app.sock x:1\n"
           "  LocalForward 8081\n"
        << "fwd"
        << "me@fwd:22\nagent\n"
           "local 127.0.0.1:8080 db.internal:5432\n"
           "local 0.0.0.0:8443 ::1:443\n"
           "remote 127.0.0.1:9000 localhost:3000\n"
           "dynamic 127.0.0.1:1080 :0\n"
           "dynamic ::1:1081 :0\n"
           "note RemoteForward 9001: a SOCKS proxy on the server is not imported\n"
           "note LocalForward 70000 x:1: the listening port is not valid\n"
           "note LocalForward /run/app.sock x:1: forwarding a Unix socket is not imported\n"
           "note LocalForward 8081: the target host:port is missing";
    QTest::newRow("ForwardAgent: first value wins, no turns it off")
        << "Host a\n  ForwardAgent no\nHost *\n  ForwardAgent yes\n"
        << "a"
        << "me@a:22";
    QTest::newRow("Match blocks apply to no host") << "Match host a\n  User matched\nHost a\n  Port 2\n"
                                                   << "a"
                                                   << "me@a:2";
}

void SshConfigTest::hostSettings()
{
    QFETCH(QString, config);
    QFETCH(QString, alias);
    QFETCH(QString, expected);
    SshHome home;
    home.write(QStringLiteral(".ssh/config"), config);
    const SshConfig parsed = SshConfig::load(home.path(), localUser);
    QCOMPARE(describe(parsed.evaluate(alias), home.path()), expected);
}

void SshConfigTest::entriesAndSkipped()
{
    SshHome home;
    home.write(QStringLiteral(".ssh/config"), QStringLiteral("User global\n"
                                                             "Host web db\n  HostName %h.example.com\n"
                                                             "Host *.example.com\n  Port 2200\n"
                                                             "Match host db exec \"true\"\n  User x\n"
                                                             "Host !neg web\n  Port 8022\n"
                                                             "Host db?\n"
                                                             "Host *\n  IdentityFile ~/.ssh/id\n"));
    const SshConfig config = SshConfig::load(home.path(), localUser);
    QVERIFY(config.exists());
    QStringList aliases;
    for (const SshConfigHost& host : config.hosts())
        aliases << host.alias;
    QCOMPARE(aliases, (QStringList{"web", "db"}));
    // The lines before the first block apply to every host. Patterns match the name given, not the
    // HostName: web's port comes from "Host !neg web", not from *.example.com.
    QCOMPARE(describe(config.hosts().at(0), home.path()),
             QStringLiteral("global@web.example.com:8022\nkey HOME/.ssh/id"));

    QStringList skipped;
    for (const SshConfigSkipped& entry : config.skipped())
        skipped << entry.name + QStringLiteral(" / ") + entry.reason;
    QCOMPARE(skipped, (QStringList{QStringLiteral("*.example.com / ") + SshConfig::patternReason,
                                   QStringLiteral("Match host db exec true / ") + SshConfig::matchReason,
                                   QStringLiteral("db? / ") + SshConfig::patternReason,
                                   QStringLiteral("* / ") + SshConfig::patternReason}));
    QVERIFY(config.problems().isEmpty());
}

void SshConfigTest::includeFollowsGlobsRelativeToSshDir()
{
    SshHome home;
    home.write(QStringLiteral(".ssh/config"), QStringLiteral("Include conf.d/*.conf ~/.ssh/extra\n"
                                                             "Include missing/*.conf\n"
                                                             "Host top\n"
                                                             "  Include %1\n"
                                                             "Host *\n  User fallback\n")
                                                  .arg(home.filePath(QStringLiteral("elsewhere/inside"))));
    // Glob matches come in name order, whatever order they were written in.
    home.write(QStringLiteral(".ssh/conf.d/b.conf"), QStringLiteral("Host second\n  Port 2\n"));
    home.write(QStringLiteral(".ssh/conf.d/a.conf"), QStringLiteral("Host first\n  Port 1\n"));
    home.write(QStringLiteral(".ssh/conf.d/ignored.txt"), QStringLiteral("Host ignored\n"));
    home.write(QStringLiteral(".ssh/extra"), QStringLiteral("host third\n  port 3\n"));
    // Included inside a Host block, its lines belong to that block.
    home.write(QStringLiteral("elsewhere/inside"), QStringLiteral("HostName inside.example.com\n"));

    const SshConfig config = SshConfig::load(home.path(), localUser);
    QStringList described;
    for (const SshConfigHost& host : config.hosts())
        described << host.alias + QLatin1Char(' ') + describe(host, home.path());
    QCOMPARE(described, (QStringList{"first fallback@first:1", "second fallback@second:2",
                                     "third fallback@third:3", "top fallback@inside.example.com:22"}));
    QVERIFY(config.problems().isEmpty());
}

// A line that cannot be read is left out and named; a file including itself stops at the depth limit.
void SshConfigTest::fileProblemsAreListed()
{
    SshHome home;
    home.write(QStringLiteral(".ssh/config"), QStringLiteral("Host \"broken\n  Port 1\nInclude loop\n"));
    home.write(QStringLiteral(".ssh/loop"), QStringLiteral("Host looped\nInclude loop\n"));
    const SshConfig config = SshConfig::load(home.path(), localUser);
    QCOMPARE(config.hosts().size(), 1);
    // The broken block's Port applies to no host.
    QCOMPARE(describe(config.hosts().constFirst(), home.path()), QStringLiteral("me@looped:22"));
    QCOMPARE(config.problems(),
             (QStringList{QStringLiteral("~/.ssh/config line 1: unterminated quote"),
                          QStringLiteral("Include nested more than 16 deep: not followed")}));
}

void SshConfigTest::missingConfig()
{
    SshHome home;
    const SshConfig config = SshConfig::load(home.path(), localUser);
    QVERIFY(!config.exists());
    QVERIFY(config.hosts().isEmpty());
    QVERIFY(config.problems().isEmpty());
}

void SshConfigTest::knownHostsNames()
{
    SshHome home;
    const QString ed = home.generateKey(QStringLiteral("k_ed"), QStringLiteral("ed25519"));
    const QString ec = home.generateKey(QStringLiteral("k_ec"), QStringLiteral("ecdsa"));
    const QString rsa = home.generateKey(QStringLiteral("k_rsa"), QStringLiteral("rsa"));
    const QString other = home.generateKey(QStringLiteral("k_other"), QStringLiteral("ed25519"));
    const QString revoked = home.generateKey(QStringLiteral("k_revoked"), QStringLiteral("ed25519"));
    const auto strip = [](const QString& line) { return line.section(QLatin1Char(' '), 0, 1); };
    home.write(QStringLiteral(".ssh/known_hosts"),
               QStringLiteral("# comment\n"
                              "web.example.com,10.0.0.5 %1\n"
                              "[web.example.com]:2222 %2\n"
                              "*.corp,!secret.corp %3\n"
                              "hashed.example.com %4\n"
                              "[hashed.example.com]:2200 %2\n"
                              "revoked.example.com %5\n"
                              "@revoked * %5\n"
                              "@cert-authority * %1\n"
                              "mislabelled.example.com ssh-rsa %6\n")
                   .arg(strip(ed), strip(ec), strip(rsa), strip(other), strip(revoked),
                        ed.section(QLatin1Char(' '), 1, 1)));
    home.hashKnownHosts(); // ssh-keygen hashes every plain name, leaving the patterns
    const QByteArray hashed = [&] {
        QFile file(home.filePath(QStringLiteral(".ssh/known_hosts")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!hashed.contains("hashed.example.com"));
    QVERIFY(hashed.contains("|1|"));

    const KnownHostsFile file = KnownHostsFile::read(home.filePath(QStringLiteral(".ssh/known_hosts")));
    const struct
    {
        const char* host;
        int port;
        QList<QString> keys; // public lines
    } cases[] = {
        {"web.example.com", 22, {ed}},
        {"WEB.Example.com", 22, {ed}},
        {"10.0.0.5", 22, {ed}},
        {"web.example.com", 2222, {ec}},
        {"web.example.com", 2200, {}},
        {"build.corp", 22, {rsa}},
        {"secret.corp", 22, {}},
        {"build.corp", 2222, {}}, // a pattern names port 22 only
        {"hashed.example.com", 22, {other}},
        {"hashed.example.com", 2200, {ec}},
        {"revoked.example.com", 22, {}},
        {"mislabelled.example.com", 22, {}},
        {"unknown.example.com", 22, {}},
    };
    for (const auto& c : cases) {
        QStringList found;
        for (const KnownHostKey& key : file.keysFor(QLatin1String(c.host), c.port))
            found << key.algorithm + QLatin1Char(' ') + QString::fromLatin1(key.blob.toBase64());
        QStringList expected;
        for (const QString& line : c.keys)
            expected << line.section(QLatin1Char(' '), 0, 1);
        QVERIFY2(found == expected, qPrintable(QStringLiteral("%1:%2 gave %3")
                                                   .arg(QLatin1String(c.host))
                                                   .arg(c.port)
                                                   .arg(found.join(QLatin1Char(',')))));
    }
}

void SshConfigTest::knownHostsPreferTheKeyTheClientAsksFor()
{
    SshHome home;
    const QString ed = home.generateKey(QStringLiteral("k_ed"), QStringLiteral("ed25519"));
    const QString ec = home.generateKey(QStringLiteral("k_ec"), QStringLiteral("ecdsa"));
    const QString rsa = home.generateKey(QStringLiteral("k_rsa"), QStringLiteral("rsa"));
    const auto line = [](const QString& name, const QString& key) {
        return name + QLatin1Char(' ') + key + QLatin1Char('\n');
    };
    const KnownHostsFile file =
        KnownHostsFile::parse((line(QStringLiteral("all"), ec) + line(QStringLiteral("all"), rsa) +
                               line(QStringLiteral("all"), ed) + line(QStringLiteral("no-ed"), ec) +
                               line(QStringLiteral("no-ed"), rsa) + line(QStringLiteral("ec"), ec))
                                  .toUtf8());
    const struct
    {
        const char* host;
        QString key;
    } cases[] = {{"all", ed}, {"no-ed", rsa}, {"ec", ec}};
    for (const auto& c : cases) {
        const auto chosen = file.preferredKeyFor(QLatin1String(c.host), 22);
        QVERIFY2(chosen, c.host);
        QCOMPARE(chosen->blob, publicBlob(c.key));
        QCOMPARE(chosen->algorithm, c.key.section(QLatin1Char(' '), 0, 0));
    }
    QVERIFY(!file.preferredKeyFor(QStringLiteral("none"), 22));
}

QTEST_GUILESS_MAIN(SshConfigTest)
#include "tst_ssh_config.moc"
