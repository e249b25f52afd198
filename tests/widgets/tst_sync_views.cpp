// The sync status bubble and the cloud vault restore screen drawn from their real QML: the bubble
// alone in a window, the restore screen and the hosts list inside the real app window.

#include "app/AppHarness.h"
#include "app/Theme.h"
#include "auth/RestoreCloudVaultPage.h"
#include "services/AuthService.h"
#include "services/SyncService.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudCopy.h"
#include "support/CloudServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDocumentsDir.h"
#include "widgets/SyncStatusBubble.h"

#include <QDateTime>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// Links the app's QML module into the test binary, so the inline QML below can resolve "import
// Orvelle".
Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using TestSupport::AppHarness;
using TestSupport::awaitTask;
using TestSupport::findItem;

namespace {

const QString kPassword = QStringLiteral("Master!pass1");

// Same layout as an access token, but "exp" lies an hour ahead: at now = 1,000,000 it is
// 1,003,600. A sync carrying it therefore goes straight to the server without renewing first.
QString validToken()
{
    const auto part = [](const std::string& json) {
        return QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(
        part(R"({"alg":"HS256"})") + '.' +
        part(R"({"exp":)" + std::to_string(QDateTime::currentSecsSinceEpoch() + 3600) + "}") + ".c2ln");
}

QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<none>");
}

// The bubble alone in a window.
struct BubbleScene
{
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;

    // Compiles a Window holding a single SyncStatusBubble from inline source. If creation fails,
    // the error is logged and window stays null. If the window is never exposed, window is reset
    // to null. Tests must QVERIFY(window) before calling item(), which dereferences it.
    BubbleScene()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport Orvelle\nWindow { width: 300; height: 120; color: Theme.background\n"
            "  SyncStatusBubble { anchors.centerIn: parent } }",
            QUrl());
        root.reset(component.create());
        if (!root) {
            qWarning() << component.errorString();
            return;
        }
        window = qobject_cast<QQuickWindow*>(root.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            window = nullptr;
    }
    QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name, false); }
};

} // namespace

class SyncViewsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

