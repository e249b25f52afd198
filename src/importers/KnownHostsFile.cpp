/*
 * Parses known_hosts text into host entries and a list of revoked key blobs, then answers which
 * keys a host has. read hands a file's bytes to parse, which keeps only well-formed plain or
 * hashed lines whose key blob names the same type as the line. keysFor builds the lookup name,
 * matches each entry by pattern or salted hash and drops revoked blobs. preferredKeyFor ranks
 * those keys by the client's own host key order.
 */
#include "KnownHostsFile.h"

#include "HostPattern.h"
#include "terminal/OpenSshKeyFormat.h"
#include "terminal/SshClient.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <algorithm>

namespace {

// The key types in the order the SSH client asks for host keys (the RSA signature names are one key type).
QStringList preferredTypes()
{
    QStringList types;
    // Each rsa-sha2-* name maps to ssh-rsa and repeats are dropped, so ssh-rsa appears once, at
    // the rank of its first signature name.
    for (QString name : QString::fromLatin1(SshAlgorithms::hostKeys).split(QLatin1Char(','))) {
        if (name.startsWith(QLatin1String("rsa-sha2-")))
            name = QStringLiteral("ssh-rsa");
        if (!types.contains(name))
            types << name;
    }
    return types;
}

std::optional<QByteArray> decodeBase64(const QByteArray& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Invalid Base64 and an empty result both yield no value, so the line is skipped instead of
    // stored with an empty blob.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

KnownHostsFile KnownHostsFile::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

KnownHostsFile KnownHostsFile::parse(const QByteArray& text)
{
    KnownHostsFile file;
    for (const QByteArray& raw : text.split('\n')) {
        // simplified collapses runs of blanks, so the fields are names, type, key and any comment;
        // a blank line becomes one empty field and is skipped.
        QList<QByteArray> fields = raw.simplified().split(' ');
        if (fields.constFirst().isEmpty() || fields.constFirst().startsWith('#'))
            continue;
        QByteArray marker;
        if (fields.constFirst().startsWith('@'))
            marker = fields.takeFirst();
        // Fewer than three fields after the marker cannot hold names, type and key.
        if (fields.size() < 3 || marker == "@cert-authority")
            continue;
        const auto blob = decodeBase64(fields.at(2));
        if (!blob)
            continue;
        // The type the key itself names: the session compares that, not the text before it.
        SshWireReader reader(*blob);
        QByteArray type;
        if (!reader.string(type) || type != fields.at(1))
            continue;
        // A revoked blob is kept without its host names, so keysFor withholds that key for every
        // host.
        if (marker == "@revoked") {
            file.m_revoked << *blob;
            continue;
        }
        if (!marker.isEmpty())
            continue;
        Entry entry;
        entry.key = {QString::fromLatin1(type), *blob};
        const QByteArray& names = fields.constFirst();
        if (names.startsWith("|1|")) {
            // "|1|salt|hash" splits into an empty part, "1", salt and hash, hence the check for
            // four parts.
            const QList<QByteArray> parts = names.split('|');
            const auto salt = parts.size() == 4 ? decodeBase64(parts.at(2)) : std::nullopt;
            const auto hash = parts.size() == 4 ? decodeBase64(parts.at(3)) : std::nullopt;
            if (!salt || !hash)
                continue;
            entry.salt = *salt;
            entry.hash = *hash;
        } else {
            entry.patterns = QString::fromUtf8(names).split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        file.m_entries << entry;
    }
    return file;
}

QString KnownHostsFile::lookupName(const QString& hostname, int port)
{
    const QString host = hostname.toLower();
    // For example ("Web01", 2222) gives "[web01]:2222" and ("Web01", 22) gives "web01".
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

bool KnownHostsFile::namesHost(const Entry& entry, const QString& name) const
{
    // A hashed entry can only be tested by hashing the candidate name with its salt.
    if (!entry.hash.isEmpty())
        return QMessageAuthenticationCode::hash(name.toUtf8(), entry.salt, QCryptographicHash::Sha1) ==
               entry.hash;
    return HostPattern::matchesList(name, entry.patterns);
}

QList<KnownHostKey> KnownHostsFile::keysFor(const QString& hostname, int port) const
{
    const QString name = lookupName(hostname, port);
    QList<KnownHostKey> keys;
    for (const Entry& entry : m_entries) {
        // A key listed on several matching lines is returned once, at its first position.
        if (namesHost(entry, name) && !m_revoked.contains(entry.key.blob) && !keys.contains(entry.key))
            keys << entry.key;
    }
    return keys;
}

std::optional<KnownHostKey> KnownHostsFile::preferredKeyFor(const QString& hostname, int port) const
{
    static const QStringList order = preferredTypes();
    const QList<KnownHostKey> keys = keysFor(hostname, port);
    const auto rank = [](const KnownHostKey& key) {
        const qsizetype at = order.indexOf(key.algorithm);
        // A type the client never asks for ranks after every known one.
        return at < 0 ? order.size() : at;
    };
    // min_element keeps the first of equal ranks, so file order breaks ties.
    const auto best = std::min_element(keys.begin(), keys.end(),
                                       [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    if (best == keys.end() || rank(*best) == order.size())
        return std::nullopt; // only types this client never asks for
    return *best;
}
