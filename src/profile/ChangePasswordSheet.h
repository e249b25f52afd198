#pragma once

#include "app/SheetController.h"

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The "Change master password" sheet: the current password, the new one with the setup screen's
// strength rules, and its confirmation. Change re-encrypts the vault under the new password with a
// new salt (keeping its cipher version) and uploads it when an account is signed in.
class ChangePasswordSheet : public SheetController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ChangePasswordSheetController)
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY fieldsChanged)
    Q_PROPERTY(double strengthScore READ strengthScore NOTIFY fieldsChanged)
    Q_PROPERTY(QString strengthLabel READ strengthLabel NOTIFY fieldsChanged)
    Q_PROPERTY(QColor strengthColor READ strengthColor NOTIFY fieldsChanged)
    Q_PROPERTY(bool changing READ changing NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

public:
    using SheetController::SheetController;

    QString currentPassword() const { return m_current; }
    void setCurrentPassword(const QString& text);
    QString newPassword() const { return m_new; }
    void setNewPassword(const QString& text);
    QString confirmation() const { return m_confirmation; }
    void setConfirmation(const QString& text);
    double strengthScore() const;
    QString strengthLabel() const;
    QColor strengthColor() const;
    bool changing() const { return m_changing; }
    QString errorMessage() const { return m_error; }

    Q_INVOKABLE void change() { _changePassword(); }
    Q_INVOKABLE void close() { dismissSheet(); }

    QCoro::Task<> _changePassword();

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();

private:
    void setState(bool changing, const QString& error);

    QString m_current;
    QString m_new;
    QString m_confirmation;
    bool m_changing = false;
    QString m_error;
};