private Q_SLOTS:
    void initTestCase()
    {
        TestSupport::prepareViewTests();
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-sync-views"));
    }
    void init() { m_docs = std::make_unique<TestSupport::TempDocumentsDir>(); }
    void cleanup()
    {
        m_docs.reset();
        CloudConfig::setBaseUrlForTesting(QUrl());
        // Reapplies this file's store service name after each test, so the next test starts on the
        // same service as initTestCase set.
        SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-sync-views"));
    }
    void cleanupTestCase()
    {
        awaitTask(SecureStore::clearAll());
        SecureStore::setServiceForTesting(QString());
    }

    // The pill shows its label on its colour at 30 %; a click turns the icon while the sync runs, and
    // the icon stands still again once it has failed.
    void bubbleTurnsWhileSyncing()
    {
        awaitTask(VaultService::instance().createVault(kPassword));
        awaitTask(SecureStore::clearAll());
        // Plants a non-expired access token, so the sync skips renewal and its request goes to the
        // scripted server.
        awaitTask(SecureStore::write(SecureStore::kAccessToken, validToken()));
        // The handler returns no response for any request. The sync's request stays open for as
        // long as the server object lives, which holds the bubble in its syncing state.
        auto server = std::make_unique<TestSupport::ScriptedHttpServer>(
            [](const TestSupport::ScriptedHttpServer::Request&) { return std::nullopt; }); // never answers
        CloudConfig::setBaseUrlForTesting(server->url());

        BubbleScene scene;
        QVERIFY(scene.window);
        QQuickItem* bubble = scene.item(QStringLiteral("syncStatusBubble"));
        QQuickItem* icon = scene.item(QStringLiteral("syncStatusIcon"));
        QVERIFY(bubble && icon);
        QCOMPARE(textOf(scene.item(QStringLiteral("syncStatusLabel"))), QStringLiteral("Click to Sync"));
        QCOMPARE(bubble->property("radius").toReal(), 16.0);
        const QColor fill = bubble->property("color").value<QColor>();
        QCOMPARE(fill.rgb(), Palette::blue.rgb());
        // The fill must be the blue palette colour at 30 % opacity, within 0.01 either way.
        QVERIFY(qAbs(fill.alphaF() - 0.3) < 0.01);

        QTest::mouseClick(scene.window, Qt::LeftButton, {}, AppHarness::centerOf(bubble));
        // The label is compared without waiting, so the switch to "Syncing" must happen by the
        // time the click returns.
        QCOMPARE(textOf(scene.item(QStringLiteral("syncStatusLabel"))), QStringLiteral("Syncing"));
        QTRY_VERIFY(icon->rotation() > 0);
        scene.window->grabWindow().save(TestSupport::screenshotDir() +
                                        QStringLiteral("/sync-bubble-syncing.png"));

        // Destroying the server drops the held connection, and that unanswered request is what
        // drives the bubble to "Failed". Its icon rotation must then be back at exactly 0.
        server.reset(); // the held request ends without a reply
        QTRY_COMPARE(textOf(scene.item(QStringLiteral("syncStatusLabel"))), QStringLiteral("Failed"));
        QCOMPARE(icon->rotation(), 0.0);
        QCOMPARE(bubble->property("color").value<QColor>().rgb(), Palette::red.rgb());
    }

    // The restore screen in the app window: focus in the password field, a wrong password's message,
    // then the right one opens home.
    void restoreScreenInTheWindow()
    {
        // A copy as the cloud would hand it: another device's vault file under `kPassword`.
        Json copy;
        {
            // While other is alive, the vault is created in its directory, standing in for another
            // device. The cloud copy is built from that file.
            TestSupport::TempDocumentsDir other;
            awaitTask(VaultService::instance().createVault(kPassword));
            copy = TestSupport::cloudCopyOfVaultFile(other.vaultFile());
            QVERIFY(copy.is_object());
        }
        // Gives the app a new documents directory after the other device's directory has gone out
        // of scope.
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();

        AppHarness app;
        QVERIFY(app.ok());
        // Waits until the navigator holds at least one route, then for the window to settle. Only
        // after that is the restore page pushed over it.
        QTRY_VERIFY(!navigatorKey().routes().isEmpty());
        QVERIFY(app.waitSettled());
        QVERIFY(RestoreCloudVaultPage::open(copy));
        QVERIFY(app.waitSettled());
        QVERIFY(app.item(QStringLiteral("restoreCloudVaultPage")));
        QVERIFY(app.item(QStringLiteral("cloudDownloadIcon")));
        QQuickItem* field =
            app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(textOf(app.item(QStringLiteral("skipButton"))), QStringLiteral("Skip & Create New Vault"));
        QCOMPARE(textOf(app.item(QStringLiteral("forgotPasswordButton"))),
                 QStringLiteral("Forgot Master Password?"));
        app.shoot(QStringLiteral("restore-cloud-vault"));

        // Typing goes to the password field, which was just shown to hold focus. Return submits
        // the wrong password.
        app.type(QStringLiteral("Wrong!pass9"));
        app.key(Qt::Key_Return);
        QTRY_COMPARE(textOf(app.item(QStringLiteral("errorText"))),
                     QStringLiteral("Incorrect master password. Please try again."));
        // A rejected password also empties the field, so the right password can be typed without
        // clearing it first.
        QCOMPARE(textOf(field), QString());
        app.shoot(QStringLiteral("restore-cloud-vault-error"));

        app.type(kPassword);
        app.click(QStringLiteral("restoreButton"));
        // The routes must become exactly /home, with the restore page gone from the stack, and the
        // vault must end up unlocked.
        QTRY_COMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
        QVERIFY(VaultService::instance().isUnlocked());
    }

    // Against the real server: a host added on another device shows in the Hosts list right after the
    // bubble says "Synced", without leaving the screen.
    void hostsListShowsMergedHostsRightAfterSynced()
    {
        // Signs up and verifies against a local cloud server. That gives the other device below an
        // account to upload its vault into.
        TestSupport::CloudServer server;
        CloudConfig::setBaseUrlForTesting(server.url());
        const QString email = QStringLiteral("views@example.org");
        const QString accountPassword = QStringLiteral("Str0ng!pass");
        awaitTask(SecureStore::clearAll());
        awaitTask(AuthService::instance().signup(email, accountPassword));
        awaitTask(AuthService::instance().verifyEmail(email, server.latestCode(email)));
        {
            // The other device creates its vault, adds one host and uploads the vault. Its
            // documents directory goes away at the end of this block, so only the cloud still
            // holds that host.
            TestSupport::TempDocumentsDir other; // the other device
            awaitTask(VaultService::instance().createVault(kPassword));
            Json host = Json::object();
            host["id"] = "from-the-cloud";
            host["label"] = "All";
            host["hostname"] = "cloud.example.org";
            host["port"] = 22;
            host["username"] = "ada";
            host["createdAt"] = 1;
            awaitTask(VaultService::instance().addHost(host));
            awaitTask(SyncService::instance().uploadVault());
        }
        // This device gets its own empty-of-hosts vault under the same master password. Locking it
        // makes the app open on /unlock.
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        awaitTask(VaultService::instance().createVault(kPassword));
        VaultService::instance().lockVault();

        AppHarness app; // starts signed in, offline
        QVERIFY(app.ok());
        QTRY_COMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/unlock")});
        QVERIFY(app.waitSettled());
        // Now the cloud answers, and this device signs in to the account.
        CloudConfig::setBaseUrlForTesting(server.url());
        awaitTask(AuthService::instance().login(email, accountPassword));
        app.type(kPassword);
        app.key(Qt::Key_Return);
        QTRY_COMPARE(navigatorKey().routes(), QStringList{QStringLiteral("/home")});
        QVERIFY(app.waitSettled());
        QTRY_VERIFY(app.item(QStringLiteral("hostsPage")));
        // Before the sync, the cloud host must not be in the list. Otherwise the check after
        // "Synced" would prove nothing.
        QVERIFY(!app.item(QStringLiteral("hostTile_from-the-cloud")));
        QQuickItem* bubble = app.itemIn(QStringLiteral("syncBubbleSlot"), QStringLiteral("syncStatusBubble"));
        QVERIFY(bubble);
        auto* controller = qvariant_cast<SyncStatusBubble*>(bubble->property("controller"));
        QVERIFY(controller);
        // The click waits for the hosts screen to register with the bubble's controller. A sync
        // finishing before that registration would leave the list unrefreshed.
        QTRY_COMPARE(controller->listenerCount(), 1); // the screen registered after its first frame
        app.click(bubble);
        QTRY_COMPARE(textOf(app.item(QStringLiteral("syncStatusLabel"))), QStringLiteral("Synced"));
        QTRY_VERIFY(app.item(QStringLiteral("hostTile_from-the-cloud")));
        // The label is checked again after the tile appears, so refreshing the list does not move
        // the bubble off "Synced".
        QCOMPARE(textOf(app.item(QStringLiteral("syncStatusLabel"))), QStringLiteral("Synced"));
        app.shoot(QStringLiteral("hosts-after-sync"));
    }
};

QTEST_MAIN(SyncViewsTest)
#include "tst_sync_views.moc"
