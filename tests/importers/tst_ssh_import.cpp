// The import into a real vault (temporary documents, the real vault service): host records as the
// editor writes them, one key record per key file, passphrases asked and skipped, jump chains, hosts
// already in the vault, trusted host keys from a hashed known_hosts; then the same through the import
// sheet's controller and the Hosts screen's menu entry.

#include "SshHome.h"
#include "app/ScreensFixture.h"
#include "hosts/HostsPage.h"
#include "importers/ImportSshConfigSheet.h"
#include "importers/SshImport.h"
#include "support/JsonCompare.h"

#include <QTest>
#include <memory>

using ImportTest::SshHome;
using TestSupport::awaitTask;

namespace {

constexpr qint64 now = TestSupport::ScreensFixture::now;

VaultService& vault()
{
    return VaultService::instance();
}

Json hostNamed(const QString& name)
{
    for (const Json& host : vault().getHosts()) {
        if (JsonUtil::textOf(host, "name") == name)
            return host;
    }
    return Json();
}

QString id(qint64 offset)
{
    return QString::number(now + offset);
}

const QString config = QStringLiteral(R"(Host web
  HostName web.example.com
  ForwardAgent yes
  LocalForward 8080 db.internal:5432
  DynamicForward 1080
Host db
  HostName db.example.com
  Port 2200
Host locked
  HostName locked.example.com
  IdentityFile ~/.ssh/id_locked
Host skipped
  HostName skipped.example.com
  IdentityFile ~/.ssh/id_skipped
Host bastion
  HostName bastion.example.com
  User jump
Host inner
  HostName 10.1.0.7
  ProxyJump admin@gw.example.com:2222,bastion
Host via-vault
  HostName 10.1.0.8
  ProxyJump Office
Host old
  HostName OLD.example.com
  User root
Match user nobody
  Port 1
Host web db bastion gw.example.com inner via-vault
  IdentityFile ~/.ssh/id_shared
  IdentityFile ~/.ssh/id_missing
Host *
  User deploy
)");

// Answers passphrase questions from a list (none: skip) and records what was asked.
struct ScriptedPassphrases
{
    QList<std::optional<QString>> answers;
    QStringList asked; // "file|problem"

    SshImport::PassphrasePrompt prompt()
    {
        return [this](QString path, QString problem) -> QCoro::Task<std::optional<QString>> {
            asked << QFileInfo(path).fileName() + QLatin1Char('|') + problem;
            co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        };
    }
};

} // namespace

class SshImportTest : public QObject
{
    Q_OBJECT

    TestSupport::ScreensFixture m_fixture;
    std::unique_ptr<SshHome> m_home;
    QString m_shared, m_ed, m_ec, m_rsa;

    void makeHome()
    {
        m_home = std::make_unique<SshHome>();
        m_shared = m_home->generateKey(QStringLiteral("id_shared"), QStringLiteral("ed25519"));
        m_home->generateKey(QStringLiteral("id_locked"), QStringLiteral("ed25519"), QStringLiteral("secret"));
        m_home->generateKey(QStringLiteral("id_skipped"), QStringLiteral("ecdsa"), QStringLiteral("other"));
        m_ed = m_home->generateKey(QStringLiteral("host_ed"), QStringLiteral("ed25519"));
        m_ec = m_home->generateKey(QStringLiteral("host_ec"), QStringLiteral("ecdsa"));
        m_rsa = m_home->generateKey(QStringLiteral("host_rsa"), QStringLiteral("rsa"));
        m_home->write(QStringLiteral(".ssh/config"), config);
    }

    static QString keyPart(const QString& publicLine) { return publicLine.section(QLatin1Char(' '), 0, 1); }

    SshImport::Options options(ScriptedPassphrases& passphrases) const
    {
        SshImport::Options options;
        options.knownHostsFile = m_home->filePath(QStringLiteral(".ssh/known_hosts"));
        options.askPassphrase = passphrases.prompt();
        return options;
    }

