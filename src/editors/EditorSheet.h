#pragma once

#include "app/SheetController.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>

// Base of the host and key editors' controllers. Both editors take a private key's text, typed, pasted
// or read from a file, and show the key type detected in it.
class EditorSheet : public SheetController
{
    Q_OBJECT
    Q_PROPERTY(QString privateKey READ privateKey WRITE setPrivateKey NOTIFY formChanged)
    Q_PROPERTY(QString detectedKeyType READ detectedKeyType NOTIFY formChanged)

public:
    using SheetController::SheetController;

    // The editors' short pauses: before the key picker opens, and before a record is stored (the
    // on-screen keyboard goes away meanwhile). Tests shorten them.
    static std::chrono::milliseconds pickerPause();
    static std::chrono::milliseconds storePause();
    static void setPausesForTesting(std::chrono::milliseconds picker, std::chrono::milliseconds store);

    QString privateKey() const { return m_privateKey; }
    // Every change of the key text detects its type again.
    void setPrivateKey(const QString& text);
    // The type label shown and stored with the key; null for blank text.
    QString detectedKeyType() const { return m_detectedKeyType; }
    // The type stored with the key: the detected one, or "Unknown".
    QString storedKeyType() const;

    // The "Upload" button: asks the view for the file dialog, which hands the chosen file to importKeyFile().
    Q_INVOKABLE void _pickSshKeyFile() { Q_EMIT keyFileRequested(); }
    Q_INVOKABLE void importKeyFile(const QUrl& file)
    {
        _importKeyFile(file.isLocalFile() ? file.toLocalFile() : file.toString());
    }
    // Reads the file into the key text (a failure goes to the red notice bar and changes nothing); the
    // file's name is offered as the key's title.
    QCoro::Task<> _importKeyFile(QString path);

Q_SIGNALS:
    // Any field of the form changed.
    void formChanged();
    void keyFileRequested();
    // The view takes the keyboard focus away from the fields and hides the on-screen keyboard.
    void dismissKeyboard();

protected:
    // Asks the view to drop the focus and hides the on-screen keyboard.
    void releaseKeyboard();
    // The key title an imported file's name suggests; the editor takes it unless the user chose one.
    virtual void offerKeyTitle(const QString& title) = 0;
    // The comment a typed or pasted key carries (never empty); an editor may take it as the title.
    virtual void offerKeyComment(const QString& comment) { Q_UNUSED(comment); }

private:
    void takeKeyText(const QString& text);

    QString m_privateKey;
    QString m_detectedKeyType;
};
