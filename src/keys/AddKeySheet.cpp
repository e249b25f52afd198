#include "AddKeySheet.h"

#include "app/Navigator.h"
#include "app/Notices.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "core/SetIfChanged.h"
#include "editors/KeyImport.h"
#include "services/VaultService.h"
#include "terminal/SshKeyParser.h"

#include <QCoroTimer>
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

QCoro::Task<> AddKeySheet::_saveKey()
{
    if (m_saving)
        co_return; // one save at a time: a second press would store the key twice
    QString problem;
    if (m_title.trimmed().isEmpty())
        problem = QStringLiteral("Please enter a title for the SSH key");
    else if (privateKey().trimmed().isEmpty())
        problem = QStringLiteral("Please enter the private key");
    else if (m_hasPassphrase && m_passphrase.isEmpty())
        problem = QStringLiteral("Please enter the passphrase");
    if (!problem.isNull()) {
        Notices::instance().showError(problem);
        co_return;
    }
    setSaving(true);
    QPointer<AddKeySheet> self(this);

    // A key whose type is inside its encryption (encrypted PKCS#8) shows it once decrypted.
    const bool typeHidden = detectedKeyType().isNull() && m_hasPassphrase;
    const QString text = privateKey();
    const QString passphrase = m_passphrase;

    const qint64 now = Clock::nowMs();
    Json key = Json::object();
    key["title"] = JsonUtil::toStd(m_title.trimmed());
    key["keyType"] = JsonUtil::toStd(storedKeyType());
    key["privateKey"] = JsonUtil::toStd(privateKey().trimmed());
    key["createdAt"] = now;
    key["updatedAt"] = now;
    if (m_hasPassphrase)
        key["passphrase"] = JsonUtil::toStd(m_passphrase);

    releaseKeyboard();
    co_await QCoro::sleepFor(storePause());
    // From here on the sheet may be gone; the key is stored all the same.
    if (typeHidden) {
        // A passphrase that does not open the key leaves it stored of unknown type.
        const auto keys = co_await ::attempt(SshKeyParser::parseInBackground(text, passphrase));
        if (!keys.failed() && !keys.value().isEmpty())
            key["keyType"] = JsonUtil::toStd(KeyImport::keyTypeLabel(keys.value().first().type().toLatin1()));
    }

    const auto saved = co_await ::attempt(VaultService::instance().addSshKey(std::move(key)));
    if (!self)
        co_return;
    if (saved.failed()) {
        if (isShown())
            Notices::instance().showError(QStringLiteral("Failed to save key: ") + saved.error());
        setSaving(false);
        co_return;
    }
    // The sheet stays marked busy while it closes, so a late press cannot store the key again.
    if (isShown()) {
        closeSheet(true);
        Notices::instance().showSuccess(QStringLiteral("SSH key added successfully!"));
    } else {
        setSaving(false);
    }
}