    SshConfig loadConfig() const { return SshConfig::load(m_home->path(), QStringLiteral("me")); }

private Q_SLOTS:
    void init()
    {
        m_fixture.init();
        makeHome();
    }
    void cleanup()
    {
        m_fixture.cleanup();
        m_home.reset();
    }

    void importsHostsKeysJumpsAndHostKeys()
    {
        awaitTask(vault().addHost(Json{{"id", "100"},
                                       {"name", "Office"},
                                       {"hostname", "office.example.com"},
                                       {"port", 22},
                                       {"username", "me"},
                                       {"authMethod", "password"}}));
        awaitTask(vault().addHost(Json{{"id", "101"},
                                       {"name", "Old one"},
                                       {"hostname", "old.example.com"},
                                       {"port", 22},
                                       {"username", "root"},
                                       {"authMethod", "password"}}));
        const Json lockedTrust{
            {"algorithm", "ssh-ed25519"}, {"key", "AAAA"}, {"fingerprint", "SHA256:x"}, {"addedAt", 1}};
        awaitTask(vault().addKnownHost(QStringLiteral("locked.example.com:22"), lockedTrust));
        m_home->write(QStringLiteral(".ssh/known_hosts"),
                      QStringLiteral("web.example.com %1\n[db.example.com]:2200 %2\nbastion.example.com %3\n"
                                     "bastion.example.com %1\n[gw.example.com]:2222 %2\nold.example.com %1\n"
                                     "locked.example.com %1\n")
                          .arg(keyPart(m_ed), keyPart(m_ec), keyPart(m_rsa)));
        m_home->hashKnownHosts();

        ScriptedPassphrases passphrases;
        passphrases.answers = {QStringLiteral("wrong"), QStringLiteral("secret"), std::nullopt};
        const QStringList chosen{"web", "db", "locked", "skipped", "inner", "via-vault", "old"};
        const SshImportReport report = awaitTask(SshImport::run(loadConfig(), chosen, options(passphrases)));

        // Two entries listed as skipped (the Match block, "*") and "old", which the vault has.
        QCOMPARE(report.summary(), QStringLiteral("Imported 8 hosts and 2 keys; skipped 3"));
        QCOMPARE(passphrases.asked,
                 (QStringList{"id_locked|", "id_locked|Invalid passphrase", "id_skipped|"}));
        QCOMPARE(report.hostKeysTrusted, 5);
        QCOMPARE(
            report.notes,
            (QStringList{"Key file ~/.ssh/id_skipped skipped: its hosts use a password",
                         "old: already in the vault",
                         "locked.example.com:22: the vault trusts another host key than known_hosts lists; "
                         "it is kept"}));

        // One key record per file, whatever the number of hosts naming it.
        const Json& keys = vault().getSshKeys();
        QCOMPARE(int(keys.size()), 2);
        QCOMPARE(JsonUtil::textOf(keys[0], "title"), QStringLiteral("id_shared"));
        QCOMPARE(JsonUtil::textOf(keys[0], "keyType"), QStringLiteral("Ed25519"));
        QVERIFY(!keys[0].contains("passphrase"));
        QCOMPARE(JsonUtil::textOf(keys[1], "title"), QStringLiteral("id_locked"));
        QCOMPARE(JsonUtil::textOf(keys[1], "passphrase"), QStringLiteral("secret"));
        QVERIFY(JsonUtil::textOf(keys[1], "privateKey").startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));

        Json web{{"id", id(0).toStdString()},
                 {"name", "web"},
                 {"hostname", "web.example.com"},
                 {"port", 22},
                 {"username", "deploy"},
                 {"label", "All"},
                 {"authMethod", "ssh_key"},
                 {"createdAt", now},
                 {"updatedAt", now},
                 {"sshKeyId", id(0).toStdString()},
                 {"agentForwarding", true}};
        web["portForwards"] =
            Json::array({Json{{"type", "local"},
                              {"bindAddress", "127.0.0.1"},
                              {"bindPort", 8080},
                              {"targetHost", "db.internal"},
                              {"targetPort", 5432}},
                         Json{{"type", "dynamic"}, {"bindAddress", "127.0.0.1"}, {"bindPort", 1080}}});
        QCOMPARE_JSON(hostNamed("web"), web);

