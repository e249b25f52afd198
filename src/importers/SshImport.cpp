/*
 * Imports chosen SSH config host entries into the vault as host records, each with its key record,
 * ProxyJump chain and forwards, and can then trust host keys from a known_hosts file.
 * SshImport::run builds one Importer, whose constructor indexes the vault's hosts by address.
 * Importer::run sends each alias through resolveAlias to ensureHost, which resolves the jump chain
 * (resolveChain and resolveHop, which can recurse into resolveAlias) and the key file (keyFor)
 * before storing the record. The maps shared by these steps keep any alias, address or key file
 * from being stored twice, and m_resolving catches ProxyJump loops. Host keys are trusted last,
 * from the m_targets collected on the way.
 */
#include "SshImport.h"

#include "KnownHostsFile.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "editors/KeyImport.h"
#include "services/VaultService.h"
#include "terminal/HostKeyCheck.h"
#include "terminal/SshKeyParser.h"
#include "terminal/VaultSshStores.h"

#include <QFileInfo>
#include <QMap>
#include <nlohmann/json.hpp>

namespace {

using JsonUtil::textOf;
using JsonUtil::toStd;

// Hosts count as the same when hostname (in any case), port and user are.
QString addressKey(const QString& hostname, qint64 port, const QString& user)
{
    // The newline separates the parts, so "a", 22, "b" gives "a\n22\nb". Only the hostname is
    // lowercased: "Web" and "web" with port 22 and user "root" match, while user "Root" makes
    // another host.
    return hostname.toLower() + QLatin1Char('\n') + QString::number(port) + QLatin1Char('\n') + user;
}

bool asksForPassphrase(const QString& message)
{
    // Only these two exact parser messages lead to a passphrase prompt; any other parse error
    // fails the key outright.
    return message == QLatin1String("Private key is encrypted") ||
           message == QLatin1String("passphrase is required for encrypted key");
}

Json portForwards(const QList<SshPortForward>& rules)
{
    Json list = Json::array();
    for (const SshPortForward& rule : rules) {
        Json entry = Json::object();
        entry["type"] = toStd(rule.type);
        entry["bindAddress"] = toStd(rule.bindAddress);
        entry["bindPort"] = rule.bindPort;
        // A dynamic forward has no target, so only the other types get targetHost and targetPort.
        if (rule.type != QLatin1String("dynamic")) {
            entry["targetHost"] = toStd(rule.targetHost);
            entry["targetPort"] = rule.targetPort;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// One import run: what it has stored so far, so that nothing is stored twice.
class Importer
{
public:
    Importer(SshConfig config, SshImport::Options options)
        : m_config(std::move(config)), m_options(std::move(options))
    {
        // Vault hosts without an integer port are not indexed, so they never count as already in
        // the vault.
        for (const Json& host : vault().getHosts()) {
            if (host.is_object() && host.contains("port") && host["port"].is_number_integer())
                m_hostIds.insert(addressKey(textOf(host, "hostname"), host["port"].get<qint64>(),
                                            textOf(host, "username")),
                                 textOf(host, "id"));
        }
    }

    QCoro::Task<SshImportReport> run(QStringList aliases)
    {
        // The count starts from the entries the config itself set aside; chosen aliases that are
        // no Host entry are passed over without being counted.
        m_report.skipped = int(m_config.skipped().size());
        for (const QString& alias : aliases) {
            if (!m_config.isHostEntry(alias))
                continue;
            // Read before the await: an alias already handled earlier in this run, as a jump hop
            // or a repeated alias, is neither counted nor noted again.
            const bool known = m_resolved.contains(alias);
            const Resolved host = co_await resolveAlias(alias, std::nullopt);
            // existed means the address matched. m_created tells apart a match with a host stored
            // earlier in this run, such as two Host entries with the same hostname, port and user,
            // from one that was in the vault before.
            if (!known && host.existed) {
                ++m_report.skipped;
                m_report.notes
                    << (m_created.contains(host.id)
                            ? QStringLiteral("%1: the same host as one imported before it").arg(alias)
                            : QStringLiteral("%1: already in the vault").arg(alias));
            }
        }
        // Runs after every alias, so m_targets holds all hosts, jump hops included.
        if (!m_options.knownHostsFile.isEmpty())
            co_await trustHostKeys();
        co_return m_report;
    }

private:
    // existed is true when the address matched a known record instead of a new one being stored.
    struct Resolved
    {
        QString id; // empty: none
        bool existed = false;
    };
    struct KeyUse
    {
        QString id; // empty: no key
        bool passphrase = false;
    };

    static VaultService& vault() { return VaultService::instance(); }

    // Results are kept per alias. A jumpId passed in, which is the previous hop when the alias is
    // reached as a hop, replaces the entry's own ProxyJump.
    QCoro::Task<Resolved> resolveAlias(QString alias, std::optional<QString> jumpId)
    {
        if (const auto it = m_resolved.constFind(alias); it != m_resolved.constEnd())
            co_return *it;
        // Example: A has ProxyJump B and B has ProxyJump A. Resolving A resolves B, whose chain
        // reaches A again while A is still in progress. The empty result makes resolveChain drop
        // B's chain, so B is stored without a jump and A then goes through B.
        if (m_resolving.contains(alias)) {
            m_report.notes << QStringLiteral("%1: its ProxyJump comes back to itself, so it is imported "
                                             "without a jump host")
                                  .arg(alias);
            co_return Resolved{};
        }
        m_resolving << alias;
        const Resolved host = co_await ensureHost(m_config.evaluate(alias), alias, std::move(jumpId));
        m_resolving.removeOne(alias);
        // Stored only after ensureHost returns, so a loop reaching the alias in the meantime takes
        // the branch above.
        m_resolved.insert(alias, host);
        co_return host;
    }

    // One ProxyJump hop; `previous` is the hop before it in the same list, which it is reached through.
    QCoro::Task<QString> resolveHop(SshJumpHop hop, std::optional<QString> previous)
    {
        // A bare name is first tried as a Host entry, then as the name of a vault host, where the
        // first match wins.
        if (hop.isBareName()) {
            if (m_config.isHostEntry(hop.host))
                co_return (co_await resolveAlias(hop.host, previous)).id;
            for (const Json& host : vault().getHosts()) {
                if (host.is_object() && textOf(host, "name") == hop.host)
                    co_return textOf(host, "id");
            }
        }
        // Other hops are kept under their full text, e.g. "admin@bastion:2222", so the same hop
        // text reuses one record.
        if (const auto it = m_resolved.constFind(hop.text); it != m_resolved.constEnd())
            co_return it->id;
        // The config's settings for the hop's host come first, and the hop's own user and port
        // take precedence over them.
        SshConfigHost entry = m_config.evaluate(hop.host);
        if (!hop.user.isEmpty())
            entry.user = hop.user;
        if (hop.port)
            entry.port = *hop.port;
        const QString name = hop.isBareName() ? hop.host : hop.text;
        const Resolved host = co_await ensureHost(std::move(entry), name, std::move(previous));
        m_resolved.insert(hop.text, host);
        co_return host.id;
    }

    // Each hop is reached through the one before. The last hop's id is returned and becomes the
    // owner's jumpHostId. With ProxyJump a,b, a is resolved on its own, b is stored with
    // jumpHostId a, and the owner gets b. An empty list gives an empty id.
    QCoro::Task<QString> resolveChain(QList<SshJumpHop> hops, QString owner)
    {
        std::optional<QString> previous;
        QString previousText;
        for (const SshJumpHop& hop : hops) {
            const QString id = co_await resolveHop(hop, previous);
            // One failed hop abandons the whole chain, and the owner is stored with no jump host.
            if (id.isEmpty()) {
                m_report.notes << QStringLiteral("%1: jump host %2 could not be imported, so it connects "
                                                 "directly")
                                      .arg(owner, hop.text);
                co_return QString();
            }
            // A host has one way in: a hop that was imported (or stored) before with another one keeps it.
            const std::optional<Json> record = VaultSshStores::hostRecord(id);
            // A hop that existed already, or that was resolved earlier through another hop, is not
            // re-linked; it is only noted.
            if (previous && record && textOf(*record, "jumpHostId") != *previous)
                m_report.notes << QStringLiteral("%1: %2 keeps its own way in, not through %3")
                                      .arg(owner, hop.text, previousText);
            previous = id;
            previousText = hop.text;
        }
        co_return previous.value_or(QString());
    }

    QCoro::Task<Resolved> ensureHost(SshConfigHost entry, QString name, std::optional<QString> jumpOverride)
    {
        const QString address = addressKey(entry.hostname, entry.port, entry.user);
        // A known address stores nothing and leaves the existing record's jump and key untouched.
        if (const auto it = m_hostIds.constFind(address); it != m_hostIds.constEnd()) {
            m_targets << entry; // its host key may still be missing
            co_return Resolved{*it, true};
        }
        for (const QString& note : std::as_const(entry.notes))
            m_report.notes << name + QStringLiteral(": ") + note;

        QString jumpId;
        // The chain is resolved before the record is written, so every jump host's id already
        // exists when jumpHostId is set.
        if (jumpOverride)
            jumpId = *jumpOverride;
        else if (!entry.proxyJump.isEmpty())
            jumpId = co_await resolveChain(entry.proxyJump, name);

        KeyUse key;
        // Identity files are tried in order, and the first that yields a key record ends the loop.
        // If none does, key.id stays empty.
        for (const QString& path : std::as_const(entry.identityFiles)) {
            key = co_await keyFor(path);
            if (!key.id.isEmpty())
                break;
        }

        auto& store = vault();
        const qint64 now = Clock::nowMs();
        Json host = Json::object();
        const QString id = store.newRecordId(VaultService::RecordKind::Host);
        host["id"] = toStd(id);
        host["name"] = toStd(name);
        host["hostname"] = toStd(entry.hostname);
        host["port"] = entry.port;
        host["username"] = toStd(entry.user);
        host["label"] = "All";
        // With no key the host uses "password". A key stored with a passphrase gives
        // "ssh_key_passphrase", otherwise "ssh_key".
        host["authMethod"] = key.id.isEmpty() ? "password"
                             : key.passphrase ? "ssh_key_passphrase"
                                              : "ssh_key";
        host["createdAt"] = now;
        host["updatedAt"] = now;
        if (!key.id.isEmpty())
            host["sshKeyId"] = toStd(key.id);
        if (entry.forwardAgent)
            host["agentForwarding"] = true;
        if (!jumpId.isEmpty())
            host["jumpHostId"] = toStd(jumpId);
        if (!entry.forwards.isEmpty())
            host["portForwards"] = portForwards(entry.forwards);
        // If the vault fails here the error leaves the import, and the counts and maps below are
        // not updated for this host.
        co_await store.addHost(std::move(host));
        ++m_report.hostsAdded;
        // Registering the address makes a later entry with the same hostname, port and user
        // resolve to this record with existed set.
        m_hostIds.insert(address, id);
        m_created << id;
        m_targets << entry;
        co_return Resolved{id, false};
    }

    // The key record for a key file: found in the vault, stored now, or none.
    QCoro::Task<KeyUse> keyFor(QString path)
    {
        if (const auto it = m_keys.constFind(path); it != m_keys.constEnd())
            co_return *it;
        KeyUse use;
        // The empty entry is recorded before any await, so a path that fails below returns this
        // empty result to every later lookup.
        m_keys.insert(path, use); // a file that fails is not tried again
        const QString shown = m_config.shortPath(path);
        if (!QFileInfo(path).isFile()) {
            m_report.notes << QStringLiteral("Key file %1 not found").arg(shown);
            co_return use;
        }
        QString text, failure;
        try {
            // Read errors are caught and turned into a note; the host is then stored with password
            // authentication.
            text = co_await KeyImport::readKeyFileInBackground(path);
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!failure.isEmpty()) {
            m_report.notes << QStringLiteral("Key file %1 not imported: %2").arg(shown, failure);
            co_return use;
        }
        const std::string trimmed = toStd(text.trimmed());
        for (const Json& record : vault().getSshKeys()) {
            // The comparison is with the trimmed text. A match reuses that record and its
            // passphrase flag, with no parse, no prompt and no change to keysAdded.
            if (record.is_object() && record.value("privateKey", Json()) == trimmed) {
                use = {textOf(record, "id"), !textOf(record, "passphrase").isEmpty()};
                m_keys.insert(path, use);
                co_return use;
            }
        }

        std::optional<QString> passphrase;
        // The first parse is tried without a passphrase. An encrypted key fails with one of the
        // asksForPassphrase messages, then the prompt gets an empty problem. A wrong answer fails
        // with wrongPassphrase and is asked again with that problem. This repeats until the parse
        // succeeds, another error ends it, or the prompt returns nothing.
        for (;;) {
            QString problem;
            try {
                co_await SshKeyParser::parseInBackground(text, passphrase);
            } catch (const AppError& error) {
                problem = error.message();
            }
            if (problem.isEmpty())
                break;
            const bool askAgain =
                passphrase ? problem == SshImport::wrongPassphrase : asksForPassphrase(problem);
            if (!askAgain) {
                m_report.notes << QStringLiteral("Key file %1 not imported: %2").arg(shown, problem);
                co_return use;
            }
            std::optional<QString> answer;
            // Without a prompt callback answer stays empty, so every encrypted key is skipped.
            if (m_options.askPassphrase)
                answer = co_await m_options.askPassphrase(path, passphrase ? problem : QString());
            if (!answer) {
                m_report.notes << QStringLiteral("Key file %1 skipped: its hosts use a password").arg(shown);
                co_return use;
            }
            passphrase = *answer;
        }

        const qint64 now = Clock::nowMs();
        Json key = Json::object();
        key["title"] = toStd(KeyImport::titleFromFileName(path));
        const QString type = KeyImport::detectKeyType(text);
        key["keyType"] = toStd(type.isEmpty() ? QStringLiteral("Unknown") : type);
        key["privateKey"] = trimmed;
        key["createdAt"] = now;
        key["updatedAt"] = now;
        // An empty answer that opened the key is stored as no passphrase.
        if (passphrase && !passphrase->isEmpty())
            key["passphrase"] = toStd(*passphrase);
        use.id = co_await vault().addSshKey(std::move(key));
        use.passphrase = passphrase && !passphrase->isEmpty();
        ++m_report.keysAdded;
        m_keys.insert(path, use);
        co_return use;
    }

    QCoro::Task<> trustHostKeys()
    {
        const KnownHostsFile file = KnownHostsFile::read(m_options.knownHostsFile);
        QStringList done;
        for (const SshConfigHost& target : std::as_const(m_targets)) {
            // Targets are deduplicated by hostname and port, so entries differing only in user
            // share one trusted key.
            const QString id = HostKeyCheck::hostId(target.hostname, target.port);
            if (done.contains(id))
                continue;
            done << id;
            // known_hosts is searched under HostKeyAlias when set, but the vault entry is still
            // keyed by the real hostname and port.
            const QString listedAs = target.hostKeyAlias.isEmpty() ? target.hostname : target.hostKeyAlias;
            const auto key = file.preferredKeyFor(listedAs, target.port);
            if (!key)
                continue;
            const PresentedHostKey listed = PresentedHostKey::fromBlob(key->algorithm, key->blob);
            // A key the vault already trusts is never replaced; a different listed key only adds a
            // note.
            if (const auto stored = vault().getKnownHost(id)) {
                if (HostKeyCheck::compare(stored, listed) == HostKeyCheck::Match::Changed)
                    m_report.notes << QStringLiteral("%1: the vault trusts another host key than known_hosts "
                                                     "lists; it is kept")
                                          .arg(id);
                continue;
            }
            co_await vault().addKnownHost(id, HostKeyCheck::entryFor(listed, Clock::nowMs()));
            ++m_report.hostKeysTrusted;
        }
    }

    SshConfig m_config;
    SshImport::Options m_options;
    SshImportReport m_report;
    QMap<QString, QString> m_hostIds;   // addressKey -> host id, the vault's and this run's
    QStringList m_created;              // the ids of the hosts this run added
    QMap<QString, Resolved> m_resolved; // Host entries and jump hops already handled
    // Aliases whose ensureHost has not returned yet, used to detect ProxyJump loops.
    QStringList m_resolving;
    QMap<QString, KeyUse> m_keys;   // key file -> its record
    QList<SshConfigHost> m_targets; // the hosts whose host keys are looked up
};

} // namespace

QString SshImportReport::summary() const
{
    const auto count = [](int n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    // The first arg fills %1 and %2 and the second fills %3: 1 host, 0 keys and 2 skipped give
    // "Imported 1 host and 0 keys; skipped 2".
    return QStringLiteral("Imported %1 and %2; skipped %3")
        .arg(count(hostsAdded, "host", "hosts"), count(keysAdded, "key", "keys"))
        .arg(skipped);
}

QCoro::Task<SshImportReport> SshImport::run(SshConfig config, QStringList aliases, Options options)
{
    // Each call starts from fresh maps built from the vault as it is now; the importer lives in
    // this coroutine's frame across its awaits.
    Importer importer(std::move(config), std::move(options));
    co_return co_await importer.run(std::move(aliases));
}
