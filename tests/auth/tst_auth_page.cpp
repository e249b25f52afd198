// The account screen's controller: its input checks as tables, its steps, and its requests against the
// real orvelle-server (codes read from the server's mail log, tokens in the real Secret Service).

#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Theme.h"
#include "auth/AuthPage.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/TempDocumentsDir.h"

#include <QDesktopServices>
#include <QTest>
#include <memory>

using TestSupport::awaitTask;

namespace {

// Meets every sign-up rule: at least eight characters, with an upper-case letter, a digit and a
// special character.
const QString strongPassword = QStringLiteral("Str0ng!pass");
// Several data rows expect this same composition message.
const QString composition =
    QStringLiteral("Password must contain at least 1 uppercase letter, 1 number, and 1 special character");

// Records the addresses QDesktopServices is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Addresses are kept in the order the handler received them.
    QList<QUrl> opened;
public Q_SLOTS:
    // Registered by its name "open" through QDesktopServices::setUrlHandler, so the slot's name
    // must stay the same.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// The server is shared by all test functions. The documents directory, secure store, navigator and
// page are made fresh for each function by init and cleanup.
class AuthPageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
    // Rebuilt for each screen opened, and destroyed before the navigator is reset.
    std::unique_ptr<AuthPage> m_page;

    AuthPage& page() { return *m_page; }
    // Reads the most recent notice on screen.
    static Notices::Notice lastNotice() { return Notices::instance().last(); }

    // A fresh account screen, shown alone as the app shows it.
    void openScreen()
    {
        // The old page is destroyed before the route stack is replaced and the new page built.
        // Notices are cleared last, so anything raised while building is dropped as well.
        m_page.reset();
        QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/auth")));
        m_page = std::make_unique<AuthPage>();
        Notices::resetForTesting();
    }

    // The red bar's text after `step`, or an empty text when no bar appeared.
    template <typename Step> QString errorAfter(Step step)
    {
        // Only the notice raised by `step` is seen. An empty text means no bar, and a non-red
        // notice gets a "<not red> " prefix, so a green message can never match an expected error.
        Notices::resetForTesting();
        step();
        if (lastNotice().text.isEmpty())
            return QString();
        if (lastNotice().color != Palette::red)
            return QStringLiteral("<not red> ") + lastNotice().text;
        return lastNotice().text;
    }

    // Signs up and verifies `email` through the screen; ends on "/vaultCheck".
    void createAccount(const QString& email, const QString& password)
    {
        // A fresh page starts in sign-up mode, so the steps are: address, password, then the
        // mailed code.
        openScreen();
        page().setEmail(email);
        awaitTask(page()._handleEmailSubmit());
        page().setPassword(password);
        awaitTask(page()._handlePasswordSubmit());
        // The verification step must be shown, otherwise no code was mailed to read below.
        QVERIFY(page().verificationStepShown());
        page().setCode(m_server->latestCode(email));
        awaitTask(page()._verifyCode());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/vaultCheck")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Step pauses are shortened to 20 ms for the run, and cleanupTestCase sets them back to
        // 300 ms.
        m_server = std::make_unique<TestSupport::CloudServer>();
        CloudConfig::setBaseUrlForTesting(m_server->url());
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-auth-page"));
        AuthPage::setStepDelayForTesting(std::chrono::milliseconds(20));
    }

    void cleanupTestCase()
    {
        awaitTask(SecureStore::clearAll());
        AuthPage::setStepDelayForTesting(std::chrono::milliseconds(300));
        SecureStore::setServiceForTesting(QString());
        CloudConfig::setBaseUrlForTesting(QUrl());
        m_server.reset();
    }

    void init()
    {
        // Each test gets a new documents directory and an empty store. The route table is
        // installed after the navigator reset, before openScreen shows "/auth".
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        awaitTask(SecureStore::clearAll());
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        openScreen();
    }

    void cleanup()
    {
        // The page is destroyed before the navigator is reset.
        m_page.reset();
        Navigator::resetForTesting();
        m_docs.reset();
    }

