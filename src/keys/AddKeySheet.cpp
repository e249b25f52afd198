/*
 * Drives the key editor sheet. Its setters hold the form state and notify the view, while _saveKey
 * and _generateKey both check the form with formProblem, mark the sheet as saving, and store the
 * record through storeKey. m_saving keeps a second press from storing a key twice while one is in
 * flight. QPointer checks after each await let a coroutine end quietly once the sheet is
 * destroyed. Generation stores the key before publishing its public key, and a published public
 * key blocks any further generate.
 */
#include "AddKeySheet.h"

#include "app/Navigator.h"
#include "app/Notices.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "core/SetIfChanged.h"
#include "editors/KeyImport.h"
#include "services/VaultService.h"
#include "terminal/SshKeyGenerator.h"
#include "terminal/SshKeyParser.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QPointer>
#include <nlohmann/json.hpp>

QUrl AddKeySheet::pageUrl()
{
    return Navigator::pageUrl(QStringLiteral("keys/AddKeySheet.qml"));
}

void AddKeySheet::setTitle(const QString& title)
{
    setIfChanged(this, m_title, title, &AddKeySheet::formChanged);
}

void AddKeySheet::setPassphrase(const QString& passphrase)
{
    setIfChanged(this, m_passphrase, passphrase, &AddKeySheet::formChanged);
}

void AddKeySheet::setHasPassphrase(bool on)
{
    setIfChanged(this, m_hasPassphrase, on, &AddKeySheet::formChanged);
}

void AddKeySheet::togglePassphraseHidden()
{
    // The flag is flipped and formChanged is emitted on every call.
    m_passphraseHidden = !m_passphraseHidden;
    Q_EMIT formChanged();
}

void AddKeySheet::setSaving(bool saving)
{
    setIfChanged(this, m_saving, saving, &AddKeySheet::savingChanged);
}

void AddKeySheet::offerKeyTitle(const QString& title)
{
    if (m_title.isEmpty())
        m_title = title; // a title the user typed stays
}

void AddKeySheet::offerKeyComment(const QString& comment)
{
    offerKeyTitle(comment); // a pasted key names itself, as a file does
}

QStringList AddKeySheet::generateTypes()
{
    return {QStringLiteral("Ed25519"), QStringLiteral("RSA 4096"), QStringLiteral("ECDSA P-256")};
}

void AddKeySheet::setGenerateMode(bool on)
{
    setIfChanged(this, m_generateMode, on, &AddKeySheet::formChanged);
}

void AddKeySheet::setGenerateType(int index)
{
    // Out-of-range indexes are ignored, so m_generateType always indexes generateTypes(); for
    // example 3 is rejected.
    if (index >= 0 && index < generateTypes().size())
        setIfChanged(this, m_generateType, index, &AddKeySheet::formChanged);
}

void AddKeySheet::setComment(const QString& comment)
{
    setIfChanged(this, m_comment, comment, &AddKeySheet::formChanged);
}

void AddKeySheet::copyPublicKey()
{
    // Before a key is generated there is nothing to copy.
    if (m_publicKey.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_publicKey);
    Notices::instance().showSuccess(QStringLiteral("Public key copied"));
}

QString AddKeySheet::formProblem() const
{
    // The checks run in order and the first failure is returned, so a missing title is reported
    // before a missing key text.
    if (m_title.trimmed().isEmpty())
        return QStringLiteral("Please enter a title for the SSH key");
    if (!m_generateMode && privateKey().trimmed().isEmpty())
        return QStringLiteral("Please enter the private key");
    // A ticked passphrase box with an empty passphrase is refused.
    if (m_hasPassphrase && m_passphrase.isEmpty())
        return QStringLiteral("Please enter the passphrase");
    return {};
}

