/*
 * Builds a host key record from what the key exchange presented and compares it with the JSON
 * entry trusted for the host. It also writes the stored entry and the failure messages. hostId
 * gives the lookup key, compare decides Unknown, Trusted or Changed, and entryFor makes the entry
 * saved when the user trusts the key.
 */
#include "HostKeyCheck.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

namespace {

QString stringField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // A missing or non-string field reads as empty.
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

PresentedHostKey PresentedHostKey::fromBlob(const QString& algorithm, const QByteArray& blob)
{
    PresentedHostKey key;
    key.algorithm = algorithm;
    key.keyBase64 = QString::fromLatin1(blob.toBase64());
    // Unpadded Base64 of the blob's SHA-256: "SHA256:" followed by 43 characters.
    key.fingerprint =
        QStringLiteral("SHA256:") +
        QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
    return key;
}

namespace HostKeyCheck {

QString hostId(const QString& hostname, int port)
{
    // Only the hostname is lowered: ("Example.COM", 2222) gives "example.com:2222".
    return hostname.toLower() + QLatin1Char(':') + QString::number(port);
}

Match compare(const std::optional<Json>& stored, const PresentedHostKey& presented)
{
    if (!stored)
        return Match::Unknown;
    // Both algorithm and key must match, and the fingerprint is not compared. A stored entry
    // lacking these fields reads them as empty, so it matches only empty presented values.
    const bool same = stringField(*stored, "algorithm") == presented.algorithm &&
                      stringField(*stored, "key") == presented.keyBase64;
    return same ? Match::Trusted : Match::Changed;
}

Json entryFor(const PresentedHostKey& presented, qint64 addedAt)
{
    Json entry = Json::object();
    entry["algorithm"] = presented.algorithm.toStdString();
    entry["key"] = presented.keyBase64.toStdString();
    entry["fingerprint"] = presented.fingerprint.toStdString();
    entry["addedAt"] = addedAt;
    return entry;
}

QString changedMessage(const QString& hostId, const Json& stored, const PresentedHostKey& presented)
{
    // The trusted side's algorithm and fingerprint come from the stored entry as written, not
    // recomputed from its key.
    return QStringLiteral("Host key verification failed: the host key of %1 has changed (presented %2 %3, "
                          "trusted %4 %5)")
               .arg(hostId, presented.algorithm, presented.fingerprint, stringField(stored, "algorithm"),
                    stringField(stored, "fingerprint")) +
           QLatin1Char('\n') + changedAdvice;
}

QString declinedMessage(const QString& hostId, const PresentedHostKey& presented)
{
    return QStringLiteral("Host key verification failed: the host key of %1 (%2 %3) was not trusted")
        .arg(hostId, presented.algorithm, presented.fingerprint);
}

} // namespace HostKeyCheck
