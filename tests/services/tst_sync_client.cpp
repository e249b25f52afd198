/*
 * Checks the sync client's handling of replies, failure texts and request shape against a scripted
 * peer. Each slot gets a fresh temporary documents directory and a store holding only a
 * non-expiring token. Cleanup drops the directory and the base URL, and cleanupTestCase empties
 * the store and clears the test service name. outcome flattens any task result into one string:
 * "true" or "false", compact JSON or "none", or the failure text. With that, each data row
 * compares a single value, and run maps an operation name to the client call.
 */
#include "core/AppError.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/SyncService.h"
#include "services/VaultFile.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/JsonCompare.h"
#include "support/RefusedPort.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDocumentsDir.h"

#include <QDateTime>
#include <QTest>

using TestSupport::awaitTask;
using TestSupport::ScriptedHttpServer;

namespace {

// A token that does not expire within the test.
QString validToken()
{
    const auto part = [](const std::string& json) {
        return QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals);
    };
    // A fixed expiry far ahead: the same token whenever it is made, and never expired.
    const qint64 exp = 4102444800; // 2100-01-01
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               part(R"({"sub":"7","exp":)" + std::to_string(exp) + "}") + ".c2ln");
}

// Bool tasks give "true" or "false"; any other task is read as an optional JSON value, giving
// compact JSON or "none" when empty. Every std::exception becomes its errorText.
template <typename T> QString outcome(QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_same_v<T, bool>) {
            return awaitTask(std::move(task)) ? QStringLiteral("true") : QStringLiteral("false");
        } else {
            const std::optional<Json> copy = awaitTask(std::move(task));
            return copy ? QString::fromStdString(JsonUtil::compact(*copy)) : QStringLiteral("none");
        }
    } catch (const std::exception& error) {
        return errorText(error);
    }
}

// Wraps sync in a bool task so outcome can run it; success reads "true".
QCoro::Task<bool> syncTask()
{
    co_await SyncService::instance().sync();
    co_return true;
}

// Any name other than upload or download runs the delete call.
QString run(SyncService& sync, const QString& operation)
{
    if (operation == QLatin1String("upload"))
        return outcome(sync.uploadVault());
    if (operation == QLatin1String("download"))
        return outcome(sync.downloadVault());
    return outcome(sync.deleteCloudVault());
}

} // namespace

// The sync client's own rules against a scripted peer: which replies count, which texts the failures
// carry, what the requests hold. (The real server is used in the sync flow tests.)
class SyncClientTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_documents;

