#pragma once

#include <QCoroTask>
#include <QString>

// Private key text as the editors take it: the type label shown and stored with a key, the title taken
// from an imported file's name, and the reading of a key file.
namespace KeyImport {

// Key files larger than this are refused without being read.
inline constexpr qint64 maxKeyFileBytes = 1024 * 1024;

// "RSA", "ECDSA", "Ed25519" or "Not Supported"; a null string for blank text. PEM texts are recognised
// by their begin marker; for an OpenSSH key the type is read from the key's public part, which is stored
// unencrypted, so a passphrase-protected key is recognised as well; likewise a PKCS#8 key's algorithm
// and a PuTTY .ppk file's first line. An encrypted PKCS#8 key hides its type: a null string too.
QString detectKeyType(const QString& text);

// The label of a key type name as SSH writes it ("ssh-ed25519" -> "Ed25519"; "Not Supported" for
// types this client cannot use).
QString keyTypeLabel(const QByteArray& sshType);

// The comment a whole key text carries in the clear (a .ppk file's "Comment:" line, the comment of an
// unencrypted OpenSSH key), trimmed; empty when it has none or the text stops before the key's end.
QString keyComment(const QString& text);

// The file's name with one final ".pem", ".key" or ".pub" (lower case) removed.
QString titleFromFileName(const QString& path);

// The whole file as UTF-8 text. Fails with an AppError whose text says why: the file cannot be opened
// or read, is larger than maxKeyFileBytes (nothing beyond the limit is read), or is not valid UTF-8.
QString readKeyFile(const QString& path);
// readKeyFile() on a pool thread; the result or failure arrives on the caller's thread.
QCoro::Task<QString> readKeyFileInBackground(QString path);

} // namespace KeyImport