    // --- e-mail step ---

    void emailStepChecksTheTrimmedAddress_data()
    {
        // An empty error column means the address is accepted and the password step should follow.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("error");
        const QString empty = QStringLiteral("Please enter your email");
        const QString invalid = QStringLiteral("Please enter a valid email");
        QTest::newRow("empty") << "" << empty;
        // Whitespace alone trims to nothing, so it gets the "empty" message rather than the
        // "invalid" one.
        QTest::newRow("only spaces") << "   " << empty;
        QTest::newRow("plain") << "ada@example.org"
                               << "";
        // Surrounding spaces and a tab are trimmed before the check, so this address is accepted.
        QTest::newRow("spaces around") << "  ada@example.org \t"
                                       << "";
        QTest::newRow("dots, dashes, underscores, subdomains") << "a.b-c_d@mail.ex-ample.co"
                                                               << "";
        QTest::newRow("two-letter top label") << "x@y.io"
                                              << "";
        QTest::newRow("four-letter top label") << "x@y.info"
                                               << "";
        // The top label must have two to four letters: "io" and "info" pass, while "email" and "z"
        // are refused.
        QTest::newRow("five-letter top label") << "x@y.email" << invalid;
        QTest::newRow("one-letter top label") << "x@y.z" << invalid;
        QTest::newRow("no dot after @") << "x@localhost" << invalid;
        QTest::newRow("no @") << "ada.example.org" << invalid;
        QTest::newRow("two @") << "a@b@example.org" << invalid;
        QTest::newRow("space inside") << "a b@example.org" << invalid;
        // "+" is refused, like the non-ASCII letter below, because neither character is in the
        // accepted set.
        QTest::newRow("plus is not in the pattern") << "a+b@example.org" << invalid;
        QTest::newRow("non-ASCII letter") << "\u00e9@example.org" << invalid;
    }

    void emailStepChecksTheTrimmedAddress()
    {
        QFETCH(QString, email);
        QFETCH(QString, error);
        page().setEmail(email);
        QCOMPARE(errorAfter([&] { awaitTask(page()._handleEmailSubmit()); }), error);
        // The password step is shown exactly when no error appeared.
        QCOMPARE(page().passwordStepShown(), error.isEmpty());
        // Only the check works on the trimmed address; the field still holds the untrimmed text.
        QCOMPARE(page().email(), email); // the field keeps what was typed
        QVERIFY(!page().busy());
    }

    // The task is started but not yet awaited, so the page is still in its step pause when the
    // checks run.
    void emailStepIsBusyDuringItsPause()
    {
        page().setEmail(QStringLiteral("ada@example.org"));
        auto step = page()._handleEmailSubmit();
        QVERIFY(page().busy());
        QCOMPARE(page().mainButtonText(), QStringLiteral("Continue"));
        // submit() is called while busy, and the checks below show that only the one step ran.
        page().submit(); // a second press while busy does nothing
        awaitTask(std::move(step));
        QVERIFY(!page().busy());
        QVERIFY(page().passwordStepShown());
        // Once the password step is shown, the main button reads "Create Account".
        QCOMPARE(page().mainButtonText(), QStringLiteral("Create Account"));
    }

    // --- password step ---

    void passwordRulesApplyOnlyToSignUp_data()
    {
        // signUp=false switches the page to sign-in before the address step.
        QTest::addColumn<bool>("signUp");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        // Sign-in sends whatever was typed; the (unknown) account is then refused by the server.
        const QString refused = QStringLiteral("Invalid email or password");
        // An empty password is refused locally in both modes.
        QTest::newRow("sign-up, empty") << true << ""
                                        << "Please enter your password";
        QTest::newRow("sign-in, empty") << false << ""
                                        << "Please enter your password";
        // Length is checked before composition, so "Ab1!" gets the length message even though it
        // has every character kind.
        QTest::newRow("sign-up, short") << true << "Ab1!"
                                        << "Password must be at least 8 characters";
        QTest::newRow("sign-up, eight lower-case letters") << true << "abcdefgh" << composition;
        QTest::newRow("sign-up, no special character") << true << "Abcdefg1" << composition;
        // A dash does not count as a special character, so this password still fails composition.
        QTest::newRow("sign-up, dash is not special") << true << "Abcdef1-" << composition;
        // Sign-in skips the length and composition rules and sends the password. The server then
        // refuses the unknown account.
        QTest::newRow("sign-in, eight lower-case letters") << false << "abcdefgh" << refused;
        QTest::newRow("sign-in, short") << false << "ab" << refused;
    }

