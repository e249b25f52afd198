// The profile and the device sessions sheet through their controllers: sessions as the service lists
// them, revoking one or all against the real orvelle-server, sign-out and account deletion. A scripted
// peer stands in only for replies the real service never gives (malformed session lists, a 500).

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "app/Theme.h"
#include "core/AppError.h"
#include "profile/ProfilePage.h"
#include "profile/Session.h"
#include "profile/SessionsSheet.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDocumentsDir.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using TestSupport::awaitTask;
using TestSupport::ScriptedHttpServer;

namespace {

// Account shared by every test in this class. initTestCase signs it up and verifies it once, so
// later tests only need to log in with it.
const QString email = QStringLiteral("heidi@example.org");
const QString password = QStringLiteral("He1di!pass");
// Relative page path. Navigator::pageUrl turns it into the URL handed to Sheets, so
// Sheets::instance().count() shows whether the sessions sheet is still open.
const QString sheetPage = QStringLiteral("profile/SessionsSheet.qml");

// Receives URLs in place of the system handler. QDesktopServices calls the slot named "open" for
// every URL whose scheme is registered to it, so the test can read what the profile asked to open
// without launching anything.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // URLs in the order they arrived. linksOpenTheWebsiteAndMail relies on this order matching the
    // order of its open* calls.
    QList<QUrl> opened;
public Q_SLOTS:
    // Must stay a slot with exactly this name, because setUrlHandler looks the method up by the
    // string "open" at run time.
    void open(const QUrl& url) { opened << url; }
};

// Returns the text of the error Session::fromJson throws for this JSON, or an empty string when
// parsing succeeds. The data-driven test can then check for failure with a single isEmpty().
QString failureOf(const Json& json)
{
    try {
        Session::fromJson(json);
    } catch (const std::exception& e) {
        // errorText turns the exception into the text the app would show. Only std::exception is
        // caught, so any other throw escapes and fails the test.
        return errorText(e);
    }
    return QString();
}

// An access token (unsigned: the app never checks signatures) with these claims.
QString tokenWithClaims(const Json& claims)
{
    // The claims are serialized compactly by dump() and encoded as base64url without trailing '='
    // padding, the form of a JWT payload segment.
    const QByteArray payload = QByteArray::fromStdString(claims.dump())
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The first and last segments are fixed text and only the middle one varies. This works
    // because, as noted above, the app reads the claims without verifying the signature.
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(payload) + QStringLiteral(".c2ln");
}

} // namespace