QCoro::Task<bool> AddKeySheet::storeKey(QString privateKey, QString keyType, bool typeInsideEncryption)
{
    QPointer<AddKeySheet> self(this);
    const qint64 now = Clock::nowMs();
    Json key = Json::object();
    key["title"] = JsonUtil::toStd(m_title.trimmed());
    key["keyType"] = JsonUtil::toStd(keyType);
    key["privateKey"] = JsonUtil::toStd(privateKey);
    key["createdAt"] = now;
    key["updatedAt"] = now;
    // The passphrase is stored only when the box is ticked, even if text was typed.
    if (m_hasPassphrase)
        key["passphrase"] = JsonUtil::toStd(m_passphrase);

    // A copy is taken because the sheet may be destroyed during the pause below, while the parse
    // still needs it.
    const QString passphrase = m_passphrase;

    releaseKeyboard();
    co_await QCoro::sleepFor(storePause());
    // From here on the sheet may be gone; the key is stored all the same.
    if (typeInsideEncryption) {
        // A passphrase that does not open the key leaves it stored of unknown type.
        const auto keys = co_await ::attempt(SshKeyParser::parseInBackground(privateKey, passphrase));
        // A failed parse or no parsed keys keeps the keyType passed in; otherwise the first key's
        // type replaces it.
        if (!keys.failed() && !keys.value().isEmpty())
            key["keyType"] = JsonUtil::toStd(KeyImport::keyTypeLabel(keys.value().first().type().toLatin1()));
    }

    const auto saved = co_await ::attempt(VaultService::instance().addSshKey(std::move(key)));
    // On failure saving is reset so the user can try again. On success it stays set, and the
    // caller decides when to clear it.
    if (self && saved.failed()) {
        if (isShown())
            Notices::instance().showError(QStringLiteral("Failed to save key: ") + saved.error());
        setSaving(false);
    }
    co_return !saved.failed();
}

QCoro::Task<> AddKeySheet::_saveKey()
{
    if (m_saving)
        co_return; // one save at a time: a second press would store the key twice
    // formProblem returns a null string when the form is valid.
    if (const QString problem = formProblem(); !problem.isNull()) {
        Notices::instance().showError(problem);
        co_return;
    }
    setSaving(true);
    QPointer<AddKeySheet> self(this);
    // A key whose type is inside its encryption (encrypted PKCS#8) shows it once decrypted.
    const bool typeHidden = detectedKeyType().isNull() && m_hasPassphrase;
    const bool stored = co_await storeKey(privateKey().trimmed(), storedKeyType(), typeHidden);
    // storeKey has already shown the error and reset saving on failure.
    if (!self || !stored)
        co_return;
    // The sheet stays marked busy while it closes, so a late press cannot store the key again.
    if (isShown()) {
        closeSheet(true);
        Notices::instance().showSuccess(QStringLiteral("SSH key added successfully!"));
    } else {
        // If the sheet is no longer shown, saving is reset here instead of by closing.
        setSaving(false);
    }
}

QCoro::Task<> AddKeySheet::_generateKey()
{
    // A non-empty publicKey means this sheet already generated and stored its key.
    if (m_saving || !m_publicKey.isEmpty())
        co_return; // one key per sheet
    if (const QString problem = formProblem(); !problem.isNull()) {
        Notices::instance().showError(problem);
        co_return;
    }
    setSaving(true);
    releaseKeyboard();
    QPointer<AddKeySheet> self(this);
    const auto type = SshKeyGenerator::KeyType(m_generateType);
    // An unticked passphrase box generates an unencrypted key, whatever text the field holds.
    const QString passphrase = m_hasPassphrase ? m_passphrase : QString();
    const auto made = co_await ::attempt(SshKeyGenerator::generateInBackground(type, m_comment, passphrase));
    if (!self)
        co_return;
    if (made.failed()) {
        if (isShown())
            Notices::instance().showError(QStringLiteral("Failed to generate key: ") + made.error());
        setSaving(false);
        co_return;
    }
    const SshKeyGenerator::GeneratedKey& key = made.value();
    const bool stored = co_await storeKey(key.privateKey.trimmed(), key.keyType);
    if (!self || !stored)
        co_return;
    // Set only after the key is stored, so a failed store leaves the sheet able to generate again.
    m_publicKey = key.publicKey;
    setSaving(false);
    Q_EMIT formChanged();
    if (isShown())
        Notices::instance().showSuccess(QStringLiteral("SSH key generated and added"));
}
