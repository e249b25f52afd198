// A sync whose access token has expired renews it first. Being offline, or a service that fails, must
// never sign the user out: only the real server's refusal of the refresh token does.

#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/RefusedPort.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDocumentsDir.h"
#include "widgets/SyncStatusBubble.h"

#include <QDateTime>
#include <QTest>
#include <memory>

using TestSupport::awaitTask;
using TestSupport::ScriptedHttpServer;

namespace {

// A well-formed access token that expired a minute ago.
QString expiredToken()
{
    // Builds a three-part dot-separated token: a base64url header, a base64url payload whose "exp"
    // is sixty seconds before now, and a constant third part. The part lambda drops the trailing
    // '=' padding. For example, at now = 1,000,000 the payload reads {"exp":999940}.
    const auto part = [](const std::string& json) {
        return QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(
        part(R"({"alg":"HS256"})") + '.' +
        part(R"({"exp":)" + std::to_string(QDateTime::currentSecsSinceEpoch() - 60) + "}") + ".c2ln");
}

// Returns an empty optional when the key is absent. This lets the checks below tell a deleted key
// apart from one whose stored value is empty.
std::optional<QString> stored(const QString& key)
{
    return awaitTask(SecureStore::read(key));
}

} // namespace

class SyncKeepsSignInTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    std::unique_ptr<TestSupport::TempDocumentsDir> m_documents;
    QString m_revokedRefreshToken; // a real refresh token whose session the server has revoked

private Q_SLOTS:
    void initTestCase()
    {
        // Gives this test its own secure-store service name, so the keys it writes and clears stay
        // apart from the other test files' keys.
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-sync-keeps-sign-in"));
        m_server = std::make_unique<TestSupport::CloudServer>();
        CloudConfig::setBaseUrlForTesting(m_server->url());
        // Clears the store before signing up, so the session captured below is the one this signup
        // creates.
        awaitTask(SecureStore::clearAll());
        const QString email = QStringLiteral("offline-sync@example.org");
        awaitTask(AuthService::instance().signup(email, QStringLiteral("Str0ng!pass")));
        awaitTask(AuthService::instance().verifyEmail(email, m_server->latestCode(email)));
        // Keeps the refresh token issued at verification. revokeAllSessions then makes the real
        // server refuse it, so every row below holds a refresh token that is syntactically real
        // but dead on the server.
        m_revokedRefreshToken = stored(SecureStore::kRefreshToken).value_or(QString());
        QVERIFY(!m_revokedRefreshToken.isEmpty());
        awaitTask(AuthService::instance().revokeAllSessions());
    }
    void init()
    {
        m_documents = std::make_unique<TestSupport::TempDocumentsDir>();
        // Each row gets a fresh documents directory with a vault in it. The check at the end of
        // the test proves the failing sync left that vault in place.
        awaitTask(VaultService::instance().createVault(QStringLiteral("Master!pass1")));
    }
    void cleanup()
    {
        // Restores what the test body overrides per row, the base URL and the auth timeout, so a
        // row's fake peer does not leak into the next row.
        CloudConfig::setBaseUrlForTesting(QUrl());
        AuthService::instance().setTimeoutForTesting(std::chrono::seconds(10));
        m_documents.reset();
    }
    void cleanupTestCase()
    {
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
        m_server.reset();
    }

    void failedRenewalFailsTheSync_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("closed port") << "closed" << false;
        QTest::newRow("service unavailable (503)") << "503" << false;
        QTest::newRow("no answer") << "silent" << false;
        QTest::newRow("refresh token refused by the real server") << "real" << true;
    }
    // Each row points the cloud at a different peer and plants a session whose access token has
    // expired. Tapping the bubble therefore has to try a refresh first, and that refresh fails in
    // a different way per row.
    void failedRenewalFailsTheSync()
    {
        QFETCH(QString, peer);
        QFETCH(bool, signsOut);
        // The scripted peer holds every request unanswered in the "silent" row and answers 503 in
        // all others. It only sees traffic in the "503" and "silent" rows, because the other two
        // rows point elsewhere.
        ScriptedHttpServer scripted(
            [&](const ScriptedHttpServer::Request&) -> std::optional<ScriptedHttpServer::Response> {
                if (peer == QLatin1String("silent"))
                    return std::nullopt;
                return ScriptedHttpServer::json(503, R"({"error":"Server busy. Try again shortly."})");
            });
        QUrl base = scripted.url();
        if (peer == QLatin1String("closed")) {
            base = TestSupport::refusedUrl();
        } else if (peer == QLatin1String("real")) {
            base = m_server->url();
        }
        CloudConfig::setBaseUrlForTesting(base);
        // A 300 ms timeout lets the "silent" row give up quickly. This keeps it well inside the 20
        // s wait for the failed state.
        AuthService::instance().setTimeoutForTesting(std::chrono::milliseconds(300));

        awaitTask(SecureStore::clearAll());
        const QString access = expiredToken();
        awaitTask(SecureStore::write(SecureStore::kAccessToken, access));
        awaitTask(SecureStore::write(SecureStore::kRefreshToken, m_revokedRefreshToken));
        // Writes an access token, a refresh token and a user id. Together they form the signed-in
        // session that isLoggedIn is checked against afterwards.
        awaitTask(SecureStore::write(SecureStore::kUserId, QStringLiteral("1")));

        SyncStatusBubble bubble;
        bubble.tap();
        QTRY_COMPARE_WITH_TIMEOUT(bubble.state(), SyncStatusBubble::failed, 20000);
        QCOMPARE(bubble.label(), QStringLiteral("Failed"));

        if (signsOut) {
            QVERIFY(!awaitTask(AuthService::instance().isLoggedIn()));
            QVERIFY(!stored(SecureStore::kAccessToken));
            QVERIFY(!stored(SecureStore::kUserId));
        } else {
            QVERIFY(awaitTask(AuthService::instance().isLoggedIn()));
            QCOMPARE(stored(SecureStore::kAccessToken), std::optional<QString>(access));
            QCOMPARE(stored(SecureStore::kRefreshToken), std::optional<QString>(m_revokedRefreshToken));
            QCOMPARE(stored(SecureStore::kUserId), std::optional<QString>(QStringLiteral("1")));
            // The closed-port row never reaches the scripted server, so its log is only checked
            // for the 503 and silent rows. There, exactly one refresh POST and nothing else shows
            // that the failed refresh was not retried and that no sync request followed it.
            if (peer != QLatin1String("closed"))
                QCOMPARE(scripted.paths(), QList<QByteArray>{"POST /auth/refresh"});
        }
        // The sync never touches the local vault on the way.
        QVERIFY(awaitTask(VaultService::instance().vaultExists()));
    }
};

QTEST_MAIN(SyncKeepsSignInTest)
#include "tst_sync_keeps_sign_in.moc"
