// The account gate and a whole account life through the screens' controllers, against the real
// orvelle-server with tokens in the real Secret Service: sign-up, vault setup, restart, a second device,
// its sessions, a revoked device's next start, and account deletion.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Routes.h"
#include "app/Sheets.h"
#include "auth/AuthCheckScreen.h"
#include "auth/AuthPage.h"
#include "auth/SetupVaultPage.h"
#include "auth/UnlockVaultPage.h"
#include "auth/VaultCheckScreen.h"
#include "profile/ProfilePage.h"
#include "profile/SessionsSheet.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/RefusedPort.h"
#include "support/ScriptedHttpServer.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using TestSupport::awaitTask;

namespace {

// The one vault password used on both devices by createVault, makeLocalVault and the unlock steps.
const QString vaultPassword = QStringLiteral("Vault#2024pass");

// One installation of the app: its own documents directory and its own secure store entries.
struct Device
{
    // Becomes part of the secure store service name, so the two devices' tokens never share
    // entries.
    QString name;
    QTemporaryDir documents;

    // The vault file lives under the device's own temporary documents directory; hasVault is how
    // the tests see that a rejected or deleted account removed it.
    QString vaultFile() const { return documents.path() + QStringLiteral("/orvelle/vault.encrypted"); }
    bool hasVault() const { return QFileInfo::exists(vaultFile()); }

    // Makes this device the running one (as a fresh start of the app: the vault is locked).
    void use() const
    {
        // Sets the store service, resets the vault service and sets the documents directory
        // together, so all three point at the same device.
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-%1").arg(name));
        VaultService::resetForTesting();
        VaultFile::setDocumentsDirectoryForTesting(documents.path());
    }
};

// Returns no value when the key is missing, which is how the tests confirm a sign-out.
std::optional<QString> stored(const QString& key)
{
    return awaitTask(SecureStore::read(key));
}

} // namespace

class AccountScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    // Both devices are members, so their documents directories last for the whole run and a vault
    // made in one case can be found in a later step.
    Device m_a{QStringLiteral("screens-a"), {}};
    Device m_b{QStringLiteral("screens-b"), {}};

    static QStringList routes() { return navigatorKey().routes(); }
    // Comparing the stack with a one-entry list also checks that nothing remains below that route.
    static QStringList only(const char* route) { return {QString::fromLatin1(route)}; }

    // Starts the app on the running device: the gate decides.
    void startApp()
    {
        QVERIFY(navigatorKey().clearAndShow(Routes::start));
        AuthCheckScreen gate;
        // _checkAuth picks the next route; the gate must then have unmounted itself.
        awaitTask(gate._checkAuth());
        QVERIFY(!gate.isMounted());
    }

    void passVaultGate()
    {
        // Must be called only after sign-in has left exactly /vaultCheck on the stack; _checkVault
        // then moves on to /setup or /unlock.
        QCOMPARE(routes(), only("/vaultCheck"));
        VaultCheckScreen gate;
        awaitTask(gate._checkVault());
    }

    void createVault()
    {
        QCOMPARE(routes(), only("/setup"));
        SetupVaultPage setup;
        // The password and its confirmation match, so _createVault succeeds and /home replaces the
        // setup page.
        setup.setPassword(vaultPassword);
        setup.setConfirmation(vaultPassword);
        awaitTask(setup._createVault());
        QCOMPARE(routes(), only("/home"));
    }

    void makeLocalVault()
    {
        awaitTask(VaultService::instance().createVault(vaultPassword));
        // Locked again so that the gate finds an existing, locked vault, as it would after a
        // restart.
        VaultService::instance().lockVault();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One server serves every case; the 20 ms step delay keeps AuthPage's staged steps short,
        // and cleanupTestCase sets it back to 300 ms.
        m_server = std::make_unique<TestSupport::CloudServer>();
        AuthPage::setStepDelayForTesting(std::chrono::milliseconds(20));
        // Empties both devices' stores before any case, so tokens left from an earlier run cannot
        // sign a device in.
        for (const Device* device : {&m_a, &m_b}) {
            device->use();
            awaitTask(SecureStore::clearAll());
        }
    }

    void cleanupTestCase()
    {
        for (const Device* device : {&m_a, &m_b}) {
            device->use();
            awaitTask(SecureStore::clearAll());
        }
        AuthPage::setStepDelayForTesting(std::chrono::milliseconds(300));
        SecureStore::setServiceForTesting(QString());
        VaultService::resetForTesting();
        VaultFile::setDocumentsDirectoryForTesting(QString());
        m_server.reset();
    }

    void init()
    {
        // Every case starts against the real server; rows that need a refused or failing cloud
        // change the base URL after this.
        CloudConfig::setBaseUrlForTesting(m_server->url());
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
    }

    void cleanup()
    {
        Sheets::resetForTesting();
        Dialogs::resetForTesting();
        Navigator::resetForTesting();
        CloudConfig::setBaseUrlForTesting(QUrl());
    }

    // --- the gate without a valid account ---

    void gateWhenTheSessionCannotBeConfirmed_data()
    {
        // One of "server", "refused" or "500".
        QTest::addColumn<QString>("cloud"); // what answers the validation
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("withVault");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("keepsSignIn");
        QTest::newRow("not signed in, old vault stays") << "server" << false << true << "/auth" << false;
        QTest::newRow("offline with vault") << "refused" << true << true << "/unlock" << true;
        QTest::newRow("offline without vault") << "refused" << true << false << "/setup" << true;
        QTest::newRow("server error 500") << "500" << true << true << "/unlock" << true;
        // The server does not know this refresh token, so it rejects it: the route is /auth, the
        // token is cleared, and because rejected is true the vault is expected to be gone.
        QTest::newRow("unknown session rejected") << "server" << true << true << "/auth" << false;
    }

    void gateWhenTheSessionCannotBeConfirmed()
    {
        QFETCH(QString, cloud);
        QFETCH(bool, signedIn);
        QFETCH(bool, withVault);
        QFETCH(QString, route);
        QFETCH(bool, keepsSignIn);

        // Starts from an empty store with no vault file, then adds a vault and a token as the row
        // asks.
        m_a.use();
        awaitTask(SecureStore::clearAll());
        QFile::remove(m_a.vaultFile());
        if (withVault)
            makeLocalVault();
        if (signedIn)
            awaitTask(
                SecureStore::write(SecureStore::kRefreshToken, QStringLiteral("refresh-token-of-nobody")));

        // Answers every request with 500, but is used only in the "500" row.
        TestSupport::ScriptedHttpServer failing([](const auto&) {
            return TestSupport::ScriptedHttpServer::json(500, R"({"error":"Internal server error"})");
        });
        if (cloud == QLatin1String("refused"))
            CloudConfig::setBaseUrlForTesting(TestSupport::refusedUrl());
        else if (cloud == QLatin1String("500"))
            CloudConfig::setBaseUrlForTesting(failing.url());

        startApp();
        QCOMPARE(routes(), QStringList{route});
        QCOMPARE(stored(SecureStore::kRefreshToken).has_value(), keepsSignIn);
        // Only a rejected session costs the vault.
        const bool rejected = signedIn && !keepsSignIn;
        // Example: "offline with vault" has signedIn and keepsSignIn both true, so rejected is
        // false and the vault must still exist.
        QCOMPARE(m_a.hasVault(), withVault && !rejected);
    }

    // --- a whole account life on two devices ---

    void accountLifeOnTwoDevices()
    {
        const QString email = QStringLiteral("erin@example.org");
        const QString password = QStringLiteral("Acc0unt!pass");

        // Device A: first start, not signed in; sign up with the mailed code.
        m_a.use();
        startApp();
        QCOMPARE(routes(), only("/auth"));
        {
            AuthPage auth;
            auth.setEmail(email);
            // A new address leads to sign-up: after the password step the page asks for the code
            // that the server mailed.
            awaitTask(auth._handleEmailSubmit());
            auth.setPassword(password);
            awaitTask(auth._handlePasswordSubmit());
            QVERIFY(auth.verificationStepShown());
            auth.setCode(m_server->latestCode(email));
            awaitTask(auth._verifyCode());
        }
        // After verification, the stack holds only /vaultCheck; the device has no vault yet, so
        // setup follows.
        passVaultGate();
        createVault();
        QVERIFY(m_a.hasVault());
        QVERIFY(stored(SecureStore::kAccessToken));
        QVERIFY(stored(SecureStore::kRefreshToken));
        QVERIFY(stored(SecureStore::kUserId));

        // Restart: the gate validates the stored session and goes to unlock.
        m_a.use();
        // use() resets the vault service, so this start is like a relaunch with the stored tokens.
        startApp();
        QCOMPARE(routes(), only("/unlock"));
        QVERIFY(stored(SecureStore::kAccessToken));
        {
            UnlockVaultPage unlock;
            unlock.setPassword(vaultPassword);
            awaitTask(unlock._unlockVault());
            QCOMPARE(routes(), only("/home"));
        }

        // Device B signs in; no vault there yet.
        m_b.use();
        startApp();
        QCOMPARE(routes(), only("/auth"));
        {
            AuthPage auth;
            // The mode is switched before the email step; after the password step there is no code
            // step, unlike the sign-up on device A.
            auth.toggleAuthMode();
            auth.setEmail(email);
            awaitTask(auth._handleEmailSubmit());
            auth.setPassword(password);
            awaitTask(auth._handlePasswordSubmit());
        }
        passVaultGate();
        createVault();

        // B's sessions: two devices, B's own marked current. B revokes A.
        {
            // The sheet is opened through Sheets so that close() later brings the open count back
            // to zero.
            auto opened =
                Sheets::instance().open(Navigator::pageUrl(QStringLiteral("profile/SessionsSheet.qml")));
            SessionsSheet sheet;
            awaitTask(sheet._loadSessions());
            QVERIFY(!sheet.loading());
            QCOMPARE(sheet.errorText(), QString());
            // One session for each device, with only B's marked as current.
            QCOMPARE(sheet.sessions().size(), 2);
            QCOMPARE(std::count_if(sheet.sessions().begin(), sheet.sessions().end(),
                                   [](const Session& s) { return s.isCurrent; }),
                     1);
            for (const Session& session : sheet.sessions()) {
                QCOMPARE(session.deviceType, QStringLiteral("linux"));
                QCOMPARE(Session::iconFor(session.deviceType), QStringLiteral("computer"));
            }
            const auto other = std::find_if(sheet.sessions().begin(), sheet.sessions().end(),
                                            [](const Session& s) { return !s.isCurrent; });
            // Revokes A's session; the list then holds only B's session and a notice reports the
            // revocation.
            awaitTask(sheet._logoutSession(other->sessionId));
            QCOMPARE(sheet.sessions().size(), 1);
            QVERIFY(sheet.sessions().constFirst().isCurrent);
            QCOMPARE(Notices::instance().last().text, QStringLiteral("Session revoked"));
            sheet.close();
            QCOMPARE(Sheets::instance().count(), 0);
        }

        // A's next start: the session is rejected; A is signed out and its vault is gone.
        m_a.use();
        // A's vault is still on disk right up to the start that finds its session revoked.
        QVERIFY(m_a.hasVault());
        startApp();
        QCOMPARE(routes(), only("/auth"));
        // Rejection clears all three stored values and deletes the local vault.
        QVERIFY(!stored(SecureStore::kRefreshToken));
        QVERIFY(!stored(SecureStore::kAccessToken));
        QVERIFY(!stored(SecureStore::kUserId));
        QVERIFY(!m_a.hasVault());

        // B deletes the account from its profile: "Cancel" sends nothing, "Delete Account" ends it.
        m_b.use();
        startApp();
        QCOMPARE(routes(), only("/unlock"));
        // Unlocked through the service, then the route is replaced with /home, so the profile
        // opens from home as it would for a user.
        awaitTask(VaultService::instance().unlockVault(vaultPassword));
        QVERIFY(navigatorKey().replace(QStringLiteral("/home")));
        {
            ProfilePage profile;
            awaitTask(profile._loadEmail());
            QCOMPARE(profile.emailText(), email);

            // The task does not finish until the dialog is answered.
            auto cancelled = profile._showDeleteAccountDialog();
            QVERIFY(Dialogs::instance().confirmOpen());
            QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Delete Account?"));
            Dialogs::instance().answer(false);
            // A cancel sends nothing: the route stays /home and the server still lists this
            // session.
            awaitTask(std::move(cancelled));
            QCOMPARE(routes(), only("/home"));
            QCOMPARE(awaitTask(AuthService::instance().getSessions()).size(), size_t(1)); // still there

            auto confirmed = profile._showDeleteAccountDialog();
            Dialogs::instance().answer(true);
            // Confirming deletes the account, signs out, deletes the vault, locks it and returns
            // to /auth, as the checks below confirm.
            awaitTask(std::move(confirmed));
        }
        QCOMPARE(routes(), only("/auth"));
        QVERIFY(!stored(SecureStore::kRefreshToken));
        QVERIFY(!m_b.hasVault());
        QVERIFY(!VaultService::instance().isUnlocked());

        // The account is gone: signing in again is refused.
        AuthPage auth;
        auth.toggleAuthMode();
        auth.setEmail(email);
        awaitTask(auth._handleEmailSubmit());
        auth.setPassword(password);
        // Cleared so that last() can only be the notice from this sign-in attempt.
        Notices::resetForTesting();
        awaitTask(auth._handlePasswordSubmit());
        // The deleted account is refused with the same message as a wrong password.
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Invalid email or password"));
        QCOMPARE(routes(), only("/auth"));
    }
};

QTEST_MAIN(AccountScreensTest)
#include "tst_account_screens.moc"
