// The whole app, rendered offscreen from its real QML and driven with real mouse and key events.
// Every screen it reaches is saved as a PNG under the build folder's screenshots/.

#include "app/AppHarness.h"
#include "app/SessionManager.h"
#include "app/Theme.h"
#include "auth/RestoreCloudVaultPage.h"
#include "auth/SetupVaultPage.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/CloudCopy.h"
#include "support/TempDocumentsDir.h"
#include "terminal/TerminalPage.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {
const QString password = QStringLiteral("Orvelle#2024");
// What the user pastes into the host editor: a private key, and the line of it the checks look for.
const QString keyBody =
    QStringLiteral("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW");
const QString pastedKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n") + keyBody +
                          QStringLiteral("\n-----END OPENSSH PRIVATE KEY-----\n");
const QString hostPassword = QStringLiteral("s3cret-host-pw");
} // namespace

class AppViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    static QStringList routes() { return navigatorKey().routes(); }
    static QStringList only(const char* route) { return {QString::fromLatin1(route)}; }

    static QString textOf(QQuickItem* item)
    {
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    void makeVault()
    {
        awaitTask(VaultService::instance().createVault(password));
        VaultService::instance().lockVault();
    }

    // The home screen on an unlocked vault, with the inactivity lock counting.
    static bool openHome(AppHarness& app)
    {
        if (!app.waitForStartScreen(QStringLiteral("/unlock")))
            return false;
        if (!awaitTask(VaultService::instance().unlockVault(password)))
            return false;
        navigatorKey().replace(QStringLiteral("/home"));
        return app.waitSettled() && app.controller() && app.controller()->sessionManager()->isCounting();
    }

private Q_SLOTS:
    void initTestCase() { TestSupport::prepareViewTests(); }

    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        MainApp::setInactivityTimeoutForTesting(SessionManager::defaultTimeout);
    }

    void cleanup()
    {
        MainApp::setInactivityTimeoutForTesting(SessionManager::defaultTimeout);
        m_docs.reset();
    }

    void createRestartUnlockSeeTheRail()
    {
        {
            AppHarness app;
            QVERIFY(app.ok());
            QTRY_COMPARE(routes(), only("/setup"));
            QVERIFY(app.waitSettled());
            QVERIFY(app.item(QStringLiteral("setupVaultPage")));
            QVERIFY(!app.item(QStringLiteral("vaultCheckScreen"))); // the gate is gone
            app.shoot(QStringLiteral("setup"));

            // The master password field has the focus: typing goes there.
            QQuickItem* master =
                app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
            QVERIFY(master);
            QTRY_VERIFY(master->hasActiveFocus());
            app.type(QStringLiteral("Orvelle1"));
            QCOMPARE(textOf(master), QStringLiteral("Orvelle1"));
            QVERIFY(app.item(QStringLiteral("strengthBar")));
            QCOMPARE(textOf(app.item(QStringLiteral("strengthLabel"))), QStringLiteral("Good"));
            QVERIFY(app.item(QStringLiteral("strengthNote")));

            // Enter in the master password field does not create. The key has been handled when key()
            // returns, and a creation would have refused this password at once.
            app.key(Qt::Key_Return);
            QVERIFY(!app.item(QStringLiteral("errorBox")));
            QCOMPARE(routes(), only("/setup"));

            app.click(QStringLiteral("createVaultButton"));
            QTRY_VERIFY(app.item(QStringLiteral("errorBox")));
            QCOMPARE(
                textOf(app.item(QStringLiteral("errorText"))),
                QStringLiteral(
                    "Password must contain at least 1 uppercase letter, 1 number, and 1 special character"));
            app.shoot(QStringLiteral("setup-error"));

            // Fix the password, then confirm it with a typo and with Enter in the confirmation field.
            master->forceActiveFocus();
            app.key(Qt::Key_End);
            for (int i = 0; i < 8; ++i)
                app.key(Qt::Key_Backspace);
            app.type(password);
            QCOMPARE(textOf(app.item(QStringLiteral("strengthLabel"))), QStringLiteral("Strong"));
            QQuickItem* confirm =
                app.itemIn(QStringLiteral("confirmPasswordField"), QStringLiteral("passwordInput"));
            app.click(confirm);
            QTRY_VERIFY(confirm->hasActiveFocus());
            app.type(password + QStringLiteral("x"));
            app.key(Qt::Key_Return);
            QTRY_COMPARE(textOf(app.item(QStringLiteral("errorText"))),
                         QStringLiteral("Passwords do not match"));
            QCOMPARE(textOf(confirm), password + QStringLiteral("x")); // kept

            app.key(Qt::Key_Backspace);
            app.click(QStringLiteral("createVaultButton"));
            QTRY_COMPARE(routes(), only("/home"));
            QVERIFY(app.waitSettled());
            QVERIFY(app.item(QStringLiteral("navigationRail")));
            QVERIFY(QFileInfo::exists(m_docs->vaultFile()));
            app.shoot(QStringLiteral("home-after-create"));
        }

        // A new start: the vault is locked and its file exists.
        VaultService::instance().lockVault();
        {
            AppHarness app;
            QVERIFY(app.ok());
            QTRY_COMPARE(routes(), only("/unlock"));
            QVERIFY(app.waitSettled());
            app.shoot(QStringLiteral("unlock"));
            QQuickItem* field =
                app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
            QTRY_VERIFY(field->hasActiveFocus());

            app.type(QStringLiteral("wrong"));
            app.key(Qt::Key_Return);
            QTRY_COMPARE(textOf(app.item(QStringLiteral("errorText"))),
                         QStringLiteral("Incorrect password. Please try again."));
            QCOMPARE(textOf(field), QString()); // cleared
            app.shoot(QStringLiteral("unlock-error"));

            app.type(password);
            app.click(QStringLiteral("unlockButton"));
            QTRY_COMPARE(routes(), only("/home"));
            QVERIFY(app.waitSettled());
            QVERIFY(VaultService::instance().isUnlocked());
            QQuickItem* rail = app.item(QStringLiteral("navigationRail"));
            QVERIFY(rail);
            QCOMPARE(rail->width(), 80.0);
            QCOMPARE(textOf(app.itemIn(QStringLiteral("tabContent"), QStringLiteral("hostsTitle"))),
                     QStringLiteral("Hosts"));
            app.shoot(QStringLiteral("home"));
        }
    }

    void eyeButtonShowsAndHidesThePassword()
    {
        AppHarness app;
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/setup"));
        QVERIFY(app.waitSettled());
        QQuickItem* field =
            app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
        QQuickItem* eye = app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("eyeButton"));
        QQuickItem* icon = app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("eyeIcon"));
        const QQuickItem* otherIcon =
            app.itemIn(QStringLiteral("confirmPasswordField"), QStringLiteral("eyeIcon"));
        QTRY_VERIFY(field->hasActiveFocus());
        app.type(QStringLiteral("abc"));
        QCOMPARE(field->property("echoMode").toInt(), 2); // TextInput.Password
        QCOMPARE(field->property("passwordCharacter").toString(), QStringLiteral("•"));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("visibility"));
        app.click(eye);
        QCOMPARE(field->property("echoMode").toInt(), 0); // TextInput.Normal
        QCOMPARE(icon->property("name").toString(), QStringLiteral("visibility_off"));
        QCOMPARE(otherIcon->property("name").toString(), QStringLiteral("visibility"));
        app.shoot(QStringLiteral("setup-password-shown"));
        app.click(eye);
        QCOMPARE(field->property("echoMode").toInt(), 2);
    }

    void forgottenPasswordFlowThroughTheDialog()
    {
        makeVault();
        AppHarness app;
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/unlock"));
        QVERIFY(app.waitSettled());

        app.click(QStringLiteral("forgotPasswordButton"));
        QVERIFY(app.waitStill(QStringLiteral("confirmButton")));
        QCOMPARE(textOf(app.item(QStringLiteral("confirmTitle"))), QStringLiteral("Forgot Master Password?"));
        app.shoot(QStringLiteral("forgot-password-dialog"));
        app.click(QStringLiteral("cancelButton"));
        QTRY_VERIFY(!Dialogs::instance().confirmOpen());
        QVERIFY(QFileInfo::exists(m_docs->vaultFile()));
        QCOMPARE(routes(), only("/unlock"));

        // A tap outside the dialog is "Cancel" too.
        app.click(QStringLiteral("forgotPasswordButton"));
        QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
        QTest::mouseClick(app.window(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!Dialogs::instance().confirmOpen());
        QVERIFY(QFileInfo::exists(m_docs->vaultFile()));

        app.click(QStringLiteral("forgotPasswordButton"));
        QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
        app.click(QStringLiteral("confirmButton"));
        QTRY_COMPARE(routes(), only("/setup"));
        QVERIFY(!QFileInfo::exists(m_docs->vaultFile()));
        QVERIFY(app.waitSettled());
        QQuickItem* notice = app.item(QStringLiteral("noticeBar"));
        QVERIFY(notice);
        QCOMPARE(textOf(app.item(QStringLiteral("noticeText"))),
                 QStringLiteral("Vault deleted successfully. You can now create a new vault."));
        QCOMPARE(notice->property("color").value<QColor>().rgba(), Palette::green.rgba());
        // At the bottom of the window, across its width.
        const QPointF bottom = notice->mapToScene(QPointF(0, notice->height()));
        QCOMPARE(bottom.y(), qreal(app.window()->height()));
        QCOMPARE(notice->width(), qreal(app.window()->width()));
        app.shoot(QStringLiteral("setup-after-reset"));
    }

    void tabsRebuildTheirScreenAndTheRailStays()
    {
        makeVault();
        AppHarness app;
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/unlock"));
        QVERIFY(awaitTask(VaultService::instance().unlockVault(password)));
        navigatorKey().replace(QStringLiteral("/home"));
        QVERIFY(app.waitSettled());

        auto titleItem = [&] {
            for (const char* name :
                 {"placeholderTitle", "hostsTitle", "keysTitle", "snipsTitle", "profileTitle"}) {
                if (QQuickItem* title = app.itemIn(QStringLiteral("tabContent"), QLatin1String(name)))
                    return title;
            }
            return static_cast<QQuickItem*>(nullptr);
        };
        auto labelOf = [&](const char* tab) {
            return app.item(QStringLiteral("railLabel") + QLatin1String(tab));
        };
        QPointer<QQuickItem> hosts = app.itemIn(QStringLiteral("tabContent"), QStringLiteral("hostsPage"));
        QVERIFY(hosts);
        QCOMPARE(labelOf("Hosts")->property("font").value<QFont>().weight(), int(QFont::DemiBold));
        QCOMPARE(labelOf("Keys")->property("font").value<QFont>().weight(), int(QFont::Normal));
        QCOMPARE(labelOf("Keys")->property("color").value<QColor>().rgba(),
                 Palette::withOpacity(Palette::foreground, 0.5).rgba());
        QVERIFY(!labelOf("Profile")); // icon only

        app.click(
            QStringLiteral("railItemHosts")); // the selected tab: nothing is rebuilt (a rebuild is immediate)
        QCOMPARE(app.itemIn(QStringLiteral("tabContent"), QStringLiteral("hostsPage")), hosts.data());

        const QStringList tabs{QStringLiteral("Keys"), QStringLiteral("Snips"), QStringLiteral("Profile"),
                               QStringLiteral("Hosts")};
        for (const QString& tab : tabs) {
            app.click(QStringLiteral("railItem") + tab);
            QTRY_COMPARE(textOf(titleItem()), tab);
            app.shoot(QStringLiteral("home-") + tab.toLower());
        }
        QTRY_VERIFY(hosts.isNull()); // the first Hosts screen was discarded...
        QVERIFY(
            app.itemIn(QStringLiteral("tabContent"), QStringLiteral("hostsPage"))); // ...and a new one built

        // Rail geometry: 24 px on top, items 20 px apart, Profile 24 px from the bottom.
        QQuickItem* hostsItem = app.item(QStringLiteral("railItemHosts"));
        QQuickItem* keysItem = app.item(QStringLiteral("railItemKeys"));
        QQuickItem* profileItem = app.item(QStringLiteral("railItemProfile"));
        QCOMPARE(hostsItem->mapToScene(QPointF(0, 0)).y(), 24.0);
        QCOMPARE(hostsItem->width(), 80.0);
        QCOMPARE(keysItem->mapToScene(QPointF(0, 0)).y(), 24.0 + hostsItem->height() + 20.0);
        QCOMPARE(profileItem->height(), 48.0);
        QCOMPARE(profileItem->mapToScene(QPointF(0, profileItem->height())).y(),
                 qreal(app.window()->height() - 24));

        // A narrow window keeps the rail with the content beside it.
        app.window()->resize(360, 600);
        QTRY_COMPARE(app.item(QStringLiteral("tabContent"))->width(), 280.0);
        QCOMPARE(app.item(QStringLiteral("navigationRail"))->width(), 80.0);
        QCOMPARE(app.item(QStringLiteral("tabContent"))->mapToScene(QPointF(0, 0)).x(), 80.0);
        app.shoot(QStringLiteral("home-narrow"));
    }

    void newPageSlidesInFromTheRight()
    {
        AppHarness app;
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/setup"));
        QVERIFY(app.waitSettled());
        QQuickItem* setup = app.item(QStringLiteral("setupVaultPage"));

        navigatorKey().replace(QStringLiteral("/unlock"));
        QQuickItem* unlock =
            TestSupport::findItem(app.window()->contentItem(), QStringLiteral("unlockVaultPage"), false);
        QVERIFY(unlock);
        QVERIFY(!app.settled());
        // The transition starts with the new page one full width to the right; the old page stays put.
        QCOMPARE(unlock->x(), qreal(app.window()->width()));
        QCOMPARE(setup->x(), 0.0);
        QVERIFY(app.waitSettled());
        QCOMPARE(unlock->x(), 0.0);
    }

    // A damaged vault file on a narrow window: the unlock screen shows the whole message inside the
    // error box and keeps the typed password.
    void damagedVaultFileIsNamedOnTheUnlockScreen()
    {
        makeVault();
        QFile file(m_docs->vaultFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"data\":\"AAAA:AAAA\"}");
        file.close();

        AppHarness app(QSize(360, 640));
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/unlock"));
        QVERIFY(app.waitSettled());
        QQuickItem* field =
            app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
        QTRY_VERIFY(field->hasActiveFocus());
        app.type(password);
        app.key(Qt::Key_Return);
        QTRY_COMPARE(textOf(app.item(QStringLiteral("errorText"))),
                     QStringLiteral("The vault file is damaged: missing field \"salt\""));
        QCOMPARE(textOf(field), password);

        QQuickItem* box = app.item(QStringLiteral("errorBox"));
        QQuickItem* text = app.item(QStringLiteral("errorText"));
        QVERIFY(text->property("lineCount").toInt() > 1); // wrapped, not cut off
        QVERIFY(text->x() + text->width() <= box->width());
        QVERIFY(text->y() + text->property("contentHeight").toReal() <= box->height());
        QVERIFY(box->mapToScene(QPointF(box->width(), 0)).x() <= app.window()->width());
        app.shoot(QStringLiteral("unlock-damaged-vault"));
    }

    // A restore over a local vault on a narrow window: the notice names the backup in full, wrapped
    // inside its bar.
    void restoreNoticeNamesTheBackup()
    {
        const QString cloudPassword = QStringLiteral("Cloud!pass1");
        m_docs.reset();
        Json copy;
        {
            TestSupport::TempDocumentsDir other;
            awaitTask(VaultService::instance().createVault(cloudPassword));
            copy = TestSupport::cloudCopyOfVaultFile(other.vaultFile());
        }
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        makeVault();

        AppHarness app(QSize(360, 640));
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/unlock"));
        QVERIFY(app.waitSettled());
        QVERIFY(RestoreCloudVaultPage::open(copy));
        QVERIFY(app.waitSettled());
        QQuickItem* field =
            app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
        QTRY_VERIFY(field->hasActiveFocus());
        app.type(cloudPassword);
        app.key(Qt::Key_Return);
        QTRY_COMPARE(routes(), only("/home"));
        QVERIFY(app.waitSettled());

        QQuickItem* notice = app.item(QStringLiteral("noticeText"));
        QVERIFY(notice);
        QVERIFY2(textOf(notice).startsWith(
                     QStringLiteral("Vault restored. The previous local vault was kept at ") +
                     m_docs->vaultFile() + QStringLiteral(".bak-")),
                 qPrintable(textOf(notice)));
        QQuickItem* bar = notice->parentItem();
        QVERIFY(notice->property("lineCount").toInt() > 1);
        QVERIFY(notice->x() + notice->property("contentWidth").toReal() <= bar->width());
        QVERIFY(notice->property("contentHeight").toReal() <= bar->height());
        QVERIFY(bar->mapToScene(QPointF(bar->width(), 0)).x() <= app.window()->width());
        app.shoot(QStringLiteral("restore-notice"));
    }

    void inactivityShowsTheUnlockScreenAlone()
    {
        makeVault();
        MainApp::setInactivityTimeoutForTesting(300ms);
        AppHarness app;
        QVERIFY(app.ok());
        QTRY_COMPARE(routes(), only("/unlock"));
        QVERIFY(app.waitSettled());
        QVERIFY(
            !app.controller()->sessionManager()->isCounting()); // locked: no count runs on the unlock screen
        QCOMPARE(routes(), only("/unlock"));

        QQuickItem* field =
            app.itemIn(QStringLiteral("masterPasswordField"), QStringLiteral("passwordInput"));
        QTRY_VERIFY(field->hasActiveFocus());
        app.type(password);
        app.key(Qt::Key_Return);
        QTRY_COMPARE(routes(), only("/home"));
        navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")),
                                {{QStringLiteral("title"), QStringLiteral("Pushed")}});

        // No pointer input: the vault locks and the unlock screen is the only page.
        QTRY_VERIFY(!VaultService::instance().isUnlocked());
        QCOMPARE(routes(), only("/unlock"));
        QVERIFY(app.waitSettled());
        QCOMPARE(app.stack()->property("depth").toInt(), 1);
        QVERIFY(app.item(QStringLiteral("unlockVaultPage")));
        QVERIFY(!app.item(QStringLiteral("appNavigation")));
        app.shoot(QStringLiteral("unlock-after-timeout"));
    }

    // The lock leaves nothing behind: no sheet or list open, and no item, shown or hidden, holds what was
    // typed or pasted (the password field is hidden once the key method is chosen).
    void lockEmptiesTheHostEditor()
    {
        makeVault();
        AppHarness app(QSize(1000, 1600)); // tall enough for the whole host editor
        QVERIFY(app.ok());
        QVERIFY(openHome(app));

        app.click(QStringLiteral("addHostButton"));
        app.click(QStringLiteral("addHostMenuItem"));
        QTRY_VERIFY(app.item(QStringLiteral("addHostSheet")));
        QQuickItem* passwordInput =
            app.itemIn(QStringLiteral("hostPasswordField"), QStringLiteral("textInput"));
        app.click(passwordInput);
        QTRY_VERIFY(passwordInput->hasActiveFocus());
        app.type(hostPassword);
        app.click(QStringLiteral("methodCard_ssh_key"));
        QTRY_VERIFY(app.item(QStringLiteral("privateKeyInput")));
        QQuickItem* keyArea = app.item(QStringLiteral("privateKeyInput"));
        app.click(keyArea);
        QTRY_VERIFY(keyArea->hasActiveFocus());
        QGuiApplication::clipboard()->setText(pastedKey);
        QTest::keyClick(app.window(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(textOf(app.item(QStringLiteral("keyTypeBadgeText"))), QStringLiteral("Ed25519"));
        // The label list open as well (opened directly: this is the scene, not what is tested).
        QObject* labelList = app.item(QStringLiteral("labelDropDown"))->property("popup").value<QObject*>();
        QVERIFY(QMetaObject::invokeMethod(labelList, "open"));
        QTRY_VERIFY(app.item(QStringLiteral("labelOption_All")));
        // The checks below see what they look for: the sheet and its list are open, both texts are held.
        QCOMPARE(TestSupport::openPopups(app.window()), 2);
        QVERIFY(TestSupport::holdsText(app.window(), keyBody));
        QVERIFY(TestSupport::holdsText(app.window(), hostPassword));
        app.shoot(QStringLiteral("host-editor-before-lock"));

        app.controller()->sessionManager()->_onTimeout();
        QVERIFY(!VaultService::instance().isUnlocked());
        QCOMPARE(Sheets::instance().count(), 0);
        QVERIFY(!app.item(QStringLiteral("hostsPage"))); // hidden at once, not after the slide
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!TestSupport::holdsText(app.window(), keyBody));
        QVERIFY(!TestSupport::holdsText(app.window(), hostPassword));
        QTRY_COMPARE(TestSupport::openPopups(app.window()), 0);
        QVERIFY(app.waitSettled());
        QCOMPARE(routes(), only("/unlock"));
        QCOMPARE(app.stack()->property("depth").toInt(), 1);
        QVERIFY(!TestSupport::holdsText(app.window(), keyBody));
        app.shoot(QStringLiteral("unlock-after-lock-in-editor"));
    }

    // Whoever awaits a sheet or a question when the lock comes goes on (with no result, with "no"), and
    // every other popup, here a host's menu, closes too.
    void lockAnswersWhatIsStillOpen()
    {
        makeVault();
        AppHarness app;
        QVERIFY(app.ok());
        QVERIFY(openHome(app));
        awaitTask(VaultService::instance().addHost(Json{{"id", "1"},
                                                        {"name", "Web"},
                                                        {"hostname", "10.0.0.5"},
                                                        {"username", "root"},
                                                        {"authMethod", "password"}}));
        navigatorKey().replace(QStringLiteral("/home"));
        QVERIFY(app.waitSettled());
        QTRY_VERIFY(app.item(QStringLiteral("hostTile_1")));
        app.click(app.itemIn(QStringLiteral("hostTile_1"), QStringLiteral("hostMoreButton")));
        QTRY_VERIFY(app.item(QStringLiteral("editHostItem")));

        auto sheet =
            Sheets::instance().open(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")));
        // The host key question cannot be dismissed by a tap or Escape.
        auto question = Dialogs::instance().confirm(
            TerminalPage::hostKeyDialog({QString(), QStringLiteral("10.0.0.5"), 22,
                                         QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:x")}));
        QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
        QCOMPARE(TestSupport::openPopups(app.window()), 3);

        app.controller()->sessionManager()->_onTimeout();
        QVERIFY(!awaitTask(std::move(question), 2s));
        QVERIFY(!awaitTask(std::move(sheet), 2s).isValid());
        QVERIFY(!Dialogs::instance().confirmOpen());
        QTRY_COMPARE(TestSupport::openPopups(app.window()), 0);
        QVERIFY(app.waitSettled());
        QCOMPARE(routes(), only("/unlock"));
    }
};

QTEST_MAIN(AppViewTest)
#include "tst_app_view.moc"