private Q_SLOTS:
    void initTestCase() { SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-sync-client")); }
    void init()
    {
        // A new directory per slot, so a vault file created by one slot never exists in the next.
        m_documents = std::make_unique<TestSupport::TempDocumentsDir>();
        awaitTask(SecureStore::clearAll());
        // A token is stored so every operation passes the sign-in check unless a test clears it.
        awaitTask(SecureStore::write(SecureStore::kAccessToken, validToken()));
    }
    void cleanup()
    {
        m_documents.reset();
        CloudConfig::setBaseUrlForTesting(QUrl());
    }
    void cleanupTestCase()
    {
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
    }

    void repliesAndTheirTexts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const QByteArray json = "application/json";
        const QByteArray html = "text/html";
        const auto row = [](const char* name, const char* operation, int status, const QByteArray& type,
                            const QByteArray& body, const char* expected) {
            QTest::newRow(name) << QString::fromLatin1(operation) << status << type << body
                                << QString::fromUtf8(expected);
        };
        // Rows: download returns a 200 object as it stands and "none" on 404; upload succeeds only
        // on exactly 200, so 201 fails; delete gives "false" on 404; an "error" field is used as
        // the text only when it is a string.
        row("download 200", "download", 200, json, QByteArray(R"({"salt":"s","x":1})"),
            R"({"salt":"s","x":1})");
        row("download 404: no copy", "download", 404, json, QByteArray(R"({"error":"No vault found"})"),
            "none");
        row("download 200 not an object", "download", 200, json, QByteArray("[1]"),
            "Exception: Download failed");
        row("download 401 with error", "download", 401, json, QByteArray(R"({"error":"Token expired"})"),
            "Exception: Token expired");
        row("download 503 with error", "download", 503, json,
            QByteArray(R"({"error":"Down for maintenance"})"), "Exception: Down for maintenance");
        row("download 502 page from a proxy", "download", 502, html, QByteArray("<html>Bad gateway</html>"),
            "Exception: Download failed");
        row("upload 200", "upload", 200, json, QByteArray(R"({"lastModified":5})"), "true");
        row("upload 201 is not success", "upload", 201, json, QByteArray("{}"), "Exception: Upload failed");
        row("upload 413 with error", "upload", 413, json, QByteArray(R"({"error":"Vault too large"})"),
            "Exception: Vault too large");
        row("delete 200", "delete", 200, json, QByteArray("{}"), "true");
        row("delete 404: there was none", "delete", 404, json, QByteArray(R"({"error":"No vault found"})"),
            "false");
        row("delete 500 without body", "delete", 500, json, QByteArray(),
            "Exception: Failed to delete vault");
        row("delete 403 error not text", "delete", 403, json, QByteArray(R"({"error":5})"),
            "Exception: Failed to delete vault");
    }

    void repliesAndTheirTexts()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        // A vault is created first so upload has a file to send.
        awaitTask(VaultService::instance().createVault(QStringLiteral("Master!pass1")));
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::Response{status, body, contentType};
        });
        CloudConfig::setBaseUrlForTesting(server.url());

        QCOMPARE(run(SyncService::instance(), operation), expected);

        // A valid token means exactly one request per operation, with no renewal or retry.
        QCOMPARE(server.requests().size(), 1);
        const auto& request = server.requests().front();
        QCOMPARE(request.headers.value("authorization"), "Bearer " + validToken().toLatin1());
        const QMap<QString, QPair<QByteArray, QByteArray>> routes = {
            {QStringLiteral("upload"), {"POST", "/sync/upload"}},
            {QStringLiteral("download"), {"GET", "/sync/download"}},
            {QStringLiteral("delete"), {"DELETE", "/sync/forgot-master-password"}},
        };
        QCOMPARE(request.method, routes[operation].first);
        QCOMPARE(request.path, routes[operation].second);
        if (operation == QLatin1String("upload")) {
            // The body is the vault file's own values, copied as they stand.
            const Json file = JsonUtil::parse(VaultFile::readAll(m_documents->vaultFile()).toStdString());
            Json expectedBody = Json::object();
            expectedBody["encryptedData"] = file["data"];
            expectedBody["salt"] = file["salt"];
            expectedBody["version"] = file["version"];
            QCOMPARE_JSON(JsonUtil::parse(request.body.toStdString()), expectedBody);
        } else {
            // Download and delete send no body.
            QVERIFY(request.body.isEmpty());
        }
    }

    // No reply at all (nothing listens) is a failed request with the operation's own text.
    void noReplyIsAFailedRequest()
    {
        awaitTask(VaultService::instance().createVault(QStringLiteral("Master!pass1")));
        CloudConfig::setBaseUrlForTesting(TestSupport::refusedUrl());
        auto& sync = SyncService::instance();
        QCOMPARE(run(sync, QStringLiteral("upload")), QStringLiteral("Exception: Upload failed"));
        QCOMPARE(run(sync, QStringLiteral("download")), QStringLiteral("Exception: Download failed"));
        QCOMPARE(run(sync, QStringLiteral("delete")), QStringLiteral("Exception: Failed to delete vault"));
        // A full sync is expected to fail with the download text.
        QCOMPARE(outcome(syncTask()), QStringLiteral("Exception: Download failed"));
    }

    // What each operation needs before it sends anything.
    void preconditionsFailBeforeAnyRequest()
    {
        ScriptedHttpServer server(
            [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::json(200, "{}"); });
        CloudConfig::setBaseUrlForTesting(server.url());
        auto& sync = SyncService::instance();

        // Signed in, but no vault file yet; a locked vault does not sync.
        QCOMPARE(run(sync, QStringLiteral("upload")), QStringLiteral("Exception: No local vault found"));
        // No vault file exists yet, so sync reports the vault as locked.
        const auto syncOutcome = [] { return outcome(syncTask()); };
        QCOMPARE(syncOutcome(), QStringLiteral("Exception: Vault is locked"));

        // No token stored: nothing is sent.
        awaitTask(VaultService::instance().createVault(QStringLiteral("Master!pass1")));
        // Removes the token stored by init while the vault created above remains.
        awaitTask(SecureStore::clearAll());
        for (const char* operation : {"upload", "download", "delete"})
            QCOMPARE(run(sync, QLatin1String(operation)), QStringLiteral("Exception: Not authenticated"));
        QCOMPARE(syncOutcome(), QStringLiteral("Exception: Not authenticated"));
        // Every precondition failure above must have happened without reaching the peer.
        QVERIFY(server.requests().isEmpty());
    }

    // Only texts that read like a wrong key or an unreadable copy count as a password mismatch.
    void mismatchFragments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mismatch");
        const auto row = [](const char* name, const char* text, bool mismatch) {
            QTest::newRow(name) << QString::fromUtf8(text) << mismatch;
        };
        // Matching ignores case, as the upper-case row shows; server refusals, upload failures and
        // an empty vault are not treated as mismatches.
        row("pad block", "Invalid argument(s): Invalid or corrupted pad block", true);
        row("data format", "Exception: Invalid encrypted data format", true);
        row("json parse", "FormatException: Unexpected character", true);
        row("upper case", "EXCEPTION: BAD PADDING", true);
        row("incorrect password", "Exception: Incorrect Password", true);
        row("corrupted block", "x corrupted block y", true);
        row("server refusal", "Exception: Unauthorized", false);
        row("upload failed", "Exception: Upload failed", false);
        row("empty vault", "Exception: Local vault is empty", false);
    }
    void mismatchFragments()
    {
        QFETCH(QString, text);
        QFETCH(bool, mismatch);
        QCOMPARE(SyncService::_looksLikePasswordMismatch(text), mismatch);
    }
};

// The class is declared in this .cpp with Q_OBJECT, so the generated moc file has to be included
// here.
QTEST_GUILESS_MAIN(SyncClientTest)
#include "tst_sync_client.moc"
