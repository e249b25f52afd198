#pragma once

#include "hosts/EditorSheet.h"

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

// The key editor: stores one new SSH key (title, key text pasted or read from a file, passphrase).
class AddKeySheet : public EditorSheet
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AddKeySheetController)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY formChanged)
    Q_PROPERTY(QString privateKey READ privateKey WRITE setPrivateKey NOTIFY formChanged)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY formChanged)
    Q_PROPERTY(bool hasPassphrase READ hasPassphrase WRITE setHasPassphrase NOTIFY formChanged)
    Q_PROPERTY(bool passphraseHidden READ passphraseHidden NOTIFY formChanged)
    Q_PROPERTY(QString detectedKeyType READ detectedKeyType NOTIFY formChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    using EditorSheet::EditorSheet;

    static QUrl pageUrl();

    QString title() const { return m_title; }
    QString privateKey() const { return m_privateKey; }
    QString passphrase() const { return m_passphrase; }
    bool hasPassphrase() const { return m_hasPassphrase; }
    bool passphraseHidden() const { return m_passphraseHidden; }
    QString detectedKeyType() const { return m_detectedKeyType; }
    bool saving() const { return m_saving; }

    void setTitle(const QString& title);
    // Every change of the key text detects its type again.
    void setPrivateKey(const QString& text);
    void setPassphrase(const QString& passphrase);
    void setHasPassphrase(bool on);

    Q_INVOKABLE void togglePassphraseHidden();
    // The "Upload" button: asks the view for the file dialog, which hands the chosen file to importKeyFile().
    Q_INVOKABLE void _pickSshKeyFile() { Q_EMIT keyFileRequested(); }
    Q_INVOKABLE void importKeyFile(const QUrl& file) { _importKeyFile(file.isLocalFile() ? file.toLocalFile() : file.toString()); }
    Q_INVOKABLE void save() { _saveKey(); }

    QCoro::Task<> _importKeyFile(QString path);
    QCoro::Task<> _saveKey();

Q_SIGNALS:
    void formChanged();
    void savingChanged();
    void keyFileRequested();

private:
    void setSaving(bool saving);

    QString m_title;
    QString m_privateKey;
    QString m_passphrase;
    bool m_hasPassphrase = false;
    bool m_passphraseHidden = true;
    QString m_detectedKeyType;
    bool m_saving = false;
};
