#pragma once

#include "app/PageController.h"

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The vault setup screen: the master password with its strength, its confirmation, and Create.
class SetupVaultPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SetupVaultPageController)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
    Q_PROPERTY(bool confirmationHidden READ confirmationHidden NOTIFY confirmationHiddenChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY creatingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(double strengthScore READ strengthScore NOTIFY strengthChanged)
    Q_PROPERTY(QString strengthLabel READ strengthLabel NOTIFY strengthChanged)
    Q_PROPERTY(QColor strengthColor READ strengthColor NOTIFY strengthChanged)
    // The vault is created in version 2 of the cipher (Argon2id, AES-256-GCM) instead of version 1.
    Q_PROPERTY(
        bool strongEncryption READ strongEncryption WRITE setStrongEncryption NOTIFY strongEncryptionChanged)
    Q_PROPERTY(QString strongEncryptionText READ strongEncryptionText CONSTANT)

public:
    struct Strength
    {
        double score = 0;
        QString label;
        QColor color;
    };

    using PageController::PageController;

    // The score, label and colour for a master password.
    static Strength passwordStrength(const QString& password);
    // The first failing check's message, or an empty text when the fields may be used.
    static QString validate(const QString& password, const QString& confirmation);
    static bool hasSpecialCharacter(const QString& text);

    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString confirmation() const { return m_confirmation; }
    void setConfirmation(const QString& confirmation);
    bool passwordHidden() const { return m_passwordHidden; }
    bool confirmationHidden() const { return m_confirmationHidden; }
    bool creating() const { return m_creating; }
    QString errorMessage() const { return m_errorMessage; }
    double strengthScore() const { return m_strength.score; }
    QString strengthLabel() const { return m_strength.label; }
    QColor strengthColor() const { return m_strength.color; }
    bool strongEncryption() const { return m_strongEncryption; }
    void setStrongEncryption(bool on);
    // "Use strong encryption (needs Orvelle <this version> on every device)".
    static QString strongEncryptionText();

    Q_INVOKABLE void togglePasswordHidden();
    Q_INVOKABLE void toggleConfirmationHidden();
    // The Create button.
    Q_INVOKABLE void create() { _createVault(); }
    // Enter in the master password field does nothing; Enter in the confirmation field creates.
    Q_INVOKABLE void submitPassword() {}
    Q_INVOKABLE void submitConfirmation() { _createVault(); }

    void _checkPasswordStrength();
    QCoro::Task<> _createVault();

Q_SIGNALS:
    void passwordChanged();
    void confirmationChanged();
    void passwordHiddenChanged();
    void confirmationHiddenChanged();
    void creatingChanged();
    void errorMessageChanged();
    void strengthChanged();
    void strongEncryptionChanged();

private:
    void setCreating(bool creating);
    void setErrorMessage(const QString& message);

    QString m_password;
    QString m_confirmation;
    bool m_passwordHidden = true;
    bool m_confirmationHidden = true;
    bool m_creating = false;
    bool m_strongEncryption = false;
    QString m_errorMessage;
    Strength m_strength = passwordStrength(QString());
};