        const struct
        {
            const char* name;
            const char* address; // user@hostname:port
            const char* method;
            QString keyId;
            QString jumpHostId;
        } hosts[] = {
            {"db", "deploy@db.example.com:2200", "ssh_key", id(0), {}},
            {"locked", "deploy@locked.example.com:22", "ssh_key_passphrase", id(1), {}},
            {"skipped", "deploy@skipped.example.com:22", "password", {}, {}},
            // The chain: inner through bastion, bastion through the host the user@host:port hop made.
            {"admin@gw.example.com:2222", "admin@gw.example.com:2222", "ssh_key", id(0), {}},
            {"bastion", "jump@bastion.example.com:22", "ssh_key", id(0), id(4)},
            {"inner", "deploy@10.1.0.7:22", "ssh_key", id(0), id(5)},
            {"via-vault", "deploy@10.1.0.8:22", "ssh_key", id(0), QStringLiteral("100")},
        };
        for (const auto& expected : hosts) {
            const Json host = hostNamed(QLatin1String(expected.name));
            QVERIFY2(host.is_object(), expected.name);
            QCOMPARE(QStringLiteral("%1@%2:%3")
                         .arg(JsonUtil::textOf(host, "username"), JsonUtil::textOf(host, "hostname"))
                         .arg(host.value("port", 0)),
                     QLatin1String(expected.address));
            QCOMPARE(JsonUtil::textOf(host, "authMethod"), QLatin1String(expected.method));
            QCOMPARE(JsonUtil::textOf(host, "sshKeyId"), expected.keyId);
            QCOMPARE(JsonUtil::textOf(host, "jumpHostId"), expected.jumpHostId);
            QVERIFY(!host.contains("password"));
        }
        QCOMPARE(int(vault().getHosts().size()), 10);

