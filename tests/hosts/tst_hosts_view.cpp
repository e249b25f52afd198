// The Hosts and Keys tabs through the real app window, rendered offscreen and driven with real mouse
// and key events. Screens are saved as PNG files under the build folder's screenshots/.

#include "app/AppHarness.h"
#include "app/Notices.h"
#include "app/Theme.h"
#include "editors/EditorSheet.h"
#include "hosts/AddHostSheet.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/JsonCompare.h"
#include "support/TempDocumentsDir.h"

#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {
const QString password = QStringLiteral("Orvelle#2024");
}

class HostsViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    static VaultService& vault() { return VaultService::instance(); }
    static QString textOf(QQuickItem* item)
    {
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    // The home screen on an unlocked, empty vault.
    static bool openHome(AppHarness& app)
    {
        // The start-up gate has decided (no vault: setup) before the vault appears.
        if (!app.waitForStartScreen(QStringLiteral("/setup")))
            return false;
        awaitTask(vault().createVault(password));
        navigatorKey().clearAndShow(QStringLiteral("/home"));
        return app.waitSettled();
    }

    static void typeInto(AppHarness& app, const QString& field, const QString& text)
    {
        QQuickItem* input = app.itemIn(field, QStringLiteral("textInput"));
        QVERIFY2(input, qPrintable(field));
        app.click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
        app.type(text);
        QCOMPARE(textOf(input), text);
    }

private Q_SLOTS:
    void initTestCase() { TestSupport::prepareViewTests(); }

    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        EditorSheet::setPausesForTesting(200ms, 300ms);
    }

    void cleanup() { m_docs.reset(); }

    void addHostWithInlineKeyEditAndDelete()
    {
        AppHarness app(QSize(1000, 1600)); // tall enough for the whole host editor

        QVERIFY(openHome(app));
        QTRY_VERIFY(app.item(QStringLiteral("hostsPage")));
        QVERIFY(app.item(QStringLiteral("syncBubbleSlot")));
        QCOMPARE(textOf(app.item(QStringLiteral("hostsEmptyText"))), QStringLiteral("No hosts added yet"));
        app.shoot(QStringLiteral("hosts-empty"));

        app.click(QStringLiteral("addHostButton"));
        app.click(QStringLiteral("addHostMenuItem"));
        QVERIFY(app.waitStill(QStringLiteral("addHostSheet")));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("addHostSheet"), QStringLiteral("sheetTitle"))),
                 QStringLiteral("Add New Host"));
        typeInto(app, QStringLiteral("hostNameField"), QStringLiteral("Web"));
        typeInto(app, QStringLiteral("hostAddressField"), QStringLiteral("10.0.0.5"));
        typeInto(app, QStringLiteral("usernameField"), QStringLiteral("root"));

        // A new label through the drop-down: "Add new label", a name, "Add".
        app.click(QStringLiteral("labelDropDown"));
        app.click(QStringLiteral("labelOption_add_new"));
        QTRY_VERIFY(app.item(QStringLiteral("newLabelField")));
        QQuickItem* labelInput = app.itemIn(QStringLiteral("newLabelField"), QStringLiteral("textInput"));
        QTRY_VERIFY(labelInput->hasActiveFocus());
        app.type(QStringLiteral("Prod"));
        app.click(QStringLiteral("addLabelButton"));
        QTRY_VERIFY(!app.item(QStringLiteral("newLabelField")));
        QCOMPARE(app.item(QStringLiteral("labelDropDown"))->property("displayText").toString(),
                 QStringLiteral("Prod"));

        // Key method with no stored keys: the inline form, its default title, the badge as the key is typed.
        app.click(QStringLiteral("methodCard_ssh_key"));
        QTRY_VERIFY(app.item(QStringLiteral("newKeyForm")));
        QVERIFY(!app.item(QStringLiteral("hostPasswordField")));
        QCOMPARE(textOf(app.item(QStringLiteral("selectedKeyTitle"))), QStringLiteral("Add new SSH key"));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("keyTitleField"), QStringLiteral("textInput"))),
                 QStringLiteral("My First Key"));
        QVERIFY(!app.item(QStringLiteral("keyTypeBadge")));
        QQuickItem* keyArea = app.item(QStringLiteral("privateKeyInput"));
        app.click(keyArea);
        QTRY_VERIFY(keyArea->hasActiveFocus());
        app.type(QStringLiteral("-----BEGIN RSA PRIVATE KEY-----"));
        QTRY_COMPARE(textOf(app.item(QStringLiteral("keyTypeBadgeText"))), QStringLiteral("RSA"));
        app.shoot(QStringLiteral("host-editor-inline-key"));

        app.click(QStringLiteral("saveHostButton"));
        QVERIFY(app.waitSheetGone(QStringLiteral("addHostSheet")));
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
        QCOMPARE(vault().getHosts().size(), size_t(1));
        const Json stored = vault().getHosts().at(0);
        QCOMPARE_JSON(stored.at("sshKeyId"), vault().getSshKeys().at(0).at("id"));
        QCOMPARE_JSON(stored.at("label"), "Prod");
        const QString tileName = QStringLiteral("hostTile_") + QString::fromStdString(stored.at("id"));

        // Listed, and under its label's chip.
        QTRY_VERIFY(app.item(tileName));
        QVERIFY(app.item(QStringLiteral("labelChip_Prod")));
        app.click(QStringLiteral("labelChip_Prod"));
        QTRY_VERIFY(app.item(tileName));
        QCOMPARE(textOf(app.itemIn(tileName, QStringLiteral("hostTileName"))), QStringLiteral("Web"));
        QCOMPARE(textOf(app.itemIn(tileName, QStringLiteral("hostTileAddress"))),
                 QStringLiteral("root@10.0.0.5"));
        QTRY_COMPARE(app.item(QStringLiteral("labelChip_Prod"))->property("color").value<QColor>(),
                     Palette::foreground);
        app.shoot(QStringLiteral("hosts-under-label"));

        // Edit through the tile's menu.
        app.click(app.itemIn(tileName, QStringLiteral("hostMoreButton")));
        app.click(QStringLiteral("editHostItem"));
        QVERIFY(app.waitStill(QStringLiteral("addHostSheet")));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("addHostSheet"), QStringLiteral("sheetTitle"))),
                 QStringLiteral("Edit Host"));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("hostNameField"), QStringLiteral("textInput"))),
                 QStringLiteral("Web"));
        QVERIFY(!app.item(QStringLiteral("newKeyForm"))); // the host's key is selected
        QCOMPARE(textOf(app.item(QStringLiteral("selectedKeyTitle"))), QStringLiteral("My First Key"));
        QCOMPARE(textOf(app.item(QStringLiteral("selectedKeyType"))), QStringLiteral("RSA"));
        QVERIFY(app.item(QStringLiteral("deleteHostButton")));
        typeInto(app, QStringLiteral("hostNameField"), QStringLiteral("Web two"));
        app.shoot(QStringLiteral("host-editor-edit"));
        app.click(QStringLiteral("saveHostButton"));
        QVERIFY(app.waitSheetGone(QStringLiteral("addHostSheet")));
        QTRY_COMPARE(textOf(app.itemIn(tileName, QStringLiteral("hostTileName"))), QStringLiteral("Web two"));
        QCOMPARE(vault().getHosts().size(), size_t(1));

        // Delete through the tile's menu, with the confirmation.
        app.click(app.itemIn(tileName, QStringLiteral("hostMoreButton")));
        app.click(QStringLiteral("deleteHostItem"));
        QVERIFY(app.waitStill(QStringLiteral("confirmButton")));
        QCOMPARE(textOf(app.item(QStringLiteral("confirmTitle"))), QStringLiteral("Delete Host"));
        app.shoot(QStringLiteral("hosts-delete-dialog"));
        app.click(QStringLiteral("confirmButton"));
        QTRY_VERIFY(!app.item(tileName));
        QTRY_VERIFY(app.item(QStringLiteral("hostsEmptyText"))); // Prod is still selected, its chip gone
        QVERIFY(!app.item(QStringLiteral("labelChip_Prod")));
        QVERIFY(vault().getHosts().empty());
        QCOMPARE(vault().getSshKeys().size(), size_t(1)); // the key stays
    }

    // The key trusted for the host's address, shown in the editor and forgotten through its dialog.
    void trustedHostKeyForgottenFromTheEditor()
    {
        AppHarness app(QSize(800, 1400));
        QVERIFY(openHome(app));
        const Json host = {{"id", "h1"},      {"name", "Web"},      {"hostname", "web.example"},
                           {"port", 22},      {"username", "root"}, {"authMethod", "password"},
                           {"password", "pw"}};
        awaitTask(vault().addHost(host));
        awaitTask(
            vault().addKnownHost(QStringLiteral("web.example:22"),
                                 Json{{"algorithm", "ssh-ed25519"},
                                      {"key", "AAAA"},
                                      {"fingerprint", "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"},
                                      {"addedAt", 1}}));
        auto editing = Sheets::instance().open(AddHostSheet::pageUrl(),
                                               {{QStringLiteral("host"), JsonUtil::toVariant(host)}});
        QVERIFY(app.waitStill(QStringLiteral("trustedHostKey")));
        QCOMPARE(textOf(app.item(QStringLiteral("trustedKeyAlgorithm"))), QStringLiteral("ssh-ed25519"));
        QCOMPARE(textOf(app.item(QStringLiteral("trustedKeyFingerprint"))),
                 QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"));
        app.shoot(QStringLiteral("host-editor-trusted-key"));

        app.click(QStringLiteral("forgetHostKeyButton"));
        QVERIFY(app.waitStill(QStringLiteral("confirmButton")));
        QCOMPARE(textOf(app.item(QStringLiteral("confirmTitle"))), QStringLiteral("Forget Host Key?"));
        app.shoot(QStringLiteral("host-editor-forget-key-dialog"));
        app.click(QStringLiteral("confirmButton"));
        QTRY_VERIFY(!app.item(QStringLiteral("trustedHostKey")));
        QVERIFY(!vault().getKnownHost(QStringLiteral("web.example:22")));
        QVERIFY(app.item(QStringLiteral("addHostSheet"))); // the editor stays open
        Sheets::instance().close();
        QVERIFY(app.waitSheetGone(QStringLiteral("addHostSheet")));
    }

    // The editor's agent and jump host controls: the "SSH Agent" card, the "Forward agent" switch with its
    // warning, and the jump host chooser, which refuses a chain that comes back through the host.
    void agentAndJumpHostControls()
    {
        AppHarness app(QSize(800, 1600));
        QVERIFY(openHome(app));
        const auto hostRecord = [](const char* id, const char* name, const char* jumpHostId) {
            Json host = {{"id", id},        {"name", name},       {"hostname", std::string(id) + ".example"},
                         {"port", 22},      {"username", "root"}, {"authMethod", "password"},
                         {"password", "pw"}};
            if (*jumpHostId)
                host["jumpHostId"] = jumpHostId;
            return host;
        };
        awaitTask(vault().addHost(hostRecord("inner", "Inner", "")));
        awaitTask(vault().addHost(hostRecord("bastion", "Bastion", "inner"))); // reached through Inner
        awaitTask(vault().addHost(hostRecord("gateway", "Gateway", "")));
        const Json inner = vault().getHosts().at(0);
        auto editing = Sheets::instance().open(AddHostSheet::pageUrl(),
                                               {{QStringLiteral("host"), JsonUtil::toVariant(inner)}});
        QVERIFY(app.waitStill(QStringLiteral("addHostSheet")));

        // The agent card: chosen, it asks for neither a password nor a key.
        app.click(QStringLiteral("methodCard_ssh_agent"));
        QTRY_VERIFY(app.itemIn(QStringLiteral("methodCard_ssh_agent"), QStringLiteral("methodCheck")));
        QVERIFY(!app.item(QStringLiteral("hostPasswordField")));
        QVERIFY(!app.item(QStringLiteral("sshKeySelector")));

        // Forwarding is off until switched on; then its warning shows.
        QQuickItem* forward = app.item(QStringLiteral("agentForwardingSwitch"));
        QVERIFY(forward);
        QVERIFY(!forward->property("checked").toBool());
        QVERIFY(!app.item(QStringLiteral("agentForwardingWarning")));
        app.click(forward);
        QTRY_VERIFY(app.item(QStringLiteral("agentForwardingWarning")));
        QCOMPARE(textOf(app.item(QStringLiteral("agentForwardingWarning"))),
                 AddHostSheet::agentForwardingWarningText);

        // The chooser offers the other hosts; Bastion comes back through Inner, so saving is refused.
        app.click(QStringLiteral("jumpHostDropDown"));
        QVERIFY(app.waitStill(QStringLiteral("jumpHostOption_bastion")));
        QVERIFY(app.item(QStringLiteral("jumpHostOption_gateway")));
        QVERIFY(!app.item(QStringLiteral("jumpHostOption_inner")));
        app.click(QStringLiteral("jumpHostOption_bastion"));
        QTRY_COMPARE(app.item(QStringLiteral("jumpHostDropDown"))->property("displayText").toString(),
                     QStringLiteral("Bastion"));
        app.shoot(QStringLiteral("host-editor-agent-and-jump"));
        app.click(QStringLiteral("saveHostButton"));
        QTRY_COMPARE(Notices::instance().last().text, QStringLiteral("This would connect through itself"));
        QVERIFY(app.item(QStringLiteral("addHostSheet")));
        QVERIFY(!vault().getHosts().at(0).contains("jumpHostId"));

        // Through Gateway it saves, with the agent and its forwarding.
        app.click(QStringLiteral("jumpHostDropDown"));
        QVERIFY(app.waitStill(QStringLiteral("jumpHostOption_gateway")));
        app.click(QStringLiteral("jumpHostOption_gateway"));
        app.click(QStringLiteral("saveHostButton"));
        QVERIFY(app.waitSheetGone(QStringLiteral("addHostSheet")));
        const Json saved = vault().getHosts().at(0);
        QCOMPARE_JSON(saved.at("authMethod"), "ssh_agent");
        QCOMPARE_JSON(saved.at("agentForwarding"), true);
        QCOMPARE_JSON(saved.at("jumpHostId"), "gateway");
    }

    void addKeyFromAFileAndDeleteIt()
    {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("id_ed25519"));
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                      QStringLiteral("-N"), QString(), QStringLiteral("-f"), keyFile});
        QVERIFY(keygen.waitForFinished(60000));
        QCOMPARE(keygen.exitCode(), 0);

        AppHarness app;
        QVERIFY(openHome(app));
        app.click(QStringLiteral("railItemKeys"));
        QTRY_VERIFY(app.item(QStringLiteral("keysPage")));
        QVERIFY(app.item(QStringLiteral("syncBubbleSlot")));
        QCOMPARE(textOf(app.item(QStringLiteral("keysEmptyText"))), QStringLiteral("No SSH keys yet"));

        app.click(QStringLiteral("addKeyButton"));
        QVERIFY(app.waitStill(QStringLiteral("addKeySheet")));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("addKeySheet"), QStringLiteral("sheetTitle"))),
                 QStringLiteral("Add SSH Key"));

        // "Upload" opens the platform's file dialog; choosing the file fills the form.
        app.click(QStringLiteral("uploadKeyButton"));
        QObject* dialog =
            app.item(QStringLiteral("addKeySheet"))->findChild<QObject*>(QStringLiteral("keyFileDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The dialog's own file browsing is the platform's; the chosen file goes to the controller.
        QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QObject* controller =
            app.item(QStringLiteral("addKeySheet"))->property("controller").value<QObject*>();
        QVERIFY(controller);
        QVERIFY(QMetaObject::invokeMethod(controller, "importKeyFile",
                                          Q_ARG(QUrl, QUrl::fromLocalFile(keyFile))));
        QTRY_COMPARE(textOf(app.itemIn(QStringLiteral("keyTitleField"), QStringLiteral("textInput"))),
                     QStringLiteral("id_ed25519"));
        QCOMPARE(textOf(app.item(QStringLiteral("keyTypeBadgeText"))), QStringLiteral("Ed25519"));
        QVERIFY(textOf(app.item(QStringLiteral("privateKeyInput")))
                    .startsWith(QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----")));

        // The passphrase field comes with the box.
        QVERIFY(!app.item(QStringLiteral("keyPassphraseField")));
        app.click(QStringLiteral("hasPassphraseBox"));
        QTRY_VERIFY(app.item(QStringLiteral("keyPassphraseField")));
        app.click(QStringLiteral("hasPassphraseBox"));
        QTRY_VERIFY(!app.item(QStringLiteral("keyPassphraseField")));
        app.shoot(QStringLiteral("key-editor-from-file"));

        app.click(QStringLiteral("saveKeyButton"));
        QVERIFY(app.waitSheetGone(QStringLiteral("addKeySheet")));
        QCOMPARE(vault().getSshKeys().size(), size_t(1));
        const QString tileName =
            QStringLiteral("keyTile_") + QString::fromStdString(vault().getSshKeys().at(0).at("id"));
        QTRY_VERIFY(app.item(tileName));
        QCOMPARE(textOf(app.itemIn(tileName, QStringLiteral("keyTileTitle"))), QStringLiteral("id_ed25519"));
        QCOMPARE(textOf(app.itemIn(tileName, QStringLiteral("keyTileType"))), QStringLiteral("Ed25519"));
        app.shoot(QStringLiteral("keys-list"));

        app.click(app.itemIn(tileName, QStringLiteral("deleteKeyButton")));
        QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
        QCOMPARE(textOf(app.item(QStringLiteral("confirmTitle"))), QStringLiteral("Delete SSH Key?"));
        app.click(QStringLiteral("confirmButton"));
        QTRY_VERIFY(app.item(QStringLiteral("keysEmptyText")));
        QCOMPARE(Notices::instance().last().text, QStringLiteral("SSH key deleted successfully"));
        QVERIFY(vault().getSshKeys().empty());
    }

    // In both editors a tap on empty space takes the focus from the field; a drag scrolls and leaves it.
    void tapOutsideAFieldDropsItsFocus()
    {
        AppHarness app; // the host editor is taller than its sheet here
        QVERIFY(openHome(app));
        const struct
        {
            const char* tab;
            const char* addButton;
            const char* sheet;
            const char* field;
            bool scrolls;                   // taller than its sheet
            const char* menuItem = nullptr; // the add button's menu entry for the editor
        } editors[] = {
            {"railItemHosts", "addHostButton", "addHostSheet", "hostNameField", true, "addHostMenuItem"},
            {"railItemKeys", "addKeyButton", "addKeySheet", "keyTitleField", false},
        };
        for (const auto& editor : editors) {
            const QString sheet = QLatin1String(editor.sheet);
            app.click(QLatin1String(editor.tab));
            QTRY_VERIFY(app.item(QLatin1String(editor.addButton)));
            app.click(QLatin1String(editor.addButton));
            if (editor.menuItem)
                app.click(QLatin1String(editor.menuItem));
            QVERIFY(app.waitStill(sheet));
            QQuickItem* title = app.itemIn(QLatin1String(editor.field), QStringLiteral("textInput"));
            QVERIFY2(title, editor.sheet);
            // Left of the form, level with the field: the sheet's margin, outside every field.
            const QPoint margin(10, AppHarness::centerOf(title).y());

            app.click(title);
            QTRY_VERIFY(title->hasActiveFocus());
            QTest::mouseClick(app.window(), Qt::LeftButton, {}, margin);
            QTRY_VERIFY2(!title->hasActiveFocus(), editor.sheet);

            QQuickItem* area = app.itemIn(sheet, QStringLiteral("unfocusArea"));
            QQuickItem* flick = area->parentItem()->parentItem();
            QCOMPARE(flick->property("contentHeight").toReal() > flick->height(), editor.scrolls);
            if (editor.scrolls) {
                app.click(title);
                QTRY_VERIFY(title->hasActiveFocus());
                const QPoint from(10, app.window()->height() - 40);
                QTest::mousePress(app.window(), Qt::LeftButton, {}, from);
                for (int step = 1; step <= 10; ++step)
                    QTest::mouseMove(app.window(), from - QPoint(0, step * 30));
                QTest::mouseRelease(app.window(), Qt::LeftButton, {}, from - QPoint(0, 300));
                QTRY_VERIFY(flick->property("contentY").toReal() > 0);
                QVERIFY2(title->hasActiveFocus(), editor.sheet);
            }
            Sheets::instance().close();
            QVERIFY(app.waitSheetGone(sheet));
        }
    }
};

QTEST_MAIN(HostsViewTest)
#include "tst_hosts_view.moc"
