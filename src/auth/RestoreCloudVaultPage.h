#pragma once

#include "app/PageController.h"
#include "core/Json.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

struct ConfirmOptions;

// The cloud vault restore screen: the account screen opens it in its own place with the downloaded
// cloud vault copy. The master password of that vault restores it onto this device; the user can
// instead skip to the vault gate, or delete the cloud copy after forgetting its password.
class RestoreCloudVaultPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(RestoreCloudVaultPageController)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
    Q_PROPERTY(bool restoring READ restoring NOTIFY restoringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    using PageController::PageController;

    // The screen's one argument: the cloud vault copy as JSON text.
    static const QString copyArgument;
    // Replaces the current screen with this one, handing it the cloud vault copy.
    static bool open(const Json& cloudVaultCopy);

    // The forgotten-password question.
    static ConfirmOptions forgotPasswordDialog();

    // The copy this screen was opened with (an empty object when none came).
    Json cloudVaultCopy() const;

    QString password() const { return m_password; }
    void setPassword(const QString& password);
    bool passwordHidden() const { return m_passwordHidden; }
    bool restoring() const { return m_restoring; }
    QString errorMessage() const { return m_errorMessage; }

    Q_INVOKABLE void togglePasswordHidden();
    // "Restore Vault" and Enter in the password field.
    Q_INVOKABLE void restore() { _restoreVault(); }
    // "Skip & Create New Vault".
    Q_INVOKABLE void skip();
    // "Forgot Master Password?".
    Q_INVOKABLE void forgotPassword();

    QCoro::Task<> _restoreVault();
    QCoro::Task<> _showForgotPasswordDialog();
    QCoro::Task<> _deleteCloudVaultAndReset();

Q_SIGNALS:
    void passwordChanged();
    void passwordHiddenChanged();
    void restoringChanged();
    void errorMessageChanged();

private:
    void setRestoring(bool restoring);
    void setErrorMessage(const QString& message);

    QString m_password;
    bool m_passwordHidden = true;
    bool m_restoring = false;
    QString m_errorMessage;
    // Where this screen moved the previous local vault, once an attempt has done so.
    QString m_backupPath;
};