    void passwordRulesApplyOnlyToSignUp()
    {
        QFETCH(bool, signUp);
        QFETCH(QString, password);
        QFETCH(QString, error);
        if (!signUp)
            page().toggleAuthMode();
        page().setEmail(QStringLiteral("nobody@example.org"));
        // The address step must pass first, so the password step is shown.
        awaitTask(page()._handleEmailSubmit());
        page().setPassword(password);
        QCOMPARE(errorAfter([&] { awaitTask(page()._handlePasswordSubmit()); }), error);
        // Nothing moved on, the input stays and the button is free again.
        QVERIFY(!page().verificationStepShown());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/auth")});
        QCOMPARE(page().password(), password);
        QCOMPARE(page().email(), QStringLiteral("nobody@example.org"));
        QVERIFY(!page().busy());
    }

    void strengthIndicatorShowsForSignUpAndReset()
    {
        // Scores rise with character kinds: "Abcdefgh" is Fair and amber, adding a digit makes it
        // Good, and "Abcdef1!" with a special character is Strong and green.
        page().setPassword(QStringLiteral("Abcdefgh"));
        QCOMPARE(page().strengthLabel(), QStringLiteral("Fair"));
        QCOMPARE(page().strengthColor(), Palette::amber);
        QVERIFY(page().strengthShown());
        page().setPassword(QStringLiteral("Abcdefg1"));
        QCOMPARE(page().strengthLabel(), QStringLiteral("Good"));
        page().setPassword(QStringLiteral("Abcdef1!"));
        QCOMPARE(page().strengthLabel(), QStringLiteral("Strong"));
        QCOMPARE(page().strengthColor(), Palette::green);

        // Toggling resets the score and label. In sign-in the label is still computed ("Weak" for
        // "abc") but the indicator is hidden.
        page().toggleAuthMode(); // sign-in: cleared, and no indicator while typing
        QCOMPARE(page().strengthScore(), 0.0);
        QCOMPARE(page().strengthLabel(), QString());
        page().setPassword(QStringLiteral("abc"));
        QCOMPARE(page().strengthLabel(), QStringLiteral("Weak"));
        QVERIFY(!page().strengthShown());

        // The reset flow's new-password entry shows the indicator even though the page is in
        // sign-in mode.
        page().forgotPassword(); // the reset flow's new password shows it again
        page().setPassword(QStringLiteral("abc"));
        QVERIFY(page().strengthShown());
    }

    // --- codes ---

    void codesMustHaveSixCharacters_data()
    {
        // Two modes with five rows each make ten rows. Only the length after trimming is checked,
        // so six letters pass.
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("accepted");
        for (bool reset : {false, true}) {
            const char* step = reset ? "reset code" : "verification code";
            QTest::addRow("%s: five digits", step) << reset << "12345" << false;
            QTest::addRow("%s: seven digits", step) << reset << "1234567" << false;
            QTest::addRow("%s: empty", step) << reset << "" << false;
            QTest::addRow("%s: six digits with spaces around", step) << reset << " 123456 " << true;
            QTest::addRow("%s: six letters (not tested further)", step) << reset << "abcdef" << true;
        }
    }

