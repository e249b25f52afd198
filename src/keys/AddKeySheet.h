#pragma once

#include "editors/EditorSheet.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The key editor: stores one new SSH key (title, key text pasted or read from a file, passphrase).
class AddKeySheet : public EditorSheet
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AddKeySheetController)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY formChanged)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY formChanged)
    Q_PROPERTY(bool hasPassphrase READ hasPassphrase WRITE setHasPassphrase NOTIFY formChanged)
    Q_PROPERTY(bool passphraseHidden READ passphraseHidden NOTIFY formChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    using EditorSheet::EditorSheet;

    static QUrl pageUrl();

    QString title() const { return m_title; }
    QString passphrase() const { return m_passphrase; }
    bool hasPassphrase() const { return m_hasPassphrase; }
    bool passphraseHidden() const { return m_passphraseHidden; }
    bool saving() const { return m_saving; }

    void setTitle(const QString& title);
    void setPassphrase(const QString& passphrase);
    void setHasPassphrase(bool on);

    Q_INVOKABLE void togglePassphraseHidden();
    Q_INVOKABLE void save() { _saveKey(); }

    QCoro::Task<> _saveKey();

Q_SIGNALS:
    void savingChanged();

protected:
    void offerKeyTitle(const QString& title) override;
    void offerKeyComment(const QString& comment) override;

private:
    void setSaving(bool saving);

    QString m_title;
    QString m_passphrase;
    bool m_hasPassphrase = false;
    bool m_passphraseHidden = true;
    bool m_saving = false;
};
