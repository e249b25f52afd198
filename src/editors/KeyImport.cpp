#include "KeyImport.h"

#include "core/AppError.h"
#include "terminal/OpenSshKeyFormat.h"
#include "terminal/Pkcs8KeyFormat.h"
#include "terminal/PuttyKeyFormat.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>
#include <exception>
#include <memory>

namespace {

const QString kOpenSshLabel = QStringLiteral("OPENSSH PRIVATE KEY");

// The decoded body of the first PEM block with this label, as far as it goes: a paste cut short still
// carries the start of the key. Empty when there is no such block or its Base64 is broken.
QByteArray pemBody(const QString& text, const QString& label)
{
    const QString begin = QStringLiteral("-----BEGIN ") + label + QStringLiteral("-----");
    const QString end = QStringLiteral("-----END ") + label + QStringLiteral("-----");
    const qsizetype start = text.indexOf(begin);
    if (start < 0)
        return {};
    const qsizetype bodyStart = start + begin.size();
    qsizetype bodyEnd = text.indexOf(end, bodyStart);
    if (bodyEnd < 0)
        bodyEnd = text.size();
    QByteArray base64;
    for (const QChar c : QStringView(text).mid(bodyStart, bodyEnd - bodyStart)) {
        if (!c.isSpace())
            base64 += char(c.unicode() < 128 ? c.unicode() : '?');
    }
    // Only whole groups of four characters: a cut paste decodes as far as it goes.
    base64.truncate(base64.size() - base64.size() % 4);
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// The key type name of the first public key in an OpenSSH private key block, which starts that key's
// public blob. Empty when the block cannot be read that far.
QByteArray openSshPublicKeyType(const QString& text)
{
    const QByteArray body = pemBody(text, kOpenSshLabel);
    SshWireReader reader(body);
    quint32 blobLength = 0;
    QByteArray type;
    // The type name is read even when the rest of the blob is cut off.
    if (!OpenSshKeyHead::read(reader) || !reader.uint32(blobLength) || !reader.string(type) ||
        quint32(type.size()) > blobLength)
        return {};
    return type;
}

} // namespace

namespace KeyImport {

QString detectKeyType(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    if (text.contains(QLatin1String("BEGIN RSA PRIVATE KEY")))
        return QStringLiteral("RSA");
    if (text.contains(QLatin1String("BEGIN EC PRIVATE KEY")))
        return QStringLiteral("ECDSA");
    if (const auto putty = PuttyKeyFormat::readHeader(text))
        return putty->version == 2 || putty->version == 3 ? keyTypeLabel(putty->keyType)
                                                          : QStringLiteral("Not Supported");
    // The type is inside the encryption: it shows once the key is used with its passphrase.
    if (text.contains(QLatin1String("BEGIN ENCRYPTED PRIVATE KEY")))
        return {};
    if (text.contains(QLatin1String("BEGIN PRIVATE KEY"))) {
        // The algorithm identifier near the start of the key; a key cut short or damaged is not usable.
        return keyTypeLabel(Pkcs8KeyFormat::sshType(pemBody(text, QStringLiteral("PRIVATE KEY"))));
    }
    if (!text.contains(QLatin1String("BEGIN OPENSSH PRIVATE KEY")))
        return QStringLiteral("Not Supported");

    // The key's own type name, when the block can be read; the Base64 body never contains these names.
    const QByteArray type = openSshPublicKeyType(text);
    if (!type.isEmpty())
        return keyTypeLabel(type);

    // Unreadable block: names written around it decide, else the OpenSSH default.
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("ssh-ed25519")) || lower.contains(QLatin1String("ssh-ed")))
        return QStringLiteral("Ed25519");
    if (lower.contains(QLatin1String("ssh-rsa")))
        return QStringLiteral("RSA");
    if (lower.contains(QLatin1String("ecdsa-sha2")) || lower.contains(QLatin1String("ecdsa")))
        return QStringLiteral("ECDSA");
    return QStringLiteral("Ed25519");
}

QString keyTypeLabel(const QByteArray& type)
{
    if (type == "ssh-ed25519")
        return QStringLiteral("Ed25519");
    if (type == "ssh-rsa")
        return QStringLiteral("RSA");
    if (type.startsWith("ecdsa-sha2-nistp"))
        return QStringLiteral("ECDSA");
    return QStringLiteral("Not Supported"); // DSA, security-key and other types this client cannot use
}

QString keyComment(const QString& text)
{
    // Only a whole key names itself: while it is being typed, its comment may still be growing.
    if (const auto putty = PuttyKeyFormat::readHeader(text))
        return text.contains(QLatin1String("\nPrivate-MAC: ")) ? putty->comment.trimmed() : QString();
    if (!text.contains(QLatin1String("-----END OPENSSH PRIVATE KEY-----")))
        return {};
    // The comment follows the key in the private section, which an encrypted block hides.
    return readOpenSshKeyComment(text, std::nullopt).value_or(QString()).trimmed();
}

QString titleFromFileName(const QString& path)
{
    static const QRegularExpression extension(QStringLiteral("\\.(pem|key|pub)$"));
    QString name = QFileInfo(path).fileName();
    const auto match = extension.match(name);
    if (match.hasMatch())
        name.remove(match.capturedStart(), match.capturedLength());
    return name;
}

QString readKeyFile(const QString& path)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (QFileInfo(path).isDir())
        throw AppError::plain(QStringLiteral("%1 is a folder, not a file").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError::plain(QStringLiteral("Cannot open %1: %2").arg(name, file.errorString()));
    // One byte past the limit tells an oversized file apart without reading the rest of it.
    const QByteArray bytes = file.read(maxKeyFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw AppError::plain(QStringLiteral("Cannot read %1: %2").arg(name, file.errorString()));
    if (bytes.size() > maxKeyFileBytes)
        throw AppError::plain(
            QStringLiteral("%1 is larger than 1 MiB; a private key file is much smaller").arg(name));
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AppError::format(QStringLiteral("%1 is not UTF-8 text").arg(name));
    return text;
}

QCoro::Task<QString> readKeyFileInBackground(QString path)
{
    struct Outcome
    {
        QString text;
        std::exception_ptr error;
    };
    auto promise = std::make_shared<QPromise<Outcome>>();
    // The future is named: GCC 12 may destroy temporaries of a co_await expression twice.
    QFuture<Outcome> reading = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path = std::move(path)] {
        Outcome outcome;
        try {
            outcome.text = readKeyFile(path);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    const Outcome outcome = co_await reading;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.text;
}

} // namespace KeyImport
