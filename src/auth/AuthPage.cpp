/*
 * Drives the account screen as a small state machine over flag fields. m_resetFlow,
 * m_verificationStepShown, m_passwordStepShown, m_resetCodeSent and m_newPasswordStepShown pick
 * the form, and form() and the text getters read only these flags. submit() sends each press to
 * one handler per step. Each handler checks the fields and sets busy while an AuthService call
 * runs. It then either shows the failure in the notice bar or moves a flag on through changeStep,
 * which emits stepChanged and textsChanged so QML rereads every derived text. A successful sign-in
 * or verification ends in _checkCloudVault, which replaces the screen.
 */
#include "AuthPage.h"

#include "RestoreCloudVaultPage.h"
#include "SetupVaultPage.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "core/SetIfChanged.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SyncService.h"

#include <QCoroTimer>
#include <QDesktopServices>
#include <QPointer>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace {

// Pause before the password step appears. It is file-level state, so setStepDelayForTesting
// changes it for every AuthPage.
std::chrono::milliseconds g_stepDelay{300};

const QString kCodeError = QStringLiteral("Please enter the 6-digit code");

} // namespace

QString AuthPage::emailError(const QString& trimmedEmail)
{
    // \w here is ASCII only: letters, digits and "_".
    static const QRegularExpression pattern(emailPattern);
    if (trimmedEmail.isEmpty())
        return QStringLiteral("Please enter your email");
    if (!pattern.match(trimmedEmail).hasMatch())
        return QStringLiteral("Please enter a valid email");
    return QString();
}

QString AuthPage::passwordRuleError(const QString& password)
{
    // The account password follows the master password's rules (length, then composition).
    return SetupVaultPage::validate(password, password);
}

void AuthPage::setStepDelayForTesting(std::chrono::milliseconds delay)
{
    g_stepDelay = delay;
}

void AuthPage::setEmail(const QString& email)
{
    if (setIfChanged(this, m_email, email, &AuthPage::emailChanged))
        Q_EMIT textsChanged(); // the subtitles name the address
}

void AuthPage::setPassword(const QString& password)
{
    // Re-scores only on a real change, so the strength indicator follows each edit without extra
    // signals.
    if (setIfChanged(this, m_password, password, &AuthPage::passwordChanged))
        _checkPasswordStrength();
}

void AuthPage::setCode(const QString& code)
{
    setIfChanged(this, m_code, code, &AuthPage::codeChanged);
}

void AuthPage::setToggleHovered(bool hovered)
{
    setIfChanged(this, m_toggleHovered, hovered, &AuthPage::toggleHoveredChanged);
}

void AuthPage::setBusy(bool busy)
{
    setIfChanged(this, m_busy, busy, &AuthPage::busyChanged);
}

// The flags change first and both signals fire afterwards. Listeners that reread title or
// mainButtonText therefore see the finished step, not a half-applied one.
template <typename Change> void AuthPage::changeStep(Change change)
{
    change();
    Q_EMIT stepChanged();
    Q_EMIT textsChanged();
}

void AuthPage::togglePasswordHidden()
{
    m_passwordHidden = !m_passwordHidden;
    Q_EMIT passwordHiddenChanged();
}

// Verification wins over the reset flag, and both win over the account form. The password sub-step
// of the account form has no Form value of its own; mainButtonText and submit read
// m_passwordStepShown for it.
AuthPage::Form AuthPage::form() const
{
    if (m_verificationStepShown)
        return Form::Verification;
    if (m_resetFlow)
        return Form::Reset;
    return Form::Account;
}

QString AuthPage::title() const
{
    if (m_verificationStepShown)
        return QStringLiteral("Verify your email");
    if (m_resetFlow)
        return QStringLiteral("Reset Password");
    return m_signUpMode ? QStringLiteral("Create Account") : QStringLiteral("Welcome Back");
}

QString AuthPage::subtitle() const
{
    if (m_verificationStepShown)
        return QStringLiteral("We sent a 6-digit code to\n") + m_email;
    if (!m_resetFlow)
        return m_signUpMode ? QStringLiteral("Sign up to start using Orvelle")
                            : QStringLiteral("Login to access your vault");
    if (m_resetCodeSent)
        return QStringLiteral("Enter the code sent to\n") + m_email;
    return QStringLiteral("Enter your email to receive a reset code");
}

// The Account case breaks out of the switch so that its text is chosen below from the password
// step and the mode. Example: sign-up mode with the password step shown gives "Create Account".
QString AuthPage::mainButtonText() const
{
    switch (form()) {
    case Form::Verification:
        return QStringLiteral("Verify");
    case Form::Reset:
        if (!m_resetCodeSent)
            return QStringLiteral("Send Reset Code");
        return m_newPasswordStepShown ? QStringLiteral("Reset Password") : QStringLiteral("Continue");
    case Form::Account:
        break;
    }
    if (!m_passwordStepShown)
        return QStringLiteral("Continue");
    return m_signUpMode ? QStringLiteral("Create Account") : QStringLiteral("Login");
}