        // The key known_hosts lists for each host, the preferred type where it lists several; the key
        // the vault trusted before stays.
        const auto trusted = [](const char* hostId) {
            const auto entry = vault().getKnownHost(QLatin1String(hostId));
            return entry ? JsonUtil::textOf(*entry, "algorithm") + QLatin1Char(' ') +
                               JsonUtil::textOf(*entry, "key")
                         : QString();
        };
        QCOMPARE(trusted("web.example.com:22"), keyPart(m_ed));
        QCOMPARE(trusted("db.example.com:2200"), keyPart(m_ec));
        QCOMPARE(trusted("bastion.example.com:22"), keyPart(m_ed));
        QCOMPARE(trusted("gw.example.com:2222"), keyPart(m_ec));
        QCOMPARE(trusted("old.example.com:22"), keyPart(m_ed));
        QCOMPARE_JSON(*vault().getKnownHost(QStringLiteral("locked.example.com:22")), lockedTrust);
        QVERIFY(trusted("10.1.0.7:22").isEmpty());
        const auto web22 = vault().getKnownHost(QStringLiteral("web.example.com:22"));
        QCOMPARE(web22->value("fingerprint", std::string()).substr(0, 7), std::string("SHA256:"));
        QCOMPARE(web22->value("addedAt", 0LL), now);
    }

    void importingAgainAddsOnlyWhatIsNew()
    {
        ScriptedPassphrases passphrases;
        passphrases.answers = {QStringLiteral("secret"), std::nullopt};
        const QStringList all{"web", "db", "locked", "skipped", "bastion", "inner", "via-vault", "old"};
        const SshImportReport first = awaitTask(SshImport::run(loadConfig(), all, options(passphrases)));
        // No vault host is named Office here: the hop becomes a host of its own.
        QCOMPARE(first.summary(), QStringLiteral("Imported 10 hosts and 2 keys; skipped 2"));
        // bastion, imported on its own before inner, connects directly; inner's chain cannot change that.
        QVERIFY(first.notes.contains(
            QStringLiteral("inner: bastion keeps its own way in, not through admin@gw.example.com:2222")));
        QCOMPARE(JsonUtil::textOf(hostNamed("inner"), "jumpHostId"),
                 JsonUtil::textOf(hostNamed("bastion"), "id"));

        // A new entry naming a key file already stored: the key record is reused, even from a copy of the
        // file; the rest is there already (the passphrase of the stored key is not asked again).
        QVERIFY(QFile::copy(m_home->filePath(QStringLiteral(".ssh/id_shared")),
                            m_home->filePath(QStringLiteral(".ssh/id_copy"))));
        m_home->write(QStringLiteral(".ssh/config"),
                      config + QStringLiteral("Host extra\n  HostName extra.example.com\n"
                                              "  IdentityFile ~/.ssh/id_copy\n"));
        passphrases.asked.clear();
        passphrases.answers = {std::nullopt};
        const SshImportReport second =
            awaitTask(SshImport::run(loadConfig(), all + QStringList{"extra"}, options(passphrases)));
        QCOMPARE(second.summary(), QStringLiteral("Imported 1 host and 0 keys; skipped 10"));
        QCOMPARE(passphrases.asked, QStringList{});
        QCOMPARE(JsonUtil::textOf(hostNamed("extra"), "sshKeyId"), id(0));
        QCOMPARE(int(vault().getSshKeys().size()), 2);
    }

    void jumpLoopAndDuplicateEntries()
    {
        // c is b under another name: one host.
        m_home->write(QStringLiteral(".ssh/config"),
                      QStringLiteral("Host a\n  ProxyJump b\nHost b\n  ProxyJump a\nHost c\n  HostName b\n"));
        ScriptedPassphrases passphrases;
        const SshImportReport report = awaitTask(
            SshImport::run(loadConfig(), {QStringLiteral("a"), QStringLiteral("c")}, options(passphrases)));
        QCOMPARE(report.summary(), QStringLiteral("Imported 2 hosts and 0 keys; skipped 1"));
        QVERIFY(report.notes.contains(QStringLiteral("c: the same host as one imported before it")));
        QCOMPARE(JsonUtil::textOf(hostNamed("a"), "jumpHostId"), JsonUtil::textOf(hostNamed("b"), "id"));
        QVERIFY(!hostNamed("b").contains("jumpHostId"));
        QVERIFY(report.notes.contains(
            QStringLiteral("a: its ProxyJump comes back to itself, so it is imported without a jump host")));
    }

    void sheetListsAsksAndReports()
    {
        const QVariantMap args{{QStringLiteral("home"), m_home->path()}};
        auto opened = Sheets::instance().open(ImportSshConfigSheet::pageUrl(), args);
        ImportSshConfigSheet sheet;
        sheet.initState();
        QVERIFY(sheet.configFound());
        QCOMPARE(sheet.configPath(), QStringLiteral("~/.ssh/config"));
        QStringList entries;
        for (const QVariant& entry : sheet.entries()) {
            const QVariantMap map = entry.toMap();
            QVERIFY(map.value(QStringLiteral("checked")).toBool());
            entries << map.value(QStringLiteral("alias")).toString() + QLatin1Char(' ') +
                           map.value(QStringLiteral("address")).toString() + QStringLiteral(" [") +
                           map.value(QStringLiteral("details")).toString() + QLatin1Char(']');
        }
        QCOMPARE(entries.mid(0, 6),
                 (QStringList{
                     "web deploy@web.example.com:22 [id_shared · id_missing · agent forwarding · 2 forwards]",
                     "db deploy@db.example.com:2200 [id_shared · id_missing]",
                     "locked deploy@locked.example.com:22 [id_locked]",
                     "skipped deploy@skipped.example.com:22 [id_skipped]",
                     "bastion jump@bastion.example.com:22 [id_shared · id_missing]",
                     "inner deploy@10.1.0.7:22 [id_shared · id_missing · via admin@gw.example.com:2222, "
                     "bastion]"}));
        // gw.example.com is a name of its own on the line that gives several hosts their key.
        QCOMPARE(entries.size(), 9);
        QVERIFY(entries.constLast().startsWith(QStringLiteral("gw.example.com deploy@gw.example.com:22 ")));
        QCOMPARE(sheet.skippedList().size(), 2);
        QCOMPARE(sheet.checkedCount(), 9);

        // Only "locked": its key asks, a wrong passphrase asks again with the reason, Skip leaves a password.
        for (int i = 0; i < 9; ++i)
            sheet.setChecked(i, i == 2);
        QCOMPARE(sheet.checkedCount(), 1);
        auto importing = sheet._import();
        QTRY_VERIFY(Dialogs::instance().confirmOpen());
        const ConfirmOptions& question = Dialogs::instance().confirmOptions();
        QCOMPARE(question.title, QStringLiteral("Key Passphrase"));
        QCOMPARE(question.lines.size(), 1);
        QVERIFY(
            question.lines.constFirst().text.startsWith(QStringLiteral("~/.ssh/id_locked is encrypted.")));
        QCOMPARE(Dialogs::instance().cancelText(), QStringLiteral("Skip"));
        QVERIFY(!Dialogs::instance().confirmInputEcho());
        Dialogs::instance().setInputText(QStringLiteral("nope"));
        Dialogs::instance().answer(true);
        QTRY_VERIFY(Dialogs::instance().confirmOpen() &&
                    Dialogs::instance().confirmOptions().lines.size() == 2);
        QCOMPARE(Dialogs::instance().confirmOptions().lines.at(1).text, SshImport::wrongPassphrase);
        Dialogs::instance().answer(false);
        awaitTask(std::move(importing));

        QCOMPARE(Notices::instance().last().text, QStringLiteral("Imported 1 host and 0 keys; skipped 2"));
        // The sheet stays open with the note until the user closes it.
        QVERIFY(sheet.finished());
        QVERIFY(sheet.isShown());
        QCOMPARE(sheet.notes(), QStringList{"Key file ~/.ssh/id_locked skipped: its hosts use a password"});
        QCOMPARE(JsonUtil::textOf(hostNamed("locked"), "authMethod"), QStringLiteral("password"));
        Sheets::instance().close(true);
        QCOMPARE(awaitTask(std::move(opened)), QVariant(true));
    }

    void sheetWithoutConfigOffersNothing()
    {
        SshHome empty;
        auto opened = Sheets::instance().open(ImportSshConfigSheet::pageUrl(),
                                              {{QStringLiteral("home"), empty.path()}});
        ImportSshConfigSheet sheet;
        sheet.initState();
        QVERIFY(!sheet.configFound());
        QVERIFY(sheet.entries().isEmpty());
        awaitTask(sheet._import()); // nothing ticked: nothing happens
        QVERIFY(!sheet.finished());
        QVERIFY(sheet.isShown());
        QVERIFY(Notices::instance().last().text.isEmpty());
        Sheets::instance().close();
        awaitTask(std::move(opened));
    }

    void hostsMenuEntryImportsFromHomeAndReloads()
    {
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", m_home->path().toLocal8Bit());
        m_home->write(QStringLiteral(".ssh/config"),
                      QStringLiteral("Host solo\n  HostName solo.example.com\n"));
        HostsPage page;
        page.initState();
        auto importing = page._importSshConfig();
        QCOMPARE(Sheets::instance().topPage(), ImportSshConfigSheet::pageUrl());
        ImportSshConfigSheet sheet;
        sheet.initState();
        qputenv("HOME", savedHome);
        QCOMPARE(sheet.home(), m_home->path());
        awaitTask(sheet._import());
        // Nothing to note: the sheet closes and the list shows the new host.
        awaitTask(std::move(importing));
        QCOMPARE(Sheets::instance().count(), 0);
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Imported 1 host and 0 keys; skipped 0"));
        QCOMPARE(page.filteredHostList().size(), 1);
        QCOMPARE(page.filteredHostList().constFirst().toMap().value(QStringLiteral("address")).toString(),
                 QStringLiteral("%1@solo.example.com").arg(qEnvironmentVariable("USER")));
    }
};

QTEST_MAIN(SshImportTest)
#include "tst_ssh_import.moc"