    void codesMustHaveSixCharacters()
    {
        QFETCH(bool, reset);
        QFETCH(QString, code);
        QFETCH(bool, accepted);
        // An address is set because an accepted verification code is sent to the server for that
        // address.
        page().setEmail(QStringLiteral("nobody@example.org"));
        page().setCode(code);
        const QString codeError = QStringLiteral("Please enter the 6-digit code");
        if (reset) {
            // Accepted reset codes are not sent: the new password step follows.
            QCOMPARE(errorAfter([&] { page()._handleResetCodeSubmit(); }), accepted ? QString() : codeError);
            // The reset path runs without awaiting. An accepted code moves straight to the new
            // password step.
            QCOMPARE(page().newPasswordStepShown(), accepted);
        } else {
            // Accepted codes go to the server, which refuses them for this address.
            QCOMPARE(errorAfter([&] { awaitTask(page()._verifyCode()); }),
                     accepted ? QStringLiteral("Invalid or expired verification code") : codeError);
            // The code field keeps what was typed, untrimmed, and the page is no longer busy after
            // the request.
            QCOMPARE(page().code(), code);
            QVERIFY(!page().busy());
        }
    }

    // --- modes and texts ---

    void modeToggleKeepsTheEmailOnly()
    {
        // A fresh page opens in sign-up mode, and this is its text.
        QCOMPARE(page().title(), QStringLiteral("Create Account"));
        QCOMPARE(page().subtitle(), QStringLiteral("Sign up to start using Orvelle"));
        QCOMPARE(page().termsPrefix(), QStringLiteral("By creating an account, you agree to our "));
        QCOMPARE(page().togglePrompt() + page().toggleAction(),
                 QStringLiteral("Already have an account? Login"));

        // Every field is filled and the password step is shown, so the toggle's reset can be
        // checked.
        page().setEmail(QStringLiteral("ada@example.org"));
        awaitTask(page()._handleEmailSubmit());
        page().setPassword(QStringLiteral("Abcdef1!"));
        page().setCode(QStringLiteral("123"));
        page().toggleAuthMode();

        // The toggle keeps only the address. Password, code, password step and strength are all
        // cleared.
        QVERIFY(!page().signUpMode());
        QCOMPARE(page().email(), QStringLiteral("ada@example.org"));
        QCOMPARE(page().password(), QString());
        QCOMPARE(page().code(), QString());
        QVERIFY(!page().passwordStepShown());
        QCOMPARE(page().strengthScore(), 0.0);
        QCOMPARE(page().strengthLabel(), QString());
        QCOMPARE(page().title(), QStringLiteral("Welcome Back"));
        QCOMPARE(page().subtitle(), QStringLiteral("Login to access your vault"));
        QCOMPARE(page().mainButtonText(), QStringLiteral("Continue"));
        QCOMPARE(page().termsPrefix(), QStringLiteral("By logging in, you agree to our "));
        QCOMPARE(page().togglePrompt() + page().toggleAction(),
                 QStringLiteral("Don't have an account? Sign up"));

        // In sign-in the password step's button reads "Login". Toggling back hides that step
        // again.
        awaitTask(page()._handleEmailSubmit());
        QCOMPARE(page().mainButtonText(), QStringLiteral("Login"));
        page().toggleAuthMode();
        QVERIFY(page().signUpMode());
        QVERIFY(!page().passwordStepShown());
    }

    void termsLinksOpenTheWebsitePages()
    {
        // A handler for the website URL's scheme sends openUrl calls to the recorder instead of a
        // browser. It is removed right away so later tests are unaffected.
        UrlRecorder recorder;
        const QString scheme = CloudConfig::websiteUrl().scheme();
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
        page().openTerms();
        page().openPrivacy();
        QDesktopServices::unsetUrlHandler(scheme);
        // The expected pages are the website URL with its path set to "/terms" and "/privacy", in
        // that order.
        QUrl terms = CloudConfig::websiteUrl();
        terms.setPath(QStringLiteral("/terms"));
        QUrl privacy = CloudConfig::websiteUrl();
        privacy.setPath(QStringLiteral("/privacy"));
        QCOMPARE(recorder.opened, (QList<QUrl>{terms, privacy}));
        // A notice would mean that opening a page failed.
        QVERIFY(Notices::instance().current().empty());
    }

