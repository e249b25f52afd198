/*
 * Builds OpenSSH public key lines from key blobs or from private key text. fromPrivateKey parses
 * the text with SshKeyParser and takes the first pair's blob through libssh's Base64 export. It
 * pairs that blob with the comment stored in an OpenSSH key, or with the caller's fallback. line()
 * then reads the type name off the front of the blob and flattens the comment onto one line.
 * fromPrivateKeyInBackground runs the same work through inBackground, and passphraseNeeded sorts
 * the failure texts.
 */
#include "PublicKeyText.h"

#include "OpenSshKeyFormat.h"
#include "SshKeyParser.h"
#include "core/AppError.h"
#include "core/InBackground.h"

#include <cstdlib>
#include <libssh/libssh.h>

namespace PublicKeyText {

QString oneLineComment(const QString& comment)
{
    // Characters are replaced one for one and only the ends are trimmed, so "a\r\nb" becomes "a
    // b" with two inner spaces, and a comment made only of line breaks becomes empty.
    QString safe = comment;
    for (QChar& c : safe) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return safe.trimmed();
}

QString line(const QByteArray& publicBlob, const QString& comment)
{
    SshWireReader reader(publicBlob);
    QByteArray type;
    // The blob begins with the key type as an SSH string; when that string cannot be read, the
    // blob is refused rather than giving a line with no type.
    if (!reader.string(type))
        throw AppError::plain(QStringLiteral("Invalid public key"));
    const QString safe = oneLineComment(comment);
    QString text = QString::fromLatin1(type) + QLatin1Char(' ') + QString::fromLatin1(publicBlob.toBase64());
    if (!safe.isEmpty())
        text += QLatin1Char(' ') + safe;
    return text;
}

QByteArray blobOf(const SshKeyPair& key)
{
    char* base64 = nullptr;
    if (!key.key() || ssh_pki_export_pubkey_base64(key.key(), &base64) != SSH_OK)
        throw AppError::plain(QStringLiteral("Invalid public key"));
    // libssh gives Base64 in a buffer it allocates, so it is released with std::free. Decoding
    // yields the raw wire blob, which line() encodes again.
    const QByteArray blob = QByteArray::fromBase64(QByteArray(base64));
    std::free(base64);
    return blob;
}

QString fromPrivateKey(const QString& privateKey, const std::optional<QString>& passphrase,
                       const QString& fallbackComment)
{
    const QList<SshKeyPair> keys = SshKeyParser::parse(privateKey, passphrase);
    if (keys.isEmpty())
        throw AppError::plain(QStringLiteral("Invalid private key"));
    const std::optional<QString> stored = readOpenSshKeyComment(privateKey, passphrase);
    // Only the first parsed key is used. An empty stored comment counts as none, so the fallback
    // applies then too.
    return line(blobOf(keys.first()), stored && !stored->isEmpty() ? *stored : fallbackComment);
}

QCoro::Task<QString> fromPrivateKeyInBackground(QString privateKey, std::optional<QString> passphrase,
                                                QString fallbackComment)
{
    return inBackground([privateKey = std::move(privateKey), passphrase = std::move(passphrase),
                         fallbackComment = std::move(fallbackComment)] {
        return fromPrivateKey(privateKey, passphrase, fallbackComment);
    });
}

bool passphraseNeeded(const QString& failureMessage)
{
    // These are exact comparisons, so a message worded differently in any way, case included, does
    // not count as a passphrase problem.
    return failureMessage == QLatin1String("Private key is encrypted") ||
           failureMessage == QLatin1String("Invalid passphrase") ||
           failureMessage == QLatin1String("passphrase is required for encrypted key");
}

} // namespace PublicKeyText