QString AuthPage::termsPrefix() const
{
    return m_signUpMode ? QStringLiteral("By creating an account, you agree to our ")
                        : QStringLiteral("By logging in, you agree to our ");
}

QString AuthPage::togglePrompt() const
{
    return m_signUpMode ? QStringLiteral("Already have an account? ")
                        : QStringLiteral("Don't have an account? ");
}

QString AuthPage::toggleAction() const
{
    return m_signUpMode ? QStringLiteral("Login") : QStringLiteral("Sign up");
}

// Only while a new password is being chosen (sign-up or reset) and only once something is typed.
// Sign-in never shows it.
bool AuthPage::strengthShown() const
{
    return (m_signUpMode || m_resetFlow) && !m_password.isEmpty();
}

// The asynchronous handlers repeat the m_busy check themselves because they are public and can be
// called without going through submit.
void AuthPage::submit()
{
    if (m_busy)
        return;
    switch (form()) {
    case Form::Verification:
        _verifyCode();
        return;
    case Form::Reset:
        if (!m_resetCodeSent)
            _handleForgotPasswordSubmit();
        else if (!m_newPasswordStepShown)
            _handleResetCodeSubmit();
        else
            _handleNewPasswordSubmit();
        return;
    case Form::Account:
        if (!m_passwordStepShown)
            _handleEmailSubmit();
        else
            _handlePasswordSubmit();
        return;
    }
}

void AuthPage::_showError(const QString& message)
{
    Notices::instance().showError(message);
}

// Copies score, label and colour from the master-password scorer. It also emits textsChanged
// because strengthShown depends on whether the password is empty.
void AuthPage::_checkPasswordStrength()
{
    const auto strength = SetupVaultPage::passwordStrength(m_password);
    m_strengthScore = strength.score;
    m_strengthLabel = strength.label;
    m_strengthColor = strength.color;
    Q_EMIT strengthChanged();
    Q_EMIT textsChanged(); // whether the indicator shows
}

// No request is made at this step: the address is only checked locally. The delay holds the busy
// state briefly before the password step appears.
QCoro::Task<> AuthPage::_handleEmailSubmit()
{
    if (m_busy)
        co_return;
    const QString failure = emailError(trimmedEmail());
    if (!failure.isEmpty()) {
        _showError(failure);
        co_return;
    }
    // The page can be destroyed during the sleep. The guard stops the coroutine from touching
    // members of a deleted object.
    QPointer<AuthPage> self(this);
    setBusy(true);
    co_await QCoro::sleepFor(g_stepDelay);
    if (!self)
        co_return;
    setBusy(false);
    changeStep([&] { m_passwordStepShown = true; });
}

QCoro::Task<> AuthPage::_handlePasswordSubmit()
{
    if (m_busy)
        co_return;
    if (m_password.isEmpty()) {
        _showError(QStringLiteral("Please enter your password"));
        co_return;
    }
    if (m_signUpMode) {
        const QString failure = passwordRuleError(m_password);
        if (!failure.isEmpty()) {
            _showError(failure);
            co_return;
        }
    }

    // Mode, address and password are copied before the await. Switching mode or editing the fields
    // during the request therefore cannot change which branch runs afterwards.
    const bool signingUp = m_signUpMode;
    const QString email = trimmedEmail();
    const QString password = m_password;
    setBusy(true);
    auto& auth = AuthService::instance();
    QCoro::Task<> request = signingUp ? auth.signup(email, password) : auth.login(email, password);
    const auto signedIn = co_await attempt(std::move(request));
    // If the result is not shown(), nothing on the page is updated, not even busy.
    if (!signedIn.shown())
        co_return;
    if (signedIn.failed()) {
        _showError(signedIn.error());
        setBusy(false);
        co_return;
    }
    // A new account must confirm its address first, so sign-up moves to the code step instead of
    // looking for a cloud vault.
    if (signingUp) {
        setBusy(false);
        changeStep([&] { m_verificationStepShown = true; });
        co_return;
    }
    co_await _checkCloudVault(); // busy stays on until the screen is replaced
}

// Only the length is checked locally. Any 6 characters pass, for example "12345a", and the service
// judges the code.
QCoro::Task<> AuthPage::_verifyCode()
{
    if (m_busy)
        co_return;
    const QString code = m_code.trimmed();
    if (code.size() != 6) {
        _showError(kCodeError);
        co_return;
    }
    const QString email = trimmedEmail();
    setBusy(true);
    const auto verified = co_await attempt(AuthService::instance().verifyEmail(email, code));
    if (!verified.shown())
        co_return;
    // Busy is cleared before _checkCloudVault here, whereas the sign-in path keeps it on through
    // the cloud lookup.
    setBusy(false);
    if (verified.failed()) {
        _showError(verified.error());
        co_return;
    }
    co_await _checkCloudVault();
}