    // --- against the server ---

    void signUpVerifiesWithTheMailedCode()
    {
        // The address is given with spaces around it, so the test can check that the trimmed form
        // was sent.
        const QString email = QStringLiteral("carol@example.org");
        page().setEmail(QStringLiteral("  ") + email + QStringLiteral(" "));
        awaitTask(page()._handleEmailSubmit());
        page().setPassword(strongPassword);
        // While the sign-up request is in flight the page reports busy, and it clears once the
        // request finishes.
        auto signup = page()._handlePasswordSubmit();
        QVERIFY(page().busy());
        awaitTask(std::move(signup));
        QVERIFY(!page().busy());
        QVERIFY(page().verificationStepShown());
        QCOMPARE(page().title(), QStringLiteral("Verify your email"));
        QCOMPARE(page().subtitle(), QStringLiteral("We sent a 6-digit code to\n") + page().email());
        QCOMPARE(page().mainButtonText(), QStringLiteral("Verify"));

        // The trimmed address was sent: the code went to it.
        const QString code = m_server->latestCode(email);
        // latestCode looks up the trimmed address, so finding a six-character code there shows the
        // trimmed form was sent.
        QCOMPARE(code.size(), 6);

        // A wrong code: the server's text in the red bar, still at the code step.
        page().setCode(code == QStringLiteral("000000") ? QStringLiteral("111111")
                                                        : QStringLiteral("000000"));
        // The wrong code always differs from the real one: "000000", or "111111" when the real
        // code happens to be "000000".
        QCOMPARE(errorAfter([&] { awaitTask(page()._verifyCode()); }),
                 QStringLiteral("Invalid or expired verification code"));
        QVERIFY(page().verificationStepShown());

        // "Change email" goes back to the form with the address and password kept.
        page().changeEmail();
        // changeEmail leaves the code step and clears the code, but keeps the password and the
        // password step. Submitting again mails a new code.
        QVERIFY(!page().verificationStepShown());
        QCOMPARE(page().code(), QString());
        QCOMPARE(page().password(), strongPassword);
        QVERIFY(page().passwordStepShown());
        awaitTask(page()._handlePasswordSubmit());
        QVERIFY(page().verificationStepShown());

        // Nothing is stored before verification succeeds.
        QVERIFY(!awaitTask(AuthService::instance().isLoggedIn()));
        // The latest code is read after the second submit, and spaces are added around it to show
        // that the code is trimmed before sending.
        page().setCode(QStringLiteral(" ") + m_server->latestCode(email) + QStringLiteral(" "));
        awaitTask(page()._verifyCode());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/vaultCheck")});
        QVERIFY(awaitTask(AuthService::instance().isLoggedIn()));
        // The stored address is the trimmed one.
        QCOMPARE(awaitTask(AuthService::instance().getUserEmail()), std::optional<QString>(email));
    }

