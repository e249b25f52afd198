// Choosing the sync server at run time: the address checks of the "Change" dialog against the real
// orvelle-server and against peers that are not one, the choice remembered on this device, and the
// ORVELLE_CLOUD_URL override.

#include "auth/ServerDialog.h"
#include "profile/ProfilePage.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/SecureStore.h"
#include "services/ServerAddress.h"
#include "support/AwaitTask.h"
#include "support/CloudServer.h"
#include "support/RefusedPort.h"
#include "support/ScriptedHttpServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using TestSupport::awaitTask;
using TestSupport::ScriptedHttpServer;

namespace {

const QString kNotHttps =
    QStringLiteral("The address must start with https:// (plain http:// only on this computer)");
// Shared by the rows for malformed addresses: another scheme, a space inside, credentials, a
// query, or no host at all.
const QString kInvalid = QStringLiteral("Please enter a valid address, like https://sync.example.org");

// Sets ORVELLE_CLOUD_URL for one scope.
class EnvironmentUrl
{
public:
    // The destructor clears the variable rather than restoring an earlier value. This works
    // because initTestCase and cleanup unset it, so none is set when a scope begins.
    explicit EnvironmentUrl(const QByteArray& value) { qputenv("ORVELLE_CLOUD_URL", value); }
    ~EnvironmentUrl() { qunsetenv("ORVELLE_CLOUD_URL"); }
};

} // namespace

// One CloudServer serves the whole run. Each test function gets a fresh temporary directory whose
// device.ini stands in for this device's remembered choice.
class ServerDialogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::CloudServer> m_server;
    // Recreated in init and dropped in cleanup, so each test starts with no device.ini.
    std::unique_ptr<QTemporaryDir> m_config;

    // Valid only between init and cleanup, while m_config holds a directory.
    QString settingsFile() const { return m_config->filePath(QStringLiteral("device.ini")); }