// Leaves the verification step for the account form with m_passwordStepShown unchanged. The code
// is cleared so an old one does not carry over.
void AuthPage::_changeEmail()
{
    changeStep([&] { m_verificationStepShown = false; });
    setCode(QString());
}

// The fields are cleared after changeStep, so each setter emits its own signal. setEmail also
// re-emits textsChanged, and setPassword re-scores the now empty password.
void AuthPage::_startForgotPasswordFlow()
{
    changeStep([&] {
        m_resetFlow = true;
        m_passwordStepShown = false;
    });
    setEmail(QString());
    setCode(QString());
    setPassword(QString());
}

// Uses the same address checks as the account form. On success only m_resetCodeSent flips, and the
// address stays in place for resetPassword later.
QCoro::Task<> AuthPage::_handleForgotPasswordSubmit()
{
    if (m_busy)
        co_return;
    const QString failure = emailError(trimmedEmail());
    if (!failure.isEmpty()) {
        _showError(failure);
        co_return;
    }
    const QString email = trimmedEmail();
    setBusy(true);
    const auto sent = co_await attempt(AuthService::instance().forgotPassword(email));
    if (!sent.shown())
        co_return;
    setBusy(false);
    if (sent.failed()) {
        _showError(sent.error());
        co_return;
    }
    changeStep([&] { m_resetCodeSent = true; });
}

// Synchronous and local: the code is only length-checked here. It first reaches the service
// together with the new password in _handleNewPasswordSubmit.
void AuthPage::_handleResetCodeSubmit()
{
    if (m_code.trimmed().size() != 6) {
        _showError(kCodeError);
        return;
    }
    changeStep([&] { m_newPasswordStepShown = true; });
}

QCoro::Task<> AuthPage::_handleNewPasswordSubmit()
{
    if (m_busy)
        co_return;
    // The empty check comes first, so the message asks for the new password instead of reporting a
    // rule failure.
    if (m_password.isEmpty()) {
        _showError(QStringLiteral("Please enter your new password"));
        co_return;
    }
    const QString failure = passwordRuleError(m_password);
    if (!failure.isEmpty()) {
        _showError(failure);
        co_return;
    }
    const QString email = trimmedEmail();
    const QString code = m_code.trimmed();
    const QString password = m_password;
    setBusy(true);
    const auto reset = co_await attempt(AuthService::instance().resetPassword(email, code, password));
    if (!reset.shown())
        co_return;
    setBusy(false);
    if (reset.failed()) {
        _showError(reset.error());
        co_return;
    }
    Notices::instance().showSuccess(
        QStringLiteral("Password reset successful! Please login with your new password."));
    // Returning to sign-in clears the fields, including the address that was just used.
    _cancelForgotPasswordFlow();
}

// Clears only the reset flags; sign-up mode and the password step keep their values.
void AuthPage::_cancelForgotPasswordFlow()
{
    changeStep([&] {
        m_resetFlow = false;
        m_resetCodeSent = false;
        m_newPasswordStepShown = false;
    });
    setEmail(QString());
    setCode(QString());
    setPassword(QString());
}

QCoro::Task<> AuthPage::_checkCloudVault()
{
    // A cloud copy of the account's vault opens the restore screen with it; no copy, or any failure
    // (shown nowhere), leads to the vault gate, which decides between unlock and setup.
    const auto copy = co_await attempt(SyncService::instance().downloadVault());
    if (!copy.shown())
        co_return;
    // A download that succeeds can still carry no copy. Only a present copy opens the restore
    // screen; every other case goes to the vault gate.
    if (!copy.failed() && copy.value())
        RestoreCloudVaultPage::open(*copy.value());
    else
        navigatorKey().replace(Routes::vaultCheck);
}

// Clears every step flag, so switching mode always lands on the e-mail step of the account form,
// whichever step was showing. The address is kept; the password and code are cleared.
void AuthPage::_toggleAuthMode()
{
    changeStep([&] {
        m_signUpMode = !m_signUpMode;
        m_passwordStepShown = false;
        m_verificationStepShown = false;
        m_resetFlow = false;
        m_resetCodeSent = false;
        m_newPasswordStepShown = false;
    });
    setPassword(QString());
    setCode(QString());
    // Re-scores even when the password was already empty and setPassword therefore emitted
    // nothing.
    _checkPasswordStrength();
}

// Replaces only the path of the configured website address; its scheme and host stay. A false
// return from openUrl is reported as an error notice.
void AuthPage::_openLink(const QString& path)
{
    QUrl url = CloudConfig::websiteUrl();
    url.setPath(path);
    if (!QDesktopServices::openUrl(url))
        _showError(QStringLiteral("Could not open link"));
}
