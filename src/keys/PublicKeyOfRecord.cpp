/*
 * Works out the public key line for a stored key record and keeps each success in a process-wide
 * map keyed by the SHA-256 digest of the private key text. lineFor first looks in that map. On a
 * miss it runs one derive() attempt with the record's stored passphrase. Only when that fails with
 * a passphrase-needed message does it ask the user, once, and try again. A success is remembered;
 * any failure ends in a red notice, and a cancelled question gives none without a notice.
 */
#include "PublicKeyOfRecord.h"

#include "app/Dialogs.h"
#include "app/Notices.h"
#include "core/AppError.h"
#include "terminal/PublicKeyText.h"

#include <QCryptographicHash>
#include <QHash>
#include <nlohmann/json.hpp>

namespace PublicKeyOfRecord {

namespace {

// A function-local static, so one map exists for the whole run and is built on first use. Keys are
// digests of the private key text and values are derived lines, so two records with identical key
// text share one entry.
QHash<QByteArray, QString>& remembered()
{
    static QHash<QByteArray, QString> lines;
    return lines;
}

// One attempt to derive the line; the failure's message (for PublicKeyText::passphraseNeeded()) and
// text (for the notice) when it fails.
struct Derived
{
    std::optional<QString> line;
    QString message;
    QString text;
};

// AppError is caught on its own so its message can be kept for PublicKeyText::passphraseNeeded().
// Any other std::exception fills only the notice text and leaves message empty. Either way the
// coroutine returns normally, with line unset.
QCoro::Task<Derived> derive(QString privateKey, std::optional<QString> passphrase, QString title)
{
    Derived attempt;
    try {
        QCoro::Task<QString> deriving = PublicKeyText::fromPrivateKeyInBackground(
            std::move(privateKey), std::move(passphrase), std::move(title));
        // line is set only when the background derivation finishes without throwing.
        attempt.line = co_await std::move(deriving);
    } catch (const AppError& error) {
        attempt.message = error.message();
        attempt.text = failureText(error);
    } catch (const std::exception& error) {
        attempt.text = failureText(error);
    }
    co_return attempt;
}

} // namespace

ConfirmOptions passphraseDialog(const QString& title)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Key passphrase");
    options.lines = {
        {QStringLiteral("Enter the passphrase of \u201c%1\u201d to read its public key.").arg(title),
         false,
         {}}};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("OK");
    options.input = ConfirmOptions::Input{false};
    return options;
}

QCoro::Task<std::optional<QString>> lineFor(Json keyRecord)
{
    const QString privateKey = JsonUtil::textOf(keyRecord, "privateKey", QString());
    const QString title = JsonUtil::textOf(keyRecord, "title", QString());
    // The digest is taken before any derivation, so a cache hit returns straight away without
    // touching the passphrase or showing any dialog.
    const QByteArray digest = QCryptographicHash::hash(privateKey.toUtf8(), QCryptographicHash::Sha256);
    if (const auto it = remembered().constFind(digest); it != remembered().cend())
        co_return *it;

    std::optional<QString> passphrase;
    // An empty stored passphrase counts as none, so the first attempt runs without one.
    if (const QString stored = JsonUtil::textOf(keyRecord, "passphrase", QString()); !stored.isEmpty())
        passphrase = stored;
    Derived attempt = co_await derive(privateKey, passphrase, title);
    // Only a passphrase-needed failure leads to the question; any other failure goes straight to
    // the notice. The second attempt is not re-asked, so a wrong typed passphrase ends in the
    // notice.
    if (!attempt.line && PublicKeyText::passphraseNeeded(attempt.message)) {
        ConfirmOptions question = passphraseDialog(title);
        QCoro::Task<std::optional<QString>> asking = Dialogs::instance().askText(std::move(question));
        const std::optional<QString> typed = co_await std::move(asking);
        // Cancelling returns none with no notice and nothing remembered.
        if (!typed)
            co_return std::nullopt;
        attempt = co_await derive(privateKey, *typed, title);
    }
    if (!attempt.line) {
        Notices::instance().showError(QStringLiteral("Failed to read public key: ") + attempt.text);
        co_return std::nullopt;
    }
    // Only successes are remembered, so a key that failed is derived again on the next call.
    remembered().insert(digest, *attempt.line);
    co_return attempt.line;
}

void resetForTesting()
{
    remembered().clear();
}

} // namespace PublicKeyOfRecord
