// The account screens in the real app window, driven with real mouse and key events against the real
// orvelle-server: sign-up with the mailed code, sign-in, and the profile with its sessions sheet.

#include "app/AppHarness.h"
#include "app/Theme.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/TempDocumentsDir.h"
#include "terminal/TerminalSettings.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Pulls the statically linked OrvellePlugin QML module into this test binary, so the app window
// can load its QML types.
Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {
// One account is used throughout: it is signed up, then signed in, and the profile must show this
// same address.
const QString email = QStringLiteral("grace@example.org");
// This meets the sign-up rules and must score "Strong" on the strength label. Sign-in later types
// it after five backspaces clear "wrong".
const QString password = QStringLiteral("Gr4ce!pass");
// The vault is created with this password right after sign-up, and the profile test unlocks it
// with the same password.
const QString vaultPassword = QStringLiteral("Vault#2024pass");
} // namespace

// The slots share the server, the secure store, the documents directory and the device settings
// across test functions. Qt Test runs them in declaration order, so each slot depends on the
// account state the one before it left.
class AccountViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    // Holds the vault file, which the profile test checks exists before logout and is gone
    // afterwards.
    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
    // Lives for the whole test case, so the server dialog test can check that nothing was written
    // to the device base URL.
    QTemporaryDir m_config; // this device's settings file

    // The expected server line is built from the local server's port. Both the sign-in screen and
    // the profile must show this same text.
    QString serverLine() const { return QStringLiteral("Server: 127.0.0.1:%1").arg(m_server->url().port()); }

    // Comparing against only(...) checks that the navigator holds exactly that one route, with
    // nothing stacked beneath it.
    static QStringList routes() { return navigatorKey().routes(); }
    static QStringList only(const char* route) { return {QString::fromLatin1(route)}; }
    static QString textOf(QQuickItem* item)
    {
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    static QQuickItem* input(AppHarness& app, const char* field)
    {
        // Text and password fields wrap different inner items. The text input is tried first, then
        // the password input, and null is returned when the field has neither.
        QQuickItem* found = app.itemIn(QString::fromLatin1(field), QStringLiteral("textInput"));
        return found ? found : app.itemIn(QString::fromLatin1(field), QStringLiteral("passwordInput"));
    }

    // Every notice on screen, for failure messages.
    static QByteArray noticesShown()
    {
        QStringList texts;
        for (const auto& notice : Notices::instance().current())
            texts << notice.text;
        // The texts are joined with " | " into one byte string, so they can serve as a QVERIFY2
        // failure message.
        return texts.join(QStringLiteral(" | ")).toUtf8();
    }

    // The red bar showing `text`, if there is one.
    static bool redBarShows(const QString& text)
    {
        const auto notices = Notices::instance().current();
        // A notice counts only when both its text and its red colour match, so the same text in
        // another colour does not pass.
        return std::any_of(notices.begin(), notices.end(), [&](const Notices::Notice& n) {
            return n.text == text && n.color == Palette::red;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Called before any window is created.
        TestSupport::prepareViewTests();
        m_server = std::make_unique<TestSupport::CloudServer>();
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        // The app is pointed at the local server and a throwaway device settings file. Secure
        // store entries go under a test-only service name, and that store is emptied so no stored
        // token from an earlier run starts the app signed in.
        CloudConfig::setBaseUrlForTesting(m_server->url());
        CloudConfig::setDeviceSettingsFileForTesting(m_config.filePath(QStringLiteral("device.ini")));
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-account-view"));
        awaitTask(SecureStore::clearAll());
    }

    void cleanupTestCase()
    {
        // The store is cleared while the test service name is still set, and only then is the name
        // reset. The server goes last, after the documents directory.
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
        CloudConfig::setBaseUrlForTesting(QUrl());
        CloudConfig::setDeviceSettingsFileForTesting(QString());
        m_docs.reset();
        m_server.reset();
    }

    // Run in this order: each step starts the app where the one before left the account.

    // Before signing in: the server line, and its "Change" dialog refusing an address it must not keep.
    void serverLineOpensTheServerDialog()
    {
        // A new app window is built here. The account state comes from the secure store and server
        // left by previous slots.
        AppHarness app(QSize(1000, 700), AppHarness::Account::AsSetUp);
        QVERIFY(app.ok());
        // Polled with QTRY because the gate decides the route asynchronously after the window
        // opens.
        QTRY_COMPARE(routes(), only("/auth"));
        QVERIFY(app.waitSettled());
        QCOMPARE(textOf(app.item(QStringLiteral("serverLineText"))), serverLine());
        QVERIFY(!app.item(QStringLiteral("serverDialogTitle")));
        // Saves a screenshot under this name.
        app.shoot(QStringLiteral("auth-server-line"));

        app.click(QStringLiteral("serverChangeLink"));
        QTRY_VERIFY(app.item(QStringLiteral("serverDialogTitle")));
        QQuickItem* address = app.item(QStringLiteral("serverAddressField"));
        QVERIFY(address);
        // The dialog opens prefilled with the current base URL, which is the local server.
        QCOMPARE(textOf(address), m_server->url().toString());
        QTRY_VERIFY(address->hasActiveFocus());
        // Ctrl+A selects the prefilled address, so the typed text replaces it instead of being
        // appended.
        QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
        // A plain http address that is not local must be refused with the error shown below, and
        // the dialog stays open.
        app.type(QStringLiteral("http://sync.example.org"));
        app.click(QStringLiteral("serverSaveButton"));
        QTRY_COMPARE(
            textOf(app.item(QStringLiteral("serverDialogError"))),
            QStringLiteral("The address must start with https:// (plain http:// only on this computer)"));
        app.shoot(QStringLiteral("auth-server-dialog"));

        // Escape closes the dialog without saving. The server line is unchanged, and the empty
        // device base URL shows that nothing was stored.
        app.key(Qt::Key_Escape);
        QTRY_VERIFY(!app.item(QStringLiteral("serverDialogTitle")));
        QCOMPARE(textOf(app.item(QStringLiteral("serverLineText"))), serverLine());
        QVERIFY(CloudConfig::deviceBaseUrl().isEmpty());
    }

    // This starts with no stored session, so the app opens on the sign-up form.
    void signUpWithTheMailedCodeReachesVaultSetup()
    {
        AppHarness app(QSize(1000, 700), AppHarness::Account::AsSetUp);
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/auth"));
        QVERIFY(app.waitSettled());
        QVERIFY(!app.item(QStringLiteral("authCheckScreen"))); // the gate is gone
        QCOMPARE(textOf(app.item(QStringLiteral("authTitle"))), QStringLiteral("Create Account"));
        // Sign-up starts with the address alone. The password field appears only after a valid
        // address is submitted.
        QVERIFY(!app.item(QStringLiteral("passwordField")));
        app.shoot(QStringLiteral("auth-signup"));

        // A bad address: the red bar, and no password step.
        QQuickItem* emailInput = input(app, "emailField");
        // Null here would make the focus check below crash, so its presence is verified first.
        QVERIFY(emailInput);
        QTRY_VERIFY(emailInput->hasActiveFocus());
        // "grace@example" has no dot after the @, so the address check refuses it and shows the
        // red bar.
        app.type(QStringLiteral("grace@example"));
        app.click(QStringLiteral("authMainButton"));
        QTRY_VERIFY(redBarShows(QStringLiteral("Please enter a valid email")));
        QVERIFY(!app.item(QStringLiteral("passwordField")));

        // The earlier text is still in the field, so appending ".org" makes the full address.
        // Return submits like the main button.
        app.type(QStringLiteral(".org"));
        app.key(Qt::Key_Return);
        QTRY_VERIFY(app.item(QStringLiteral("passwordField")));
        // Once the password step is shown, the main button changes to "Create Account".
        QTRY_COMPARE(textOf(app.item(QStringLiteral("authMainButton"))), QStringLiteral("Create Account"));
        QQuickItem* passwordInput = input(app, "passwordField");
        QTRY_VERIFY(passwordInput->hasActiveFocus());
        app.type(password);
        // Checked without polling: the strength label updates as each character is typed.
        QCOMPARE(textOf(app.item(QStringLiteral("strengthLabel"))), QStringLiteral("Strong"));
        QVERIFY(app.item(QStringLiteral("strengthNote")));
        app.shoot(QStringLiteral("auth-signup-password"));
        app.click(QStringLiteral("authMainButton"));

        // The verification step: the code typed from the server's mail.
        QTRY_COMPARE(textOf(app.item(QStringLiteral("authTitle"))), QStringLiteral("Verify your email"));
        // The subtitle puts the address on its own line after a newline.
        QCOMPARE(textOf(app.item(QStringLiteral("authSubtitle"))),
                 QStringLiteral("We sent a 6-digit code to\n") + email);
        QVERIFY(app.item(QStringLiteral("changeEmailLink")));
        QQuickItem* codeInput = input(app, "codeField");
        QVERIFY(codeInput);
        QTRY_VERIFY(codeInput->hasActiveFocus());
        // Five digits are refused locally, before anything is sent to the server.
        app.type(QStringLiteral("12345"));
        app.click(QStringLiteral("authMainButton"));
        QTRY_VERIFY(redBarShows(QStringLiteral("Please enter the 6-digit code")));
        app.shoot(QStringLiteral("auth-verify"));
        // Five backspaces erase exactly the five typed digits, so the mailed code is not appended
        // to them.
        for (int i = 0; i < 5; ++i)
            app.key(Qt::Key_Backspace);
        // Reads the code that the server mailed to this address.
        app.type(m_server->latestCode(email));
        app.click(QStringLiteral("authMainButton"));

        QTRY_COMPARE(routes(), only("/setup"));
        QVERIFY(app.waitSettled());
        QVERIFY(app.item(QStringLiteral("setupVaultPage")));
        // A verified sign-up leaves a stored session behind.
        QVERIFY(awaitTask(AuthService::instance().isLoggedIn()));

        // The vault is created on this device.
        awaitTask(VaultService::instance().createVault(vaultPassword));
        // The vault is created directly through the service and then locked, so the next slot's
        // app starts on the unlock screen. The vault file is also what the logout check relies on.
        VaultService::instance().lockVault();
    }

    // Depends on the account and vault created by the previous slot.
    void signInAfterSignOutReachesUnlock()
    {
        // Signed out before the window is built, so the gate shows the account screen.
        awaitTask(AuthService::instance().logout());
        AppHarness app(QSize(1000, 700), AppHarness::Account::AsSetUp);
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/auth"));
        QVERIFY(app.waitSettled());

        // The screen opens in sign-up mode. This link switches it to sign-in, which changes the
        // title and the terms text.
        app.click(QStringLiteral("modeToggleLink"));
        QTRY_COMPARE(textOf(app.item(QStringLiteral("authTitle"))), QStringLiteral("Welcome Back"));
        QCOMPARE(textOf(app.item(QStringLiteral("termsPrefix"))),
                 QStringLiteral("By logging in, you agree to our "));
        QQuickItem* emailInput = input(app, "emailField");
        // The field is clicked so that focus is in it before typing.
        app.click(emailInput);
        QTRY_VERIFY(emailInput->hasActiveFocus());
        app.type(email);
        app.key(Qt::Key_Return);
        QTRY_VERIFY(app.item(QStringLiteral("forgotPasswordLink")));
        // After the address step, focus moves into the password field, so the typed text below
        // goes there.
        QTRY_VERIFY(input(app, "passwordField")->hasActiveFocus());

        // A wrong password: the server's text, and the screen stays.
        app.type(QStringLiteral("wrong"));
        // Sign-in never shows the strength indicator, even while typing.
        QVERIFY(!app.item(QStringLiteral("strengthBar"))); // no indicator when signing in
        app.key(Qt::Key_Return);
        QTRY_VERIFY(redBarShows(QStringLiteral("Invalid email or password")));
        // Waits until the request has finished and the button is enabled again; otherwise the
        // clicks below could be ignored.
        QTRY_VERIFY(app.item(QStringLiteral("authMainButton"))->isEnabled());
        app.shoot(QStringLiteral("auth-login-error"));

        // This is the same field the typed "wrong" went into.
        QQuickItem* passwordInput = input(app, "passwordField");
        // The password step may still be sliding open under the main button: click the field once it
        // is drawn above the button, as a person would.
        QQuickItem* mainButton = app.item(QStringLiteral("authMainButton"));
        // Scene coordinates are compared: the field's bottom edge must be at or above the button's
        // top edge before the click, so the click lands on the field.
        QTRY_VERIFY(passwordInput->mapToScene(QPointF(0, passwordInput->height())).y() <=
                    mainButton->mapToScene(QPointF(0, 0)).y());
        app.click(passwordInput);
        // "wrong" has five characters, so five backspaces empty the field before the real password
        // is typed.
        for (int i = 0; i < 5; ++i)
            app.key(Qt::Key_Backspace);
        app.type(password);
        QCOMPARE(textOf(passwordInput), password);
        app.click(QStringLiteral("authMainButton"));
        // On failure, the notices on screen are printed as the message.
        QTRY_VERIFY2(routes() == only("/unlock"), noticesShown().constData());
        QVERIFY(app.waitSettled());
    }

    // Depends on the session and vault left by sign-in.
    void profileShowsTheAccountAndSignsOut()
    {
        // Tall enough for every tile of the profile without scrolling.
        AppHarness app(QSize(1000, 860), AppHarness::Account::AsSetUp);
        QVERIFY(app.ok());
        // The stored session from the previous slot is enough to pass the gate.
        QTRY_COMPARE(routes(), only("/unlock")); // the gate validated the stored session
        // The vault is unlocked through the service, and the route is replaced with home, skipping
        // the unlock screen.
        QVERIFY(awaitTask(VaultService::instance().unlockVault(vaultPassword)));
        navigatorKey().replace(QStringLiteral("/home"));
        QVERIFY(app.waitSettled());

        app.click(QStringLiteral("railItemProfile"));
        // Polled because the profile page loads the account's address asynchronously.
        QTRY_COMPARE(textOf(app.item(QStringLiteral("profileEmail"))), email);
        QCOMPARE(textOf(app.item(QStringLiteral("profileServerText"))), serverLine());
        QCOMPARE(textOf(app.item(QStringLiteral("profileServerNote"))),
                 QStringLiteral("To use another server, sign out first."));
        // Each missing tile is reported by its own name.
        for (const char* tile : {"activeSessionsTile", "securityTile", "termsTile", "privacyTile",
                                 "supportTile", "logoutTile", "deleteAccountTile"})
            QVERIFY2(app.item(QString::fromLatin1(tile)), tile);
        app.shoot(QStringLiteral("profile"));

        // Bold as bright, a setting of this device: on at first, a tap turns it off and another on again.
        QQuickItem* boldTile = app.item(QStringLiteral("boldIsBrightTile"));
        // Bold-as-bright starts on. The first click must turn it off and the second back on, with
        // both the stored setting and the tile's checked state matching after each click.
        QVERIFY(boldTile->property("checked").toBool());
        for (const bool on : {false, true}) {
            app.click(boldTile);
            QCOMPARE(TerminalSettings::boldIsBright(), on);
            QCOMPARE(boldTile->property("checked").toBool(), on);
        }

        // The sheet lists both sessions of this account (sign-up and sign-in), the current one outlined.
        app.click(QStringLiteral("activeSessionsTile"));
        // Waiting for the second item means both sessions have been loaded into the sheet.
        QTRY_VERIFY(app.item(QStringLiteral("sessionItem1")));
        QVERIFY(app.item(QStringLiteral("logoutAllButton")));
        // The current session is told apart by a border wider than zero, and exactly one item may
        // have it.
        int outlined = 0;
        for (const char* name : {"sessionItem0", "sessionItem1"}) {
            QQuickItem* item = app.item(QString::fromLatin1(name));
            // Both sessions must show this location text.
            QCOMPARE(textOf(findItemIn(item, "sessionLocation")), QStringLiteral("Unknown, Unknown"));
            if (item->property("border").value<QObject*>()->property("width").toReal() > 0)
                ++outlined;
        }
        QCOMPARE(outlined, 1);
        app.shoot(QStringLiteral("sessions-sheet"));

        // Revoke the other session with its own button: one item stays.
        QQuickItem* other = nullptr;
        // The item with a zero-width border is the session that is not current.
        for (const char* name : {"sessionItem0", "sessionItem1"}) {
            QQuickItem* item = app.item(QString::fromLatin1(name));
            if (item->property("border").value<QObject*>()->property("width").toReal() == 0)
                other = item;
        }
        // The revoke button is searched for inside the chosen item, not across the whole window.
        app.click(findItemIn(other, "revokeSessionButton"));
        // After the revoke one item remains, under the first index.
        QTRY_VERIFY(!app.item(QStringLiteral("sessionItem1")));
        QVERIFY(app.item(QStringLiteral("sessionItem0")));
        QTRY_COMPARE(Notices::instance().last().text, QStringLiteral("Session revoked"));

        app.click(QStringLiteral("closeSessionsButton"));
        // A sheet count of zero shows that the sessions sheet has closed.
        QTRY_COMPARE(Sheets::instance().count(), 0);

        // Logout: the account screen alone, the vault file gone.
        QVERIFY(QFileInfo::exists(m_docs->vaultFile()));
        app.click(QStringLiteral("logoutTile"));
        QTRY_COMPARE(routes(), only("/auth"));
        QVERIFY(app.waitSettled());
        QVERIFY(app.item(QStringLiteral("authPage")));
        // Logout removes the vault file and also ends the stored session.
        QVERIFY(!QFileInfo::exists(m_docs->vaultFile()));
        QVERIFY(!awaitTask(AuthService::instance().isLoggedIn()));
    }

private:
    // Searches only beneath `scope`, so names that repeat in every session item resolve to the one
    // inside that item.
    static QQuickItem* findItemIn(QQuickItem* scope, const char* name)
    {
        return TestSupport::findItem(scope, QString::fromLatin1(name));
    }
};

// Creates the application object and runs the private slots once each, in declaration order.
QTEST_MAIN(AccountViewTest)
#include "tst_account_view.moc"
