/*
 * Exercises the account client against a scripted local HTTP peer and the secure store, checking
 * what it sends, which failure texts it reports and what it leaves stored. Each slot starts with
 * the clock fixed at kNow and the store emptied. Cleanup restores the clock, the base URL, the
 * device readers and a ten-second timeout, so settings changed by one slot never reach the next.
 * Helpers build unsigned tokens with a chosen expiry, wrap store reads and writes, and turn a
 * task's thrown failure into its text. Tests choose each reply, then inspect the requests the peer
 * recorded and the store's contents.
 */
#include "core/AppError.h"
#include "core/Clock.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/DeviceInfoService.h"
#include "services/SecureStore.h"
#include "support/AwaitTask.h"
#include "support/EnvironmentPath.h"
#include "support/JsonCompare.h"
#include "support/RefusedPort.h"
#include "support/ScriptedHttpServer.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::awaitTask;
using TestSupport::ScriptedHttpServer;

namespace {

// Expiry claims in tokens are in seconds, so tests divide by 1000: kNow / 1000 is 1'760'000'000.
constexpr qint64 kNow = 1'760'000'000'000; // ms

// Builds a token-shaped string: header and payload JSON are dumped, base64url-encoded without
// padding and joined by dots with a fixed third part. Only the payload's exp and email vary, so a
// test controls when the token lapses and which address the client reads back from it.
QString token(qint64 expSeconds, const char* email = "ada@example.org")
{
    const auto part = [](const Json& json) {
        return QByteArray::fromStdString(json.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(Json{{"alg", "HS256"}, {"typ", "JWT"}}) + '.' +
                               part(Json{{"sub", "7"}, {"email", email}, {"exp", expSeconds}}) +
                               ".c2lnbmF0dXJl");
}

// An empty optional means the key holds nothing.
std::optional<QString> stored(const QString& key)
{
    return awaitTask(SecureStore::read(key));
}

void store(const QString& key, const QString& value)
{
    awaitTask(SecureStore::write(key, value));
}

// Runs the task to completion and returns errorText of what it threw, or the sentinel "no failure"
// when it succeeded, so one comparison checks both that a call failed and with which text. Only
// std::exception-derived throws are caught; anything else escapes and fails the test.
template <typename T> QString failureText(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return QStringLiteral("no failure");
}

// A single shared instance, so settings such as its timeout persist between slots unless cleanup
// resets them.
AuthService& auth()
{
    return AuthService::instance();
}

} // namespace

// The account client against a scripted peer: token handling, error texts and the store.
class AuthServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The "+build.9" suffix matters: the login test expects "1.2.3" in the device description,
        // so the suffix must be dropped.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3+build.9"));
        // A dedicated service name keeps the tests' entries apart from any other use of the store.
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests"));
    }
    void init()
    {
        // With the clock pinned, tokens built relative to kNow are valid or expired
        // deterministically; clearing the store stops tokens from an earlier slot from leaking in.
        Clock::setForTesting([] { return kNow; });
        awaitTask(SecureStore::clearAll());
    }
    void cleanup()
    {
        Clock::reset();
        CloudConfig::setBaseUrlForTesting(QUrl());
        DeviceInfoService::instance().resetForTesting();
        // Puts back the default after the slots that shorten the timeout to 300 ms.
        auth().setTimeoutForTesting(std::chrono::seconds(10));
    }

    void secureStoreRoundTripsAndClears()
    {
        QVERIFY(!stored(SecureStore::kAccessToken));
        store(SecureStore::kAccessToken, QStringLiteral("a"));
        store(SecureStore::kRefreshToken, QStringLiteral("r ✓"));
        store(SecureStore::kUserId, QStringLiteral("u"));
        QCOMPARE(stored(SecureStore::kRefreshToken), std::optional<QString>(QStringLiteral("r ✓")));
        // Writing std::nullopt must delete the entry, not store an empty string.
        awaitTask(SecureStore::write(SecureStore::kUserId, std::nullopt)); // an absent value removes
        QVERIFY(!stored(SecureStore::kUserId));
        // Logout is expected to remove both tokens locally; no peer is configured here.
        awaitTask(auth().logout());
        QVERIFY(!stored(SecureStore::kAccessToken));
        QVERIFY(!stored(SecureStore::kRefreshToken));
    }

    // Runs a separate probe program whose session bus address points at a socket that does not
    // exist and whose HOME and XDG directories sit in a temporary directory, so no secret service
    // can answer. The probe must report a secure-storage exception and leave no file anywhere
    // under that home, which shows there is no fallback to storing the token on disk.
    void withoutASecretServiceTheStoreFailsAndWritesNothing()
    {
        QTemporaryDir home;
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        probe.setProcessEnvironment(env);
        probe.setWorkingDirectory(home.path());
        probe.start(TestSupport::environmentPath("ORVELLE_SECURE_STORE_PROBE"), QStringList());
        // Bounds a probe that hangs on the bus at 60 seconds instead of stalling the run.
        QVERIFY(probe.waitForFinished(60000));
        const QString output = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
        // "ecure storage" matches the text whether or not its first letter is capitalised.
        QVERIFY2(output.startsWith(QStringLiteral("Exception: ")) &&
                     output.contains(QStringLiteral("ecure storage")),
                 qPrintable(output));
        // Hidden is included so dotfiles and dot-directories are checked as well.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), "the token went somewhere else");
    }

    void tokenIsSentRenewedOrLeftOut_data()
    {
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QByteArray>("expectedAuthorization");
        QTest::addColumn<int>("refreshes");
        // With the clock at kNow ms, an exp equal to the current second still counts as valid,
        // while one second earlier is expired, so the cut-off is strictly after exp.
        const QString valid = token(kNow / 1000);       // expires this very second: not yet past
        const QString expired = token(kNow / 1000 - 1); // one second in the past
        // A refresh token is stored in every row, yet with no access token the request goes out
        // without an Authorization header and no renewal is attempted.
        QTest::newRow("no token: no header") << QString() << QByteArray() << 0;
        QTest::newRow("valid token is sent") << valid << ("Bearer " + valid.toLatin1()) << 0;
        QTest::newRow("expired token is renewed first") << expired << QByteArray("Bearer renewed") << 1;
        // A token that cannot be read is handled like an expired one.
        QTest::newRow("malformed token is renewed")
            << QStringLiteral("not.a-token") << QByteArray("Bearer renewed") << 1;
    }
    void tokenIsSentRenewedOrLeftOut()
    {
        QFETCH(QString, accessToken);
        QFETCH(QByteArray, expectedAuthorization);
        QFETCH(int, refreshes);
        // The refresh route answers with a new access token and no refresh token; every other
        // route answers with an empty list.
        ScriptedHttpServer server([](const ScriptedHttpServer::Request& request) {
            if (request.path == "/auth/refresh")
                return ScriptedHttpServer::json(200, R"({"token":"renewed"})");
            return ScriptedHttpServer::json(200, "[]");
        });
        CloudConfig::setBaseUrlForTesting(server.url());
        if (!accessToken.isEmpty())
            store(SecureStore::kAccessToken, accessToken);
        store(SecureStore::kRefreshToken, QStringLiteral("refresh-1"));

        QCOMPARE_JSON(awaitTask(auth().getSessions()), Json::array());

        // A renewal, when one happens, must be the first request, and the sessions call always
        // comes last.
        QCOMPARE(server.requests().size(), refreshes + 1);
        const auto& sent = server.requests().last();
        QCOMPARE(sent.path, QByteArray("/auth/sessions"));
        QCOMPARE(sent.headers.value("authorization"), expectedAuthorization);
        QCOMPARE(sent.headers.value("content-type"), QByteArray("application/json"));
        if (refreshes) {
            const auto& refresh = server.requests().first();
            QCOMPARE(refresh.method + ' ' + refresh.path, QByteArray("POST /auth/refresh"));
            QCOMPARE(refresh.body, QByteArray(R"({"refresh_token":"refresh-1"})"));
            // The renewal call must not carry the old bearer token.
            QVERIFY(!refresh.headers.contains("authorization"));
            QCOMPARE(stored(SecureStore::kAccessToken), std::optional<QString>(QStringLiteral("renewed")));
            // The refresh token is kept unchanged because the reply did not include a new one.
            QCOMPARE(stored(SecureStore::kRefreshToken), std::optional<QString>(QStringLiteral("refresh-1")));
        }
    }

    // A renewal that fails sends nothing else. Only a refused refresh token (or none at all) signs out;
    // an unreachable, silent or failing service leaves the sign-in as it was.
    void onlyARefusedRenewalSignsOut_data()
    {
        QTest::addColumn<bool>("haveRefreshToken");
        QTest::addColumn<QByteArray>("refreshReply");
        QTest::addColumn<bool>("signsOut");
        QTest::addColumn<QString>("expected"); // the failure's text, or a fragment of it after "~"
        // Rows: a 200 reply without a token fails but keeps the sign-in; "down" points at a port
        // that refuses connections; "silent" never answers, so the 300 ms timeout ends the wait.
        QTest::newRow("no refresh token") << false << QByteArray() << true << "Session expired";
        QTest::newRow("refresh token rejected") << true << QByteArray("401") << true << "Session expired";
        QTest::newRow("reply without token")
            << true << QByteArray("{}") << false << "Failed to refresh token";
        QTest::newRow("service unreachable") << true << QByteArray("down") << false << "~refused";
        QTest::newRow("service busy")
            << true << QByteArray("503") << false << "Server busy. Try again shortly.";
        QTest::newRow("gateway error page") << true << QByteArray("502") << false << "~";
        QTest::newRow("no answer") << true << QByteArray("silent") << false << "~";
    }
    void onlyARefusedRenewalSignsOut()
    {
        QFETCH(bool, haveRefreshToken);
        QFETCH(QByteArray, refreshReply);
        QFETCH(bool, signsOut);
        QFETCH(QString, expected);
        // Every request gets the reply named by refreshReply; any value not handled specially,
        // such as "{}", is sent as a 200 JSON body. In the "down" row this server is never
        // reached.
        ScriptedHttpServer server(
            [&](const ScriptedHttpServer::Request&) -> std::optional<ScriptedHttpServer::Response> {
                if (refreshReply == "401")
                    return ScriptedHttpServer::json(401, R"({"error":"Invalid refresh token"})");
                if (refreshReply == "503")
                    return ScriptedHttpServer::json(503, R"({"error":"Server busy. Try again shortly."})");
                if (refreshReply == "502")
                    return ScriptedHttpServer::Response{502, "<h1>Bad gateway</h1>", "text/html"};
                if (refreshReply == "silent")
                    return std::nullopt;
                return ScriptedHttpServer::json(200, refreshReply);
            });
        QUrl base = server.url();
        if (refreshReply == "down")
            base = TestSupport::refusedUrl();
        CloudConfig::setBaseUrlForTesting(base);
        auth().setTimeoutForTesting(std::chrono::milliseconds(300));
        // Expired a minute ago, so the call below must try a renewal before anything else.
        const QString expiredToken = token(kNow / 1000 - 60);
        store(SecureStore::kAccessToken, expiredToken);
        if (haveRefreshToken)
            store(SecureStore::kRefreshToken, QStringLiteral("refresh-1"));
        store(SecureStore::kUserId, QStringLiteral("7"));

        // revokeSession serves only as an authenticated call; the loop below checks that its own
        // request is never sent once renewal fails.
        const QString text = failureText(auth().revokeSession(QStringLiteral("s1")));
        if (expected.startsWith(u'~')) {
            // An empty fragment after "~" matches any text, so in those rows only the other
            // conditions apply: some real failure text that is not the sign-out text.
            QVERIFY2(text.contains(expected.mid(1), Qt::CaseInsensitive) && text != "no failure" &&
                         text != QStringLiteral("Session expired") && !text.isEmpty(),
                     qPrintable(text));
        } else {
            QCOMPARE(text, expected);
        }
        for (const auto& request : server.requests())
            QCOMPARE(request.path, QByteArray("/auth/refresh"));
        // Signing out must clear all three keys; otherwise all three stay as they were and the
        // user still counts as signed in despite the expired access token.
        if (signsOut) {
            for (const QString& key :
                 {SecureStore::kAccessToken, SecureStore::kRefreshToken, SecureStore::kUserId})
                QVERIFY2(!stored(key), qPrintable(key));
        } else {
            QCOMPARE(stored(SecureStore::kAccessToken), std::optional<QString>(expiredToken));
            QCOMPARE(stored(SecureStore::kRefreshToken), std::optional<QString>(QStringLiteral("refresh-1")));
            QCOMPARE(stored(SecureStore::kUserId), std::optional<QString>(QStringLiteral("7")));
            QVERIFY(awaitTask(auth().isLoggedIn()));
        }
    }

    // The "client description" marker means the text must come from the client itself rather than
    // from the reply body.
    void failedRequestsCarryTheTextToShow_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("error field") << 401 << QByteArray("application/json")
                                     << QByteArray(R"({"error":"Invalid email or password"})")
                                     << "Invalid email or password";
        // A JSON object without an "error" field yields the generic text, even when the content
        // type carries a charset parameter.
        QTest::newRow("JSON object without error")
            << 400 << QByteArray("application/json; charset=utf-8") << QByteArray(R"({"message":"x"})")
            << "An unexpected error occurred";
        QTest::newRow("HTML error page")
            << 502 << QByteArray("text/html") << QByteArray("<h1>Bad gateway</h1>") << "client description";
        QTest::newRow("JSON array") << 500 << QByteArray("application/json") << QByteArray("[1]")
                                    << "client description";
    }
    void failedRequestsCarryTheTextToShow()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::Response{status, body, contentType};
        });
        CloudConfig::setBaseUrlForTesting(server.url());
        const QString text =
            failureText(auth().login(QStringLiteral("ada@example.org"), QStringLiteral("pw")));
        // For an HTML page or a JSON array the text must be something the client wrote: non-empty,
        // not the generic text, and without the "Exception: " prefix.
        if (expected == QStringLiteral("client description")) {
            QVERIFY2(!text.isEmpty() && text != QStringLiteral("An unexpected error occurred") &&
                         text != "no failure",
                     qPrintable(text));
            QVERIFY(!text.startsWith(QStringLiteral("Exception: ")));
        } else {
            QCOMPARE(text, expected);
        }
        // A failed login must leave no refresh token stored.
        QVERIFY(!stored(SecureStore::kRefreshToken));
    }

    void noConnectionAndTimeOutAreDescribed()
    {
        CloudConfig::setBaseUrlForTesting(TestSupport::refusedUrl());
        const QString refused = failureText(auth().forgotPassword(QStringLiteral("a@b.c")));
        // The refused connection's text must name the refusal; the silent peer with a 300 ms
        // timeout must then fail with some text instead of hanging.
        QVERIFY2(refused.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(refused));

        ScriptedHttpServer silent([](const ScriptedHttpServer::Request&) { return std::nullopt; });
        CloudConfig::setBaseUrlForTesting(silent.url());
        auth().setTimeoutForTesting(std::chrono::milliseconds(300));
        const QString timedOut = failureText(auth().forgotPassword(QStringLiteral("a@b.c")));
        QVERIFY2(timedOut != QStringLiteral("no failure") && !timedOut.isEmpty(), qPrintable(timedOut));
    }

    void loginSendsTheDeviceAndStoresTheTokens()
    {
        // Readers are given for the id, name and OS version; the fourth is left empty.
        DeviceInfoService::instance().setReadersForTesting(
            {[] { return QStringLiteral("machine-1"); },
             [] { return QStringLiteral("laptop"); },
             [] { return QStringLiteral("Debian GNU/Linux 12"); },
             {}});
        const QString access = token(kNow / 1000 + 3600);
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::json(
                200, QByteArray::fromStdString(Json{{"token", access.toStdString()},
                                                    {"refresh_token", "r-1"},
                                                    {"user", {{"id", "42"}, {"email", "x"}}}}
                                                   .dump()));
        });
        CloudConfig::setBaseUrlForTesting(server.url());
        // The password with a trailing space and '#' must reach the peer exactly as typed, as the
        // expected body shows.
        awaitTask(auth().login(QStringLiteral("ada@example.org"), QStringLiteral("Secret#1 ")));

        QCOMPARE(server.requests().size(), 1);
        // device_type "linux" comes from the client, not the readers, and app_version drops the
        // "+build.9" suffix.
        QCOMPARE(
            server.requests()[0].body,
            QByteArray(
                R"({"email":"ada@example.org","password":"Secret#1 ","device_info":{"device_id":"machine-1",)"
                R"("device_name":"laptop","device_type":"linux","device_os_version":"Debian GNU/Linux 12",)"
                R"("app_version":"1.2.3"}})"));
        QCOMPARE(stored(SecureStore::kAccessToken), std::optional<QString>(access));
        QCOMPARE(stored(SecureStore::kRefreshToken), std::optional<QString>(QStringLiteral("r-1")));
        // The user id comes from the reply's user object, while the email read back below is the
        // token's claim, not the reply's "x".
        QCOMPARE(stored(SecureStore::kUserId), std::optional<QString>(QStringLiteral("42")));
        QVERIFY(awaitTask(auth().isLoggedIn()));
        QCOMPARE(awaitTask(auth().getUserEmail()), std::optional<QString>(QStringLiteral("ada@example.org")));

        // Once the access token has expired the address is no longer known, but the user is still signed in.
        Clock::setForTesting([] { return kNow + 3601 * 1000; });
        QVERIFY(!awaitTask(auth().getUserEmail()));
        QVERIFY(awaitTask(auth().isLoggedIn()));
    }

    void deviceDescriptionFallsBackAsAWhole()
    {
        // With the id reader returning an empty string and the others unset, every device field in
        // the expected description takes its fallback value, while app_version is still filled in.
        DeviceInfoService::instance().setReadersForTesting({[] { return QString(); }, {}, {}, {}});
        QCOMPARE_JSON(
            DeviceInfoService::instance().getDeviceInfo(),
            Json::parse(R"({"device_id":"unknown","device_name":"Unknown Device","device_type":"unknown",)"
                        R"("device_os_version":"unknown","app_version":"1.2.3"})"));
        DeviceInfoService::instance().resetForTesting();
        // After the reset the real readers are used; only the fields that do not depend on the
        // machine are checked.
        const Json real = DeviceInfoService::instance().getDeviceInfo();
        QCOMPARE_JSON(real["device_type"], "linux");
        QCOMPARE_JSON(real["app_version"], "1.2.3");
    }

    // The reply has an access token but no refresh token, so nothing is expected to be stored and
    // the user stays signed out; the body must still start with the email, the code and
    // device_info.
    void verificationWithoutTokensStoresNothing()
    {
        ScriptedHttpServer server([](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::json(200, R"({"token":"only-one","user":{"id":"1"}})");
        });
        CloudConfig::setBaseUrlForTesting(server.url());
        awaitTask(auth().verifyEmail(QStringLiteral("a@b.c"), QStringLiteral("123456")));
        QVERIFY(!stored(SecureStore::kAccessToken));
        QVERIFY(!awaitTask(auth().isLoggedIn()));
        QVERIFY(server.requests()[0].body.startsWith(R"({"email":"a@b.c","code":"123456","device_info":{)"));
    }

    void sessionValidationTellsItsFailuresApart()
    {
        // With no refresh token the call fails before sending anything.
        QCOMPARE(failureText(auth().validateAndRefreshSession()), QStringLiteral("No refresh token found"));

        // The reply status is captured by reference, so each change below alters the next reply:
        // 401 passes on the server's text, 500 gets a client prefix, and 200 stores the new access
        // token.
        int status = 401;
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request&) {
            if (status == 200)
                return ScriptedHttpServer::json(200, R"({"token":"fresh"})");
            return ScriptedHttpServer::json(status, R"({"error":"Session revoked or invalid"})");
        });
        CloudConfig::setBaseUrlForTesting(server.url());
        store(SecureStore::kRefreshToken, QStringLiteral("r"));
        QCOMPARE(failureText(auth().validateAndRefreshSession()),
                 QStringLiteral("Session revoked or invalid"));
        status = 500;
        const QString failed = failureText(auth().validateAndRefreshSession());
        QVERIFY2(failed.startsWith(QStringLiteral("Session validation failed: ")), qPrintable(failed));
        status = 200;
        awaitTask(auth().validateAndRefreshSession());
        QCOMPARE(stored(SecureStore::kAccessToken), std::optional<QString>(QStringLiteral("fresh")));
        QCOMPARE(server.requests().last().body, QByteArray(R"({"refresh_token":"r"})"));
    }

    void sessionIdsStayOnePathSegment()
    {
        ScriptedHttpServer server(
            [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::json(200, "{}"); });
        CloudConfig::setBaseUrlForTesting(server.url());
        // '/', '?' and '=' must be percent-encoded, giving "..%2Fdelete-account%3Fx%3D1", so the
        // id stays one path segment and cannot reach another route; the dots are left as they are.
        awaitTask(auth().revokeSession(QStringLiteral("../delete-account?x=1")));
        QCOMPARE(server.paths(), QList<QByteArray>{"DELETE /auth/sessions/..%2Fdelete-account%3Fx%3D1"});
    }

    void revokingEverySessionSignsOutOnlyWhenAccepted()
    {
        // A 500 reply makes both revokeAllSessions and deleteAccount fail with the generic text
        // while keeping the sign-in; only after a 200 is the user signed out and the access token
        // removed.
        int status = 500;
        ScriptedHttpServer server(
            [&](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::json(status, "{}"); });
        CloudConfig::setBaseUrlForTesting(server.url());
        store(SecureStore::kAccessToken, token(kNow / 1000 + 60));
        store(SecureStore::kRefreshToken, QStringLiteral("r"));
        QCOMPARE(failureText(auth().revokeAllSessions()), QStringLiteral("An unexpected error occurred"));
        QCOMPARE(failureText(auth().deleteAccount()), QStringLiteral("An unexpected error occurred"));
        QVERIFY(awaitTask(auth().isLoggedIn()));
        status = 200;
        awaitTask(auth().revokeAllSessions());
        QVERIFY(!awaitTask(auth().isLoggedIn()));
        QVERIFY(!stored(SecureStore::kAccessToken));
    }

    void sessionsReplyMustBeAListOfObjects()
    {
        ScriptedHttpServer server([](const ScriptedHttpServer::Request&) {
            // A single non-object element, the 2, is enough to make the whole list fail with an
            // "Exception: "-prefixed text.
            return ScriptedHttpServer::json(200, R"([{"a":1},2])");
        });
        CloudConfig::setBaseUrlForTesting(server.url());
        QVERIFY(failureText(auth().getSessions()).startsWith(QStringLiteral("Exception: ")));
    }

    void onlyLoopbackMayUsePlainHttp_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // Plain http is accepted only for loopback hosts; a private LAN address is refused, and
        // any other scheme is refused even on loopback.
        QTest::newRow("https anywhere") << "https://sync.example.org" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8787" << true;
        QTest::newRow("http loopback v6") << "http://[::1]:8787" << true;
        QTest::newRow("http localhost") << "http://localhost:8787" << true;
        QTest::newRow("http elsewhere") << "http://sync.example.org" << false;
        QTest::newRow("http private address") << "http://192.168.1.5:8787" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << false;
    }
    void onlyLoopbackMayUsePlainHttp()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(CloudConfig::isAllowedOrigin(QUrl(url)), allowed);
        // A refused origin must also stop the request before it is sent, with a text starting
        // "Exception: Refusing".
        if (!allowed) {
            CloudConfig::setBaseUrlForTesting(QUrl(url));
            QVERIFY(failureText(auth().forgotPassword(QStringLiteral("a@b.c")))
                        .startsWith(QStringLiteral("Exception: Refusing")));
        }
    }
};

// The class is declared in this .cpp with Q_OBJECT, so the generated moc file has to be included
// here.
QTEST_GUILESS_MAIN(AuthServiceTest)
#include "tst_auth_service.moc"
