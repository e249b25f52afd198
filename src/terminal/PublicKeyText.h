#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

class SshKeyPair;

// The public half of a key as one OpenSSH public key line: "<type> <Base64 blob> <comment>", the form
// of a .pub file and of an authorized_keys entry.
namespace PublicKeyText {

// A comment made safe for one line: control characters (line breaks among them) become spaces and the
// ends are trimmed.
QString oneLineComment(const QString& comment);

// The line for a public key blob, with oneLineComment(comment); an empty comment leaves the line at two
// fields.
QString line(const QByteArray& publicBlob, const QString& comment);

// The public key blob of a key pair.
QByteArray blobOf(const SshKeyPair& key);

// The line of a private key text (any text SshKeyParser reads). The comment is the one stored in an
// OpenSSH key, or `fallbackComment` when the key holds none. Fails as SshKeyParser::parse() does
// (passphraseNeeded() tells the failures that another passphrase may mend).
QString fromPrivateKey(const QString& privateKey, const std::optional<QString>& passphrase,
                       const QString& fallbackComment);
// fromPrivateKey() on a pool thread (decrypting a key takes a noticeable time).
QCoro::Task<QString> fromPrivateKeyInBackground(QString privateKey, std::optional<QString> passphrase,
                                                QString fallbackComment);

// Whether a failure of fromPrivateKey() says the key is encrypted and the passphrase was missing or wrong.
bool passphraseNeeded(const QString& failureMessage);

} // namespace PublicKeyText
