#pragma once

#include "app/PageController.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

struct ConfirmOptions;

// The vault unlock screen: the master password, Unlock, and the way out for a forgotten password
// (delete the vault and start again at setup).
class UnlockVaultPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(UnlockVaultPageController)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY unlockingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    using PageController::PageController;

    // The forgotten-password question.
    static ConfirmOptions forgotPasswordDialog();

    QString password() const { return m_password; }
    void setPassword(const QString& password);
    bool passwordHidden() const { return m_passwordHidden; }
    bool unlocking() const { return m_unlocking; }
    QString errorMessage() const { return m_errorMessage; }

    Q_INVOKABLE void togglePasswordHidden();
    // The Unlock button and Enter in the password field.
    Q_INVOKABLE void unlock() { _unlockVault(); }
    // The "Forgot Master Password?" button.
    Q_INVOKABLE void forgotPassword() { _showForgotPasswordDialog(); }

    QCoro::Task<> _unlockVault();
    QCoro::Task<> _showForgotPasswordDialog();
    QCoro::Task<> _deleteVaultAndReset();

Q_SIGNALS:
    void passwordChanged();
    void passwordHiddenChanged();
    void unlockingChanged();
    void errorMessageChanged();

private:
    void setUnlocking(bool unlocking);
    void setErrorMessage(const QString& message);

    QString m_password;
    bool m_passwordHidden = true;
    bool m_unlocking = false;
    QString m_errorMessage;
};