// One server serves the whole class, and each test gets a fresh documents directory. Server-side
// sessions and accounts therefore carry over between tests, while local vault files do not.
class ProfileTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    // Recreated in init and destroyed in cleanup, so each test starts without a vault file. Tests
    // call vaultFile() on it to see whether the local vault survived an action.
    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    // The bar the controllers raised most recently. Tests read its text, colour and duration.
    static Notices::Notice lastNotice() { return Notices::instance().last(); }

    // Opens the sessions sheet as the profile does and builds its controller.
    static std::unique_ptr<SessionsSheet> openSheet()
    {
        // The page is registered with Sheets before the controller is built. Tests then count open
        // sheets to see whether an action closed it.
        Sheets::instance().open(Navigator::pageUrl(sheetPage));
        // The new controller starts in the loading state; sheetRevokesOneSessionAtATime checks
        // loading() before anything is awaited.
        return std::make_unique<SessionsSheet>();
    }

    // QVERIFY in a helper only returns from the helper on failure. The calling test keeps running,
    // so a failed navigation also shows up in its later checks.
    void showHome() { QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/home"))); }

    // A vault under a fixed master password lets tests check whether logout or deletion removed
    // the local vault file.
    void makeVault() { awaitTask(VaultService::instance().createVault(QStringLiteral("Vault#2024pass"))); }

private Q_SLOTS:
    void initTestCase()
    {
        // The server lives for the whole class. This is why sheetRevokesOneSessionAtATime asserts
        // only a lower bound on the session count.
        m_server = std::make_unique<TestSupport::CloudServer>();
        // A test-only secure-store service name keeps these tokens apart from other test programs.
        // clearAll below then starts from an empty store.
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-profile"));
        CloudConfig::setBaseUrlForTesting(m_server->url());
        awaitTask(SecureStore::clearAll());
        // Sign-up alone leaves the device signed out (tst_account_flow checks this). Verifying
        // with the code the server recorded for the address completes the sign-in.
        awaitTask(AuthService::instance().signup(email, password));
        awaitTask(AuthService::instance().verifyEmail(email, m_server->latestCode(email)));
    }

    void cleanupTestCase()
    {
        // Tokens are cleared while the test service name is still set, then the overrides are
        // dropped, then the server is stopped.
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
        CloudConfig::setBaseUrlForTesting(QUrl());
        m_server.reset();
    }

    void init()
    {
        // Restored before each test because two tests point the base URL at a scripted peer, and
        // that peer is destroyed when those tests return.
        CloudConfig::setBaseUrlForTesting(m_server->url());
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        Navigator::resetForTesting();
        // Each Navigator reset is followed by setting the route table again, so routes such as
        // "/home" and "/auth" resolve in every test.
        navigatorKey().setRouteTable(MainApp::routeTable());
        // Notices are reset so lastNotice() reflects only bars raised by the current test.
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
    }

    void cleanup()
    {
        // Resetting here releases sheets, dialogs and pages a test left open, before the documents
        // directory they may refer to is removed.
        Sheets::resetForTesting();
        Dialogs::resetForTesting();
        Navigator::resetForTesting();
        m_docs.reset();
    }

    // --- sessions as listed ---

    void sessionFromJson_data()
    {
        // Each row is a raw session object and the values the parsed Session should expose.
        // location is the combined text the view reads through toVariant().
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("current");
        QTest::newRow("every field")
            << R"({"session_id":"s1","device_name":"Desk","device_type":"linux","city":"Oslo","country":"Norway","is_current":true})"
            << "Desk"
            << "linux"
            << "Oslo, Norway" << true;
        // Missing fields fall back: the name to "Unknown Device", the type to "unknown", and each
        // part of the location to "Unknown". A known country alone therefore shows as "Unknown,
        // Norway".
        QTest::newRow("no city") << R"({"session_id":"s1","country":"Norway"})"
                                 << "Unknown Device"
                                 << "unknown"
                                 << "Unknown, Norway" << false;
        // A JSON null is treated like a missing key, not as a type error, unlike the numbers in
        // sessionWithWrongTypesFails.
        QTest::newRow("null values count as absent")
            << R"({"session_id":"s1","device_name":null,"city":null,"is_current":null})"
            << "Unknown Device"
            << "unknown"
            << "Unknown, Unknown" << false;
        // Only a JSON boolean true marks the current session. The text "true" here and the number
        // 1 below both give false without failing the parse.
        QTest::newRow("is_current as the text \"true\"") << R"({"session_id":"s1","is_current":"true"})"
                                                         << "Unknown Device"
                                                         << "unknown"
                                                         << "Unknown, Unknown" << false;
        QTest::newRow("is_current as 1") << R"({"session_id":"s1","is_current":1})"
                                         << "Unknown Device"
                                         << "unknown"
                                         << "Unknown, Unknown" << false;
        // Extra keys such as last_used are neither read nor rejected.
        QTest::newRow("unknown fields are ignored")
            << R"({"session_id":"s1","last_used":5,"is_current":false})"
            << "Unknown Device"
            << "unknown"
            << "Unknown, Unknown" << false;
    }

    void sessionFromJson()
    {
        QFETCH(QString, json);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, location);
        QFETCH(bool, current);
        // Every row uses the id "s1", so the id check below needs no column of its own.
        const Session session = Session::fromJson(JsonUtil::parse(json.toStdString()));
        QCOMPARE(session.sessionId, QStringLiteral("s1"));
        QCOMPARE(session.deviceName, name);
        QCOMPARE(session.deviceType, type);
        QCOMPARE(session.toVariant().value(QStringLiteral("location")).toString(), location);
        QCOMPARE(session.isCurrent, current);
    }

    void sessionWithWrongTypesFails_data()
    {
        QTest::addColumn<QString>("json");
        // A missing session_id fails, unlike the optional fields. So does any present field of the
        // wrong JSON type, which does not fall back to a default.
        QTest::newRow("no session_id") << R"({"device_name":"Desk"})";
        QTest::newRow("numeric session_id") << R"({"session_id":7})";
        QTest::newRow("numeric device_name") << R"({"session_id":"s1","device_name":7})";
        QTest::newRow("city as object") << R"({"session_id":"s1","city":{"name":"Oslo"}})";
        // A top-level value that is not an object fails as well.
        QTest::newRow("not an object") << R"(["s1"])";
    }

    void sessionWithWrongTypesFails()
    {
        QFETCH(QString, json);
        // This only checks that an error occurs. sheetShowsWhyTheListFailed pins the exact texts.
        QVERIFY(!failureOf(JsonUtil::parse(json.toStdString())).isEmpty());
    }

    // The rows show that iconFor matches fragments regardless of case. Phone words are checked
    // first, then computer words, then "web"; anything else, including the empty string, gives
    // "devices".
    void deviceTypeIcon_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::newRow("android") << "android"
                                 << "phone";
        QTest::newRow("iOS") << "iOS"
                             << "phone";
        QTest::newRow("phone in any case") << "SmartPHONE"
                                           << "phone";
        // "windows phone" contains a computer word, but the phone check runs first and wins.
        QTest::newRow("phone wins over a computer word") << "windows phone"
                                                         << "phone";
        QTest::newRow("macos") << "macos"
                               << "computer";
        QTest::newRow("Windows in any case") << "WINDOWS"
                                             << "computer";
        QTest::newRow("linux") << "linux"
                               << "computer";
        QTest::newRow("desktop") << "Desktop PC"
                                 << "computer";
        QTest::newRow("web only") << "web"
                                  << "globe";
        // "WebOS TV" matches only through its "web" fragment, so it gets the globe.
        QTest::newRow("webos is web") << "WebOS TV"
                                      << "globe";
        QTest::newRow("none of the fragments") << "tablet"
                                               << "devices";
        QTest::newRow("empty") << ""
                               << "devices";
    }

    void deviceTypeIcon()
    {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QCOMPARE(Session::iconFor(type), icon);
    }

    // --- the sheet against the server ---

    void sheetRevokesOneSessionAtATime()
    {
        // Logging in again adds a second server session beside the one from initTestCase, and the
        // new one becomes current.
        awaitTask(AuthService::instance().login(email, password)); // a second session, now current
        auto sheet = openSheet();
        // loading() is true straight after construction, before _loadSessions has been awaited.
        QVERIFY(sheet->loading());
        awaitTask(sheet->_loadSessions());
        QVERIFY(!sheet->loading());
        // The check uses ">= 2" because sessions left by earlier tests on the same account may
        // still be listed.
        QVERIFY(sheet->sessions().size() >= 2);
        const int before = int(sheet->sessions().size());

        // An id the service does not know: the red bar, the list unchanged.
        awaitTask(sheet->_logoutSession(QStringLiteral("no-such-session")));
        // The text is the prefix "Failed to revoke session: " followed by the service's own
        // message, shown in red.
        QCOMPARE(lastNotice().text, QStringLiteral("Failed to revoke session: Session not found"));
        QCOMPARE(lastNotice().color, Palette::red);
        // A failed revoke leaves the local list as it was.
        QCOMPARE(sheet->sessions().size(), before);

        // Revoke every other session, then this device's own: the list ends empty (the view then says
        // "No active sessions"), and this device stays signed in locally.
        QList<Session> others;
        // The other sessions are copied out first. Each successful revoke removes its entry from
        // sessions(), which would otherwise change the list while it is being walked.
        for (const Session& s : sheet->sessions())
            if (!s.isCurrent)
                others << s;
        for (const Session& s : others) {
            awaitTask(sheet->_logoutSession(s.sessionId));
            QCOMPARE(lastNotice().text, QStringLiteral("Session revoked"));
            // A successful revoke shows its notice for 4000 ms.
            QCOMPARE(lastNotice().durationMs, 4000);
        }
        QCOMPARE(sheet->sessions().size(), 1);
        QVERIFY(sheet->sessions().constFirst().isCurrent);
        // Revoking this device's own session through the sheet only removes the entry. Unlike
        // _logoutAllSessions below, the checks that follow show it keeps the local sign-in and
        // leaves the sheet open.
        awaitTask(sheet->_logoutSession(sheet->sessions().constFirst().sessionId));
        QVERIFY(sheet->sessions().isEmpty());
        // sessionList(), the form exposed to the view, is emptied together with sessions().
        QVERIFY(sheet->sessionList().isEmpty());
        QVERIFY(awaitTask(AuthService::instance().isLoggedIn()));
        QCOMPARE(Sheets::instance().count(), 1); // the sheet stays open
    }

    void sheetLogsOutAllSessions()
    {
        awaitTask(AuthService::instance().login(email, password));
        // The vault exists so the test can check that revoking all sessions leaves the local file
        // in place.
        makeVault();
        auto sheet = openSheet();
        awaitTask(sheet->_loadSessions());
        // An empty errorText means the list loaded without error.
        QCOMPARE(sheet->errorText(), QString());
        awaitTask(sheet->_logoutAllSessions());
        // A successful revoke-all closes the sheet and signs this device out.
        QCOMPARE(Sheets::instance().count(), 0);
        QVERIFY(!awaitTask(AuthService::instance().isLoggedIn()));
        QVERIFY(QFileInfo::exists(m_docs->vaultFile())); // the local vault stays

        // Signed out: the next revoke-all fails with the service's text and nothing closes.
        auto again = openSheet();
        awaitTask(again->_logoutAllSessions());
        // Only the prefix is pinned. The rest is whatever the service answers to a signed-out
        // request.
        QVERIFY(lastNotice().text.startsWith(QStringLiteral("Failed to revoke all sessions: ")));
        QCOMPARE(lastNotice().color, Palette::red);
        QCOMPARE(Sheets::instance().count(), 1);
    }

    void sheetShowsWhyTheListFailed_data()
    {
        // Each row is what a scripted peer answers to the session-list request, and the text
        // errorText() should then hold.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // For a 500 reply, the "error" field of the body becomes the text as it is, with no
        // prefix.
        QTest::newRow("service error text")
            << 500 << QByteArray(R"({"error":"Database unavailable"})") << "Database unavailable";
        // A 200 reply whose items fail Session parsing gives the parse error prefixed with
        // "Exception: ". Here the first item is valid and the second is not.
        QTest::newRow("a session without id")
            << 200 << QByteArray(R"([{"session_id":"a"},{"device_name":"x"}])")
            << "Exception: A session has no \"session_id\"";
        QTest::newRow("a session with a numeric name")
            << 200 << QByteArray(R"([{"session_id":"a","device_name":3}])")
            << "Exception: A session's \"device_name\" is not text";
    }

    void sheetShowsWhyTheListFailed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // The handler ignores the request and gives the same reply to every path. Capturing status
        // and body by reference works because the peer is destroyed before they are.
        ScriptedHttpServer peer([&](const auto&) { return ScriptedHttpServer::json(status, body); });
        // init points the base URL back at the real server for the next test.
        CloudConfig::setBaseUrlForTesting(peer.url());
        auto sheet = openSheet();
        awaitTask(sheet->_loadSessions());
        QVERIFY(!sheet->loading());
        QCOMPARE(sheet->errorText(), error);
        // Even though the first item in the reply parsed, nothing from a failed load is kept.
        QVERIFY(sheet->sessions().isEmpty()); // nothing half-loaded
    }

    void closedSheetIgnoresLateAnswers()
    {
        awaitTask(AuthService::instance().login(email, password));
        auto sheet = openSheet();
        // The load is started but not awaited, so the reply is still outstanding when the sheet
        // closes.
        auto loading = sheet->_loadSessions();
        sheet->close();
        QCOMPARE(Sheets::instance().count(), 0);
        // Awaiting afterwards lets the reply arrive and be handled by the controller after its
        // sheet is closed.
        awaitTask(std::move(loading));
        // loading() stays true and the list stays empty, showing the late reply was discarded
        // rather than applied.
        QVERIFY(sheet->loading()); // the answer arrived for a closed sheet and changed nothing
        QVERIFY(sheet->sessions().isEmpty());
    }

    // --- the profile ---

    void emailIsUnknownWithoutAFreshToken_data()
    {
        // Each row gives the stored access token (empty for none) and the email the profile should
        // show after _loadEmail.
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("shown");
        // Expiry is set relative to now: the valid row expires an hour after the data function
        // runs, and the expired row one second before it.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("valid token") << tokenWithClaims({{"exp", now + 3600}, {"email", "ivan@example.org"}})
                                     << "ivan@example.org";
        QTest::newRow("expired token")
            << tokenWithClaims({{"exp", now - 1}, {"email", "ivan@example.org"}}) << "Unknown";
        // An empty token means nothing is written at all (see the check below), rather than an
        // empty token being stored.
        QTest::newRow("no token") << ""
                                  << "Unknown";
    }

    void emailIsUnknownWithoutAFreshToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, shown);
        // The store is cleared so the token from an earlier login cannot affect the row.
        awaitTask(SecureStore::clearAll());
        if (!token.isEmpty())
            awaitTask(SecureStore::write(SecureStore::kAccessToken, token));
        showHome();
        ProfilePage profile;
        // Before _loadEmail completes, the page already shows "Unknown".
        QCOMPARE(profile.emailText(), QStringLiteral("Unknown"));
        awaitTask(profile._loadEmail());
        // The email claim is shown only when the token's exp is still ahead; an expired or missing
        // token leaves "Unknown".
        QCOMPARE(profile.emailText(), shown);
    }

    void linksOpenTheWebsiteAndMail()
    {
        UrlRecorder recorder;
        // The scheme is taken from websiteUrl(), so the recorder catches whatever scheme the
        // configured site uses.
        const QString scheme = CloudConfig::websiteUrl().scheme();
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
        showHome();
        ProfilePage profile;
        profile.openSecurity();
        profile.openTerms();
        profile.openPrivacy();
        profile.openSupport();
        // The handlers are removed before any assertion, because a failing QCOMPARE returns early
        // and would otherwise leave a destroyed recorder registered.
        QDesktopServices::unsetUrlHandler(scheme);
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QStringList paths;
        // The first three URLs are the website pages in call order. Only host and path are
        // compared.
        for (const QUrl& url : recorder.opened.mid(0, 3)) {
            QCOMPARE(url.host(), CloudConfig::websiteUrl().host());
            paths << url.path();
        }
        QCOMPARE(paths, (QStringList{"/security", "/terms", "/privacy"}));
        // value(3) gives an empty QUrl when fewer than four URLs arrived, so a missing mail link
        // fails the comparison instead of reading out of range.
        QCOMPARE(recorder.opened.value(3), QUrl(QStringLiteral("mailto:") + CloudConfig::supportEmail()));
    }

    void logoutClearsTheStackAndTheVault()
    {
        awaitTask(AuthService::instance().login(email, password));
        makeVault();
        showHome();
        // An extra page above home checks that logout clears the whole stack, not just the top
        // page.
        navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")));
        ProfilePage profile;
        awaitTask(profile._logout());
        // After logout only the "/auth" route remains.
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/auth")});
        // Besides ending the sign-in, logout deletes the local vault file, locks the vault and
        // removes the stored access token.
        QVERIFY(!QFileInfo::exists(m_docs->vaultFile()));
        QVERIFY(!VaultService::instance().isUnlocked());
        QVERIFY(!awaitTask(AuthService::instance().isLoggedIn()));
        QVERIFY(!awaitTask(SecureStore::read(SecureStore::kAccessToken)));
    }

    void failedDeletionKeepsEverything()
    {
        awaitTask(AuthService::instance().login(email, password));
        makeVault();
        // Every request to this peer gets a 500 carrying an error text. peer.requests() records
        // them, so the test can tell whether anything was sent.
        ScriptedHttpServer peer(
            [](const auto&) { return ScriptedHttpServer::json(500, R"({"error":"Try again later"})"); });
        CloudConfig::setBaseUrlForTesting(peer.url());
        showHome();
        ProfilePage profile;

        // A tap outside the dialog answers no: nothing is sent.
        auto dismissed = profile._showDeleteAccountDialog();
        QCOMPARE(Dialogs::instance().confirmText(), QStringLiteral("Delete Account"));
        QVERIFY(Dialogs::instance().confirmDestructive());
        QVERIFY(Dialogs::instance().confirmDismissible());
        // answer(false) stands in for a tap outside the dialog, which it allows because it is
        // dismissible.
        Dialogs::instance().answer(false);
        awaitTask(std::move(dismissed));
        // Declining sends no request at all.
        QVERIFY(peer.requests().isEmpty());

        auto confirmed = profile._showDeleteAccountDialog();
        Dialogs::instance().answer(true);
        awaitTask(std::move(confirmed));
        // Confirming sends exactly one request, a DELETE to /auth/delete-account.
        QCOMPARE(peer.paths(), QList<QByteArray>{"DELETE /auth/delete-account"});
        QCOMPARE(lastNotice().text, QStringLiteral("Failed to delete account: Try again later"));
        QCOMPARE(lastNotice().color, Palette::red);
        // After a failed deletion the page stays on home, the sign-in remains and the local vault
        // file is kept.
        QCOMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
        QVERIFY(awaitTask(AuthService::instance().isLoggedIn()));
        QVERIFY(QFileInfo::exists(m_docs->vaultFile()));
    }
};

QTEST_MAIN(ProfileTest)
#include "tst_profile.moc"
