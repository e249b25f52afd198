/*
 * Backs the vault setup screen. Each password edit recomputes a strength score made of four
 * quarter-point checks. Create validates both fields, asks the vault service to create the vault
 * with the chosen cipher, and then replaces the screen with home. The creating flag drives the
 * busy state and also blocks a second creation while one is still running.
 */
#include "SetupVaultPage.h"

#include "app/Navigator.h"
#include "app/Routes.h"
#include "app/Theme.h"
#include "core/SetIfChanged.h"
#include "services/VaultCipher.h"
#include "services/VaultService.h"

namespace {

// Only characters from this set count as special, so a symbol outside it such as '-' or '_' adds
// nothing to the strength score and does not satisfy validate().
const QString specialCharacters = QStringLiteral("!@#$%^&*(),.?\":{}|<>");

// Only the ASCII range counts here, so a capital such as 'É' does not earn the capital-letter
// quarter.
bool hasAsciiCapital(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
}

bool hasAsciiDigit(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

bool SetupVaultPage::hasSpecialCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return specialCharacters.contains(c); });
}

// Each of the four checks adds 0.25. For example, "Abcdefg1" has length 8, a capital and a digit
// but no special character, so it scores 0.75 and is labelled "Good".
SetupVaultPage::Strength SetupVaultPage::passwordStrength(const QString& password)
{
    // An empty password gets score 0 with an empty label, whereas a non-empty one that passes no
    // check also scores 0 but is labelled "Weak".
    if (password.isEmpty())
        return {0, QString(), Palette::red};
    double score = 0;
    if (password.size() >= 8)
        score += 0.25;
    if (hasAsciiCapital(password))
        score += 0.25;
    if (hasAsciiDigit(password))
        score += 0.25;
    if (hasSpecialCharacter(password))
        score += 0.25;
    // The thresholds map one check to Weak, two to Fair, three to Good and all four to Strong.
    if (score <= 0.25)
        return {score, QStringLiteral("Weak"), Palette::red};
    if (score <= 0.5)
        return {score, QStringLiteral("Fair"), Palette::amber};
    if (score <= 0.75)
        return {score, QStringLiteral("Good"), Palette::blue};
    return {score, QStringLiteral("Strong"), Palette::green};
}

// Checks run in a fixed order and the first failure wins, so "password1" with a mismatched
// confirmation reports the missing capital and special character, not the mismatch.
QString SetupVaultPage::validate(const QString& password, const QString& confirmation)
{
    if (password.isEmpty())
        return QStringLiteral("Please enter a master password");
    // QString::size counts UTF-16 code units, so a character outside the Basic Multilingual Plane
    // counts as two toward the minimum of 8.
    if (password.size() < 8)
        return QStringLiteral("Password must be at least 8 characters");
    if (!hasAsciiCapital(password) || !hasAsciiDigit(password) || !hasSpecialCharacter(password))
        return QStringLiteral(
            "Password must contain at least 1 uppercase letter, 1 number, and 1 special character");
    if (confirmation != password)
        return QStringLiteral("Passwords do not match");
    return QString();
}

void SetupVaultPage::setPassword(const QString& password)
{
    // Strength is recomputed only when the text actually changed, which also keeps strengthChanged
    // from firing on a repeated identical write.
    if (setIfChanged(this, m_password, password, &SetupVaultPage::passwordChanged))
        _checkPasswordStrength();
}

void SetupVaultPage::setConfirmation(const QString& confirmation)
{
    setIfChanged(this, m_confirmation, confirmation, &SetupVaultPage::confirmationChanged);
}

void SetupVaultPage::setStrongEncryption(bool on)
{
    setIfChanged(this, m_strongEncryption, on, &SetupVaultPage::strongEncryptionChanged);
}

QString SetupVaultPage::strongEncryptionText()
{
    return QStringLiteral("Use strong encryption (needs Orvelle %1 on every device)")
        .arg(QStringLiteral(ORVELLE_VERSION));
}

void SetupVaultPage::togglePasswordHidden()
{
    m_passwordHidden = !m_passwordHidden;
    Q_EMIT passwordHiddenChanged();
}

void SetupVaultPage::toggleConfirmationHidden()
{
    m_confirmationHidden = !m_confirmationHidden;
    Q_EMIT confirmationHiddenChanged();
}

void SetupVaultPage::_checkPasswordStrength()
{
    m_strength = passwordStrength(m_password);
    Q_EMIT strengthChanged();
}

void SetupVaultPage::setCreating(bool creating)
{
    setIfChanged(this, m_creating, creating, &SetupVaultPage::creatingChanged);
}

void SetupVaultPage::setErrorMessage(const QString& message)
{
    setIfChanged(this, m_errorMessage, message, &SetupVaultPage::errorMessageChanged);
}

QCoro::Task<> SetupVaultPage::_createVault()
{
    if (m_creating)
        co_return; // one creation at a time
    setErrorMessage(QString());
    // The message is cleared first so that an earlier failure does not linger once validation
    // passes or a new failure replaces it.
    const QString failure = validate(m_password, m_confirmation);
    if (!failure.isEmpty()) {
        setErrorMessage(failure);
        co_return;
    }

    setCreating(true);
    // The strongEncryption toggle is read only now, at the moment of creation, so flipping it
    // afterwards has no effect on this vault.
    const auto created = co_await attempt(VaultService::instance().createVault(
        m_password, m_strongEncryption ? VaultCipher::kStrong : VaultCipher::kStandard));
    if (!created.alive())
        co_return;
    // Only the failure path resets creating, so the user can try again. On success the flag stays
    // set while the screen is replaced.
    if (created.failed()) {
        setErrorMessage(QStringLiteral("Failed to create vault: ") + created.error());
        setCreating(false);
        co_return;
    }
    if (isShown())
        navigatorKey().replace(Routes::home);
}