private Q_SLOTS:
    // The variable is cleared first, so a value set in the shell running the tests cannot make the
    // source Environment. The 500 ms check timeout bounds how long the "no answer" row waits.
    void initTestCase()
    {
        qunsetenv("ORVELLE_CLOUD_URL");
        m_server = std::make_unique<TestSupport::CloudServer>();
        // All SecureStore calls in this run, including clearAll in init and cleanupTestCase, use
        // this service name.
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-server-dialog"));
        ServerDialog::setCheckTimeoutForTesting(std::chrono::milliseconds(500));
    }
    // Afterwards baseUrlSource is BuiltIn, as aRealServerIsCheckedKeptAndRemembered asserts first.
    void init()
    {
        // This device as it comes: nobody signed in, no server chosen, no test override.
        m_config = std::make_unique<QTemporaryDir>();
        CloudConfig::setDeviceSettingsFileForTesting(settingsFile());
        CloudConfig::setBaseUrlForTesting(QUrl());
        // Removes the refresh token written by aSignedInDeviceKeepsItsServer, so the next test is
        // not treated as signed in.
        awaitTask(SecureStore::clearAll());
    }
    // The settings-file hook is emptied before the temporary directory holding that file is
    // deleted.
    void cleanup()
    {
        qunsetenv("ORVELLE_CLOUD_URL");
        CloudConfig::setDeviceSettingsFileForTesting(QString());
        m_config.reset();
    }
    // Puts the test hooks back to an empty service name and a zero timeout once all functions have
    // run.
    void cleanupTestCase()
    {
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
        ServerDialog::setCheckTimeoutForTesting(std::chrono::milliseconds(0));
    }

    void typedAddressesAreReadOrRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("url");   // what is kept, when accepted
        QTest::addColumn<QString>("error"); // the message, when refused
        QTest::newRow("https") << "https://sync.example.org"
                               << "https://sync.example.org"
                               << "";
        QTest::newRow("trailing slash and blanks") << "  https://sync.example.org:8443/ "
                                                   << "https://sync.example.org:8443"
                                                   << "";
        QTest::newRow("path prefix behind a proxy") << "https://example.org/orvelle/"
                                                    << "https://example.org/orvelle"
                                                    << "";
        QTest::newRow("no scheme: https") << "sync.example.org"
                                          << "https://sync.example.org"
                                          << "";
        QTest::newRow("no scheme on this computer: http") << "127.0.0.1:8787"
                                                          << "http://127.0.0.1:8787"
                                                          << "";
        QTest::newRow("http to localhost") << "http://localhost:8787"
                                           << "http://localhost:8787"
                                           << "";
        QTest::newRow("http to IPv6 loopback") << "http://[::1]:8787"
                                               << "http://[::1]:8787"
                                               << "";
        QTest::newRow("empty") << "   "
                               << ""
                               << "Please enter the server's address";
        QTest::newRow("http elsewhere") << "http://sync.example.org"
                                        << "" << kNotHttps;
        QTest::newRow("http on the LAN") << "http://192.168.1.5:8787"
                                         << "" << kNotHttps;
        QTest::newRow("other scheme") << "ftp://sync.example.org"
                                      << "" << kInvalid;
        QTest::newRow("spaces inside") << "https://sync example.org"
                                       << "" << kInvalid;
        QTest::newRow("credentials") << "https://me:pw@sync.example.org"
                                     << "" << kInvalid;
        QTest::newRow("query") << "https://sync.example.org/?x=1"
                               << "" << kInvalid;
        QTest::newRow("no host") << "https://"
                                 << "" << kInvalid;
    }
    void typedAddressesAreReadOrRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, url);
        QFETCH(QString, error);
        // parse reports both parts at once, so the two comparisons check that a refusal keeps no
        // url and an acceptance carries no error.
        const ServerAddress::Parsed parsed = ServerAddress::parse(typed);
        QCOMPARE(parsed.error, error);
        QCOMPARE(parsed.url.toString(), url);

        // The dialog refuses the same addresses before sending anything, and keeps nothing.
        if (!error.isEmpty()) {
            ServerDialog dialog;
            dialog.change();
            dialog.setAddress(typed);
            // The task's false result means nothing was kept. The error is the same text parse
            // gave, and the dialog stays open for another try.
            QVERIFY(!awaitTask(dialog._saveAddress()));
            QCOMPARE(dialog.error(), error);
            QVERIFY(dialog.isOpen());
            // An empty deviceBaseUrl shows that nothing was written to device.ini.
            QVERIFY(CloudConfig::deviceBaseUrl().isEmpty());
        }
    }

    // The real server is kept, in force at once for the account client, and remembered on this device.
    void aRealServerIsCheckedKeptAndRemembered()
    {
        QCOMPARE(CloudConfig::baseUrlSource(), CloudConfig::Source::BuiltIn);
        ServerDialog dialog;
        QCOMPARE(dialog.serverLine(),
                 QStringLiteral("Server: ") + CloudConfig::displayName(CloudConfig::builtInBaseUrl()));
        // The spy is created before the save, so the single serverChanged from a successful save
        // is counted.
        QSignalSpy serverChanged(&dialog, &ServerDialog::serverChanged);
        dialog.change();
        QVERIFY(dialog.isOpen());
        // change() opens the dialog with the address in force prefilled, here the built-in one.
        QCOMPARE(dialog.address(), CloudConfig::builtInBaseUrl().toString());

        dialog.setAddress(QStringLiteral("127.0.0.1:%1").arg(m_server->url().port()));
        // A successful save checks the server, keeps it, closes the dialog and emits serverChanged
        // once.
        QVERIFY(awaitTask(dialog._saveAddress()));
        QCOMPARE(dialog.error(), QString());
        QVERIFY(!dialog.isOpen());
        QCOMPARE(serverChanged.size(), 1);
        QCOMPARE(dialog.serverLine(), QStringLiteral("Server: 127.0.0.1:%1").arg(m_server->url().port()));
        // The new base URL is in force in this process at once, with no restart.
        QCOMPARE(CloudConfig::baseUrl(), m_server->url());
        // The profile page reads the same state, so its server text matches the dialog's line.
        QCOMPARE(ProfilePage::serverText(), dialog.serverLine());

        // The account client now talks to it: the real server answers a request it alone knows.
        awaitTask(AuthService::instance().forgotPassword(QStringLiteral("someone@example.org")));

        // Remembered in the device's settings file, read back as by the next start.
        CloudConfig::setDeviceSettingsFileForTesting(settingsFile());
        // The hook is pointed at the same file again, and the value read back models the next
        // start.
        QCOMPARE(CloudConfig::deviceBaseUrl(), m_server->url());
        // With no environment variable and no test override, the device's choice is the source.
        QCOMPARE(CloudConfig::baseUrlSource(), CloudConfig::Source::Device);

        // "Use default" forgets it.
        dialog.change();
        // Use default clears the device's choice, and configuredBaseUrl then falls back to the
        // built-in address.
        QVERIFY(awaitTask(dialog._useDefault()));
        CloudConfig::setDeviceSettingsFileForTesting(settingsFile());
        QVERIFY(CloudConfig::deviceBaseUrl().isEmpty());
        QCOMPARE(CloudConfig::configuredBaseUrl(), CloudConfig::builtInBaseUrl());
    }

    // Only a prefix is compared, because the reach-failure text ends with a network error that
    // varies.
    void anAddressWithoutAnOrvelleServerIsNotKept_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("error"); // a prefix of the message
        // This row uses TestSupport::refusedUrl, so the scripted server is never contacted.
        QTest::newRow("closed port") << "closed"
                                     << "Could not reach the server: ";
        // The responder returns std::nullopt, so the request gets no answer and the check ends on
        // the 500 ms timeout set in initTestCase.
        QTest::newRow("no answer") << "silent"
                                   << "Could not reach the server: ";
        // This row and the next answer 200, but not with the sync server's health reply, so the
        // address is judged to have no sync server.
        QTest::newRow("another web server") << "html"
                                            << "No Orvelle sync server answers at this address";
        QTest::newRow("another JSON service") << "json"
                                              << "No Orvelle sync server answers at this address";
        // The 503 body's "error" field is appended to "The server is not ready: ".
        QTest::newRow("server without its database") << "503"
                                                     << "The server is not ready: Database unavailable";
    }
    void anAddressWithoutAnOrvelleServerIsNotKept()
    {
        QFETCH(QString, peer);
        QFETCH(QString, error);
        // The responder captures `peer` by reference and picks the reply for each row. Returning
        // std::nullopt leaves the request unanswered.
        ScriptedHttpServer scripted(
            [&](const ScriptedHttpServer::Request&) -> std::optional<ScriptedHttpServer::Response> {
                if (peer == QLatin1String("silent"))
                    return std::nullopt;
                if (peer == QLatin1String("html"))
                    return ScriptedHttpServer::Response{200, "<html>It works!</html>", "text/html"};
                if (peer == QLatin1String("json"))
                    return ScriptedHttpServer::json(200, R"({"status":"up"})");
                // Reached for the "503" row. The "closed" row also lands here, but its server is
                // never asked.
                return ScriptedHttpServer::json(503, R"({"error":"Database unavailable"})");
            });
        const QUrl address = peer == QLatin1String("closed") ? TestSupport::refusedUrl() : scripted.url();

        ServerDialog dialog;
        dialog.change();
        dialog.setAddress(address.toString());
        QVERIFY(!awaitTask(dialog._saveAddress()));
        QVERIFY2(dialog.error().startsWith(error), qPrintable(dialog.error()));
        // The busy flag is cleared on failure as well as on success.
        QVERIFY(!dialog.checking());
        QVERIFY(dialog.isOpen());
        QVERIFY(CloudConfig::deviceBaseUrl().isEmpty());
        QCOMPARE(CloudConfig::configuredBaseUrl(), CloudConfig::builtInBaseUrl());
        // The check sends exactly one request, GET /healthz, and nothing further. The closed row
        // is skipped because its address is a different port.
        if (peer != QLatin1String("closed"))
            QCOMPARE(scripted.paths(), QList<QByteArray>{"GET /healthz"});
    }

    // A signed-in device keeps its server until it signs out.
    void aSignedInDeviceKeepsItsServer()
    {
        // A stored refresh token makes the dialog treat the device as signed in.
        awaitTask(SecureStore::write(SecureStore::kRefreshToken, QStringLiteral("r")));
        ServerDialog dialog;
        dialog.change();
        dialog.setAddress(m_server->url().toString());
        // Saving and Use default are both refused with the same message, and device.ini stays
        // empty.
        QVERIFY(!awaitTask(dialog._saveAddress()));
        QCOMPARE(dialog.error(), QStringLiteral("To use another server, sign out first."));
        QVERIFY(!awaitTask(dialog._useDefault()));
        QVERIFY(CloudConfig::deviceBaseUrl().isEmpty());
        // The profile page shows the same note, so both screens read the same signed-in state.
        QCOMPARE(ProfilePage::serverNote(), QStringLiteral("To use another server, sign out first."));

        // After logout, the same dialog, still open with the same typed address, saves with no new
        // change() or setAddress call.
        awaitTask(AuthService::instance().logout());
        QVERIFY(awaitTask(dialog._saveAddress()));
        QCOMPARE(CloudConfig::deviceBaseUrl(), m_server->url());
    }

    // ORVELLE_CLOUD_URL wins over the device's choice, which stays for the runs without it.
    void theEnvironmentOverridesTheDevicesChoice()
    {
        // The device's choice is written directly, without the dialog, so only the precedence is
        // under test.
        CloudConfig::setDeviceBaseUrl(m_server->url());
        {
            EnvironmentUrl env("https://sync.example.org");
            QCOMPARE(CloudConfig::baseUrlSource(), CloudConfig::Source::Environment);
            QCOMPARE(CloudConfig::baseUrl(), QUrl(QStringLiteral("https://sync.example.org")));
            ServerDialog dialog;
            QCOMPARE(dialog.serverLine(), QStringLiteral("Server: sync.example.org"));
            // While the environment variable is set, the server cannot be changed, and change()
            // does not open the dialog.
            QVERIFY(!dialog.changeable());
            QCOMPARE(dialog.fixedNote(), QStringLiteral("Set by ORVELLE_CLOUD_URL"));
            dialog.change();
            QVERIFY(!dialog.isOpen());
        }
        {
            // A plain-http address elsewhere is refused at the first request, never used.
            EnvironmentUrl env("http://sync.example.org");
            // The address is refused when baseUrl is read, not when the variable is set. The
            // std::exception text contains "Refusing".
            try {
                CloudConfig::baseUrl();
                // Reached only if baseUrl returned without throwing.
                QFAIL("an http address elsewhere was accepted");
            } catch (const std::exception& error) {
                QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("Refusing")));
            }
        }
        // Once both scopes have unset the variable, the device's choice written before is in force
        // again.
        QCOMPARE(CloudConfig::baseUrlSource(), CloudConfig::Source::Device);
        QCOMPARE(CloudConfig::baseUrl(), m_server->url());
    }
};

// Runs with a core application only; the dialog is driven through its controller methods.
QTEST_GUILESS_MAIN(ServerDialogTest)
#include "tst_server_dialog.moc"