    void passwordResetReturnsToSignIn()
    {
        const QString email = QStringLiteral("dave@example.org");
        const QString newPassword = QStringLiteral("N3w!password");
        // The account is created and then signed out, so it has to be signed in again.
        createAccount(email, strongPassword);
        awaitTask(AuthService::instance().logout());

        openScreen();
        page().toggleAuthMode();
        page().setEmail(email);
        awaitTask(page()._handleEmailSubmit());
        page().setPassword(QStringLiteral("forgotten"));
        // Entering the reset flow clears the address and password typed before, and hides the
        // password step.
        page().forgotPassword();
        QVERIFY(page().resetFlow());
        QVERIFY(!page().passwordStepShown());
        QCOMPARE(page().email(), QString());
        QCOMPARE(page().password(), QString());
        QCOMPARE(page().title(), QStringLiteral("Reset Password"));
        QCOMPARE(page().subtitle(), QStringLiteral("Enter your email to receive a reset code"));
        QCOMPARE(page().mainButtonText(), QStringLiteral("Send Reset Code"));

        // submit() in the reset flow runs the address check first.
        QCOMPARE(errorAfter([&] { page().submit(); }), QStringLiteral("Please enter your email"));
        page().setEmail(email);
        awaitTask(page()._handleForgotPasswordSubmit());
        // Once the code is sent, the subtitle names the address and the button reads "Continue".
        QVERIFY(page().resetCodeSent());
        QCOMPARE(page().subtitle(), QStringLiteral("Enter the code sent to\n") + email);
        QCOMPARE(page().mainButtonText(), QStringLiteral("Continue"));

        // The code is read from the server's mail for the "reset" kind, not for verification.
        page().setCode(m_server->latestCode(email, QStringLiteral("reset")));
        // Runs without awaiting: the reset code is accepted locally, and the new password step
        // follows.
        page().submit();
        QVERIFY(page().newPasswordStepShown());
        QCOMPARE(page().mainButtonText(), QStringLiteral("Reset Password"));
        // The new password is checked with the sign-up rules, so an empty password or one lacking
        // character kinds is refused locally.
        QCOMPARE(errorAfter([&] { awaitTask(page()._handleNewPasswordSubmit()); }),
                 QStringLiteral("Please enter your new password"));
        page().setPassword(QStringLiteral("abcdefgh"));
        QCOMPARE(errorAfter([&] { awaitTask(page()._handleNewPasswordSubmit()); }), composition);

        page().setPassword(newPassword);
        Notices::resetForTesting();
        // Success shows a green notice for 4000 ms and returns to the sign-in form with every
        // field empty.
        awaitTask(page()._handleNewPasswordSubmit());
        QCOMPARE(lastNotice().text,
                 QStringLiteral("Password reset successful! Please login with your new password."));
        QCOMPARE(lastNotice().color, Palette::green);
        QCOMPARE(lastNotice().durationMs, 4000);
        // Back at the sign-in form, every field empty.
        QVERIFY(!page().resetFlow());
        QVERIFY(!page().resetCodeSent());
        QVERIFY(!page().newPasswordStepShown());
        QVERIFY(!page().signUpMode());
        QCOMPARE(page().title(), QStringLiteral("Welcome Back"));
        QCOMPARE(page().email(), QString());
        QCOMPARE(page().code(), QString());
        QCOMPARE(page().password(), QString());

        // The old password is refused with the server's text and the input stays; the new one signs in.
        page().setEmail(email);
        // The old password is refused and stays in the field, with the page no longer busy. The
        // new password then signs in.
        awaitTask(page()._handleEmailSubmit());
        page().setPassword(strongPassword);
        QCOMPARE(errorAfter([&] { awaitTask(page()._handlePasswordSubmit()); }),
                 QStringLiteral("Invalid email or password"));
        QCOMPARE(page().password(), strongPassword);
        QVERIFY(!page().busy());
        page().setPassword(newPassword);
        awaitTask(page()._handlePasswordSubmit());
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/vaultCheck")});
        QVERIFY(awaitTask(AuthService::instance().isLoggedIn()));
    }

    // The screen is replaced while the sign-in request is in flight.
    void resultForARemovedScreenIsDropped()
    {
        page().toggleAuthMode();
        page().setEmail(QStringLiteral("nobody@example.org"));
        awaitTask(page()._handleEmailSubmit());
        page().setPassword(QStringLiteral("whatever"));
        auto login = page()._handlePasswordSubmit();
        // clearAndShow swaps the route while the login task is still pending.
        QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/setup"))); // the screen went meanwhile
        Notices::resetForTesting();
        // The finished request must leave the new route alone and raise no notice.
        awaitTask(std::move(login));
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/setup")});
        QVERIFY(Notices::instance().current().empty());
    }
};

// Creates the application object and runs the private slots, with init and cleanup around each
// one.
QTEST_MAIN(AuthPageTest)
#include "tst_auth_page.moc"
