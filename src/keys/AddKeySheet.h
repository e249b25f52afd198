#pragma once

#include "editors/EditorSheet.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The key editor: stores one new SSH key (title, key text pasted or read from a file, passphrase), or
// generates one (type, comment, optional passphrase) and then shows its public key.
class AddKeySheet : public EditorSheet
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AddKeySheetController)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY formChanged)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY formChanged)
    Q_PROPERTY(bool hasPassphrase READ hasPassphrase WRITE setHasPassphrase NOTIFY formChanged)
    Q_PROPERTY(bool passphraseHidden READ passphraseHidden NOTIFY formChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool generateMode READ generateMode WRITE setGenerateMode NOTIFY formChanged)
    Q_PROPERTY(QStringList generateTypes READ generateTypes CONSTANT)
    Q_PROPERTY(int generateType READ generateType WRITE setGenerateType NOTIFY formChanged)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY formChanged)
    Q_PROPERTY(QString publicKey READ publicKey NOTIFY formChanged)

public:
    using EditorSheet::EditorSheet;

    static QUrl pageUrl();

    QString title() const { return m_title; }
    QString passphrase() const { return m_passphrase; }
    bool hasPassphrase() const { return m_hasPassphrase; }
    bool passphraseHidden() const { return m_passphraseHidden; }
    bool saving() const { return m_saving; }
    // Whether the sheet generates the key instead of taking its text.
    bool generateMode() const { return m_generateMode; }
    // The key types offered, the default first: "Ed25519", "RSA 4096", "ECDSA P-256".
    static QStringList generateTypes();
    int generateType() const { return m_generateType; }
    QString comment() const { return m_comment; }
    // The generated key's public key line, once it is stored; empty before.
    QString publicKey() const { return m_publicKey; }

    void setTitle(const QString& title);
    void setPassphrase(const QString& passphrase);
    void setHasPassphrase(bool on);
    void setGenerateMode(bool on);
    void setGenerateType(int index);
    void setComment(const QString& comment);

    Q_INVOKABLE void togglePassphraseHidden();
    Q_INVOKABLE void save() { _saveKey(); }

    Q_INVOKABLE void generate() { _generateKey(); }
    // Puts the generated key's public key line on the clipboard.
    Q_INVOKABLE void copyPublicKey();

    QCoro::Task<> _saveKey();
    // The same checks as _saveKey() but the key text, then the key made off the UI thread and stored
    // (passphrase-protected when the box is ticked). The sheet stays open and shows the public key.
    QCoro::Task<> _generateKey();

Q_SIGNALS:
    void savingChanged();

protected:
    void offerKeyTitle(const QString& title) override;
    void offerKeyComment(const QString& comment) override;

private:
    void setSaving(bool saving);
    // The first failing check's message, or a null string. The key text is checked unless generating.
    QString formProblem() const;
    // Builds the record from the form with this key text and type and stores it; false (with the error
    // notice shown) when that failed. With `typeInsideEncryption` the passphrase opens the key to learn its
    // type first. The sheet may be gone when it completes.
    QCoro::Task<bool> storeKey(QString privateKey, QString keyType, bool typeInsideEncryption = false);

    QString m_title;
    QString m_passphrase;
    bool m_hasPassphrase = false;
    bool m_passphraseHidden = true;
    bool m_saving = false;
    bool m_generateMode = false;
    int m_generateType = 0;
    QString m_comment;
    QString m_publicKey;
};
