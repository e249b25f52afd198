#pragma once

#include "app/PageController.h"

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>

// The account screen: sign-up with a mailed code, sign-in, and the password reset. The screen moves
// through steps (e-mail, password, verification code; or reset e-mail, reset code, new password); the
// main button and Enter run the current step. Failures go to the red notice bar.
class AuthPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AuthPageController)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool signUpMode READ signUpMode NOTIFY stepChanged)
    Q_PROPERTY(bool passwordStepShown READ passwordStepShown NOTIFY stepChanged)
    Q_PROPERTY(bool verificationStepShown READ verificationStepShown NOTIFY stepChanged)
    Q_PROPERTY(bool resetFlow READ resetFlow NOTIFY stepChanged)
    Q_PROPERTY(bool resetCodeSent READ resetCodeSent NOTIFY stepChanged)
    Q_PROPERTY(bool newPasswordStepShown READ newPasswordStepShown NOTIFY stepChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
    Q_PROPERTY(bool toggleHovered READ toggleHovered WRITE setToggleHovered NOTIFY toggleHoveredChanged)
    Q_PROPERTY(double strengthScore READ strengthScore NOTIFY strengthChanged)
    Q_PROPERTY(QString strengthLabel READ strengthLabel NOTIFY strengthChanged)
    Q_PROPERTY(QColor strengthColor READ strengthColor NOTIFY strengthChanged)
    // Texts that follow from the step.
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY textsChanged)
    Q_PROPERTY(QString mainButtonText READ mainButtonText NOTIFY textsChanged)
    Q_PROPERTY(QString termsPrefix READ termsPrefix NOTIFY textsChanged)
    Q_PROPERTY(QString togglePrompt READ togglePrompt NOTIFY textsChanged)
    Q_PROPERTY(QString toggleAction READ toggleAction NOTIFY textsChanged)
    Q_PROPERTY(bool strengthShown READ strengthShown NOTIFY textsChanged)

public:
    enum class Form
    {
        Account,      // e-mail, then password
        Verification, // the code after sign-up
        Reset         // reset e-mail, reset code, new password
    };

    static inline const QString emailPattern = QStringLiteral("^[\\w\\-.]+@([\\w-]+\\.)+[\\w-]{2,4}$");

    using PageController::PageController;

    // The first failing e-mail check's message for a trimmed address, or an empty text.
    static QString emailError(const QString& trimmedEmail);
    // The sign-up and new-password rules: the first failing rule's message, or an empty text.
    static QString passwordRuleError(const QString& password);
    // How long "Continue" on the e-mail waits before the password step; tests shorten it.
    static void setStepDelayForTesting(std::chrono::milliseconds delay);

    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString code() const { return m_code; }
    void setCode(const QString& code);
    bool signUpMode() const { return m_signUpMode; }
    bool passwordStepShown() const { return m_passwordStepShown; }
    bool verificationStepShown() const { return m_verificationStepShown; }
    bool resetFlow() const { return m_resetFlow; }
    bool resetCodeSent() const { return m_resetCodeSent; }
    bool newPasswordStepShown() const { return m_newPasswordStepShown; }
    bool busy() const { return m_busy; }
    bool passwordHidden() const { return m_passwordHidden; }
    bool toggleHovered() const { return m_toggleHovered; }
    void setToggleHovered(bool hovered);
    double strengthScore() const { return m_strengthScore; }
    QString strengthLabel() const { return m_strengthLabel; }
    QColor strengthColor() const { return m_strengthColor; }

    Form form() const;
    QString title() const;
    QString subtitle() const;
    QString mainButtonText() const;
    QString termsPrefix() const;
    QString togglePrompt() const;
    QString toggleAction() const;
    bool strengthShown() const;

    // The main button (and Enter in a field): runs the current step; ignored while busy.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void togglePasswordHidden();
    Q_INVOKABLE void toggleAuthMode() { _toggleAuthMode(); }
    Q_INVOKABLE void changeEmail() { _changeEmail(); }
    Q_INVOKABLE void forgotPassword() { _startForgotPasswordFlow(); }
    Q_INVOKABLE void backToLogin() { _cancelForgotPasswordFlow(); }
    Q_INVOKABLE void openTerms() { _openLink(QStringLiteral("/terms")); }
    Q_INVOKABLE void openPrivacy() { _openLink(QStringLiteral("/privacy")); }

    QCoro::Task<> _handleEmailSubmit();
    QCoro::Task<> _handlePasswordSubmit();
    QCoro::Task<> _verifyCode();
    void _changeEmail();
    void _startForgotPasswordFlow();
    QCoro::Task<> _handleForgotPasswordSubmit();
    void _handleResetCodeSubmit();
    QCoro::Task<> _handleNewPasswordSubmit();
    void _cancelForgotPasswordFlow();
    // After sign-in or verification: restore the account's cloud vault copy when there is one,
    // otherwise (and on any failure) go to the vault gate.
    QCoro::Task<> _checkCloudVault();
    void _checkPasswordStrength();
    void _toggleAuthMode();
    void _showError(const QString& message);
    void _openLink(const QString& path);

Q_SIGNALS:
    void emailChanged();
    void passwordChanged();
    void codeChanged();
    void stepChanged();
    void busyChanged();
    void passwordHiddenChanged();
    void toggleHoveredChanged();
    void strengthChanged();
    void textsChanged();

private:
    void setBusy(bool busy);
    // Applies a step change and announces it.
    template <typename Change> void changeStep(Change change);
    QString trimmedEmail() const { return m_email.trimmed(); }

    QString m_email;
    QString m_password;
    QString m_code;
    bool m_signUpMode = true;
    bool m_passwordStepShown = false;
    bool m_verificationStepShown = false;
    bool m_resetFlow = false;
    bool m_resetCodeSent = false;
    bool m_newPasswordStepShown = false;
    bool m_busy = false;
    bool m_passwordHidden = true;
    bool m_toggleHovered = false;
    double m_strengthScore = 0;
    QString m_strengthLabel;
    QColor m_strengthColor;
};
