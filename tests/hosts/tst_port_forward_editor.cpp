// The host editor's "Port forwarding" section through the real app window: adding, editing and removing
// rules, the question before a rule opens a port beyond the loopback, and the stored "portForwards" with
// every field the editor does not know kept.

#include "app/AppHarness.h"
#include "app/Sheets.h"
#include "editors/EditorSheet.h"
#include "hosts/AddHostSheet.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/JsonCompare.h"
#include "support/TempDocumentsDir.h"

#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using TestSupport::AppHarness;
using TestSupport::awaitTask;

// Each test slot gets its own temporary documents directory from init(), and cleanup() removes it
// again, so every run starts with an empty vault.
class PortForwardEditorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    static VaultService& vault() { return VaultService::instance(); }
    static QString textOf(QQuickItem* item)
    {
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }
    // Replaces a field's whole text the way a user would: click to focus, Ctrl+A to select, then
    // type over the selection. Typing an empty string would leave the old text in place, so empty
    // text is done with Backspace on the selection. It ends by checking the field shows exactly
    // the given text.
    static void typeInto(AppHarness& app, const QString& field, const QString& text)
    {
        // The field is found by its objectName, and the text input is looked up inside it.
        QQuickItem* input = app.itemIn(field, QStringLiteral("textInput"));
        QVERIFY2(input, qPrintable(field));
        app.click(input);
        // Focus arrives through the event loop after the click, so this waits for it. Keys sent
        // before focus lands would go to another item.
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(app.window(), Qt::Key_Backspace);
        else
            app.type(text);
        QCOMPARE(textOf(input), text);
    }

private Q_SLOTS:
    void initTestCase() { TestSupport::prepareViewTests(); }
    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        // Sets EditorSheet's two pauses to 200 ms and 300 ms before each test, since they affect
        // how long the sheet waits.
        EditorSheet::setPausesForTesting(std::chrono::milliseconds(200), std::chrono::milliseconds(300));
    }
    void cleanup() { m_docs.reset(); }

    void rulesAreAddedEditedAndRemoved()
    {
        // The fresh documents directory from init() holds no vault, so the app opens on /setup.
        // The vault is then created directly through the service, and navigation is reset to /home
        // without going through the setup screens.
        AppHarness app(QSize(900, 2000)); // tall enough for the whole host editor
        QVERIFY(app.waitForStartScreen(QStringLiteral("/setup")));
        awaitTask(vault().createVault(QStringLiteral("Orvelle#2024")));
        navigatorKey().clearAndShow(QStringLiteral("/home"));
        QVERIFY(app.waitSettled());
        // A rule and a host with fields of a newer version: both survive the edit.
        const Json host = {{"id", "h1"},
                           {"name", "Web"},
                           {"hostname", "web.example"},
                           {"port", 22},
                           {"username", "root"},
                           {"authMethod", "password"},
                           {"password", "pw"},
                           {"portForwards", Json::array({{{"type", "local"},
                                                          {"bindAddress", "127.0.0.1"},
                                                          {"bindPort", 5432},
                                                          {"targetHost", "db.internal"},
                                                          {"targetPort", 5432},
                                                          {"comment", "the database"}}})},
                           {"color", "teal"}};
        // The host is stored before the sheet opens, so Save updates a stored host; after saving,
        // the test reads it back with getHosts().at(0).
        awaitTask(vault().addHost(host));
        // Passing the host as the "host" parameter opens the sheet on that host. The host is
        // converted to a QVariant first.
        auto editing = Sheets::instance().open(AddHostSheet::pageUrl(),
                                               {{QStringLiteral("host"), JsonUtil::toVariant(host)}});
        QVERIFY(app.waitStill(QStringLiteral("portForwardSection")));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("forwardRule_0"), QStringLiteral("forwardRuleTitle"))),
                 QStringLiteral("Local 127.0.0.1:5432 → db.internal:5432"));
        // Rows are named forwardRule_<index>, so a missing _1 means only the one stored rule is
        // listed.
        QVERIFY(!app.item(QStringLiteral("forwardRule_1")));

        // A new rule starts local, bound to the loopback; its checks come first.
        app.click(QStringLiteral("addForwardButton"));
        QVERIFY(app.waitStill(QStringLiteral("forwardForm")));
        QCOMPARE(app.item(QStringLiteral("forwardTypeDropDown"))->property("displayText").toString(),
                 QStringLiteral("Local"));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("forwardBindAddressField"), QStringLiteral("textInput"))),
                 QStringLiteral("127.0.0.1"));
        // Apply with an empty form reports the bind port check before the missing target host, so
        // the errors surface one at a time in that order.
        app.click(QStringLiteral("applyForwardButton"));
        QTRY_COMPARE(textOf(app.item(QStringLiteral("forwardError"))),
                     QStringLiteral("Bind port must be a number from 1 to 65535"));
        // 8080 lies within 1 to 65535, so the next Apply moves on to the target host error.
        typeInto(app, QStringLiteral("forwardBindPortField"), QStringLiteral("8080"));
        app.click(QStringLiteral("applyForwardButton"));
        QTRY_COMPARE(textOf(app.item(QStringLiteral("forwardError"))),
                     QStringLiteral("Please enter the target host"));
        typeInto(app, QStringLiteral("forwardTargetHostField"), QStringLiteral("localhost"));
        typeInto(app, QStringLiteral("forwardTargetPortField"), QStringLiteral("80"));

        // Every address but the loopback asks first, naming who could reach the port; Cancel keeps the form.
        typeInto(app, QStringLiteral("forwardBindAddressField"), QStringLiteral("0.0.0.0"));
        app.shoot(QStringLiteral("host-editor-forward-form"));
        app.click(QStringLiteral("applyForwardButton"));
        // Apply now opens a confirmation instead of adding the rule.
        QVERIFY(app.waitStill(QStringLiteral("confirmButton")));
        QCOMPARE(textOf(app.item(QStringLiteral("confirmTitle"))),
                 QStringLiteral("Open port 8080 to the network?"));
        QCOMPARE(
            Dialogs::instance().confirmOptions().lines.at(0).text,
            QStringLiteral("Other computers on your network can connect to 0.0.0.0:8080 on this device and "
                           "reach localhost:80 through the server, without logging in."));
        app.shoot(QStringLiteral("host-editor-forward-exposure"));
        app.click(QStringLiteral("cancelButton"));
        // After Cancel, the form stays open with its values and no rule is added. A second Apply
        // therefore asks again, and Confirm adds the rule.
        QTRY_VERIFY(!Dialogs::instance().confirmOpen());
        QVERIFY(app.item(QStringLiteral("forwardForm")));
        QVERIFY(!app.item(QStringLiteral("forwardRule_1")));
        app.click(QStringLiteral("applyForwardButton"));
        QVERIFY(app.waitStill(QStringLiteral("confirmButton")));
        app.click(QStringLiteral("confirmButton"));
        // The new rule takes index 1, after the stored rule.
        QTRY_VERIFY(app.item(QStringLiteral("forwardRule_1")));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("forwardRule_1"), QStringLiteral("forwardRuleTitle"))),
                 QStringLiteral("Local 0.0.0.0:8080 → localhost:80"));
        // A rule that applies successfully closes the form.
        QVERIFY(!app.item(QStringLiteral("forwardForm")));

        // A SOCKS rule on the loopback asks nothing and has no target.
        app.click(QStringLiteral("addForwardButton"));
        QVERIFY(app.waitStill(QStringLiteral("forwardForm")));
        app.click(QStringLiteral("forwardTypeDropDown"));
        // Choosing the dynamic type removes the target fields. QTRY waits for that, because the
        // change reaches the view through the event loop.
        app.click(QStringLiteral("forwardType_dynamic"));
        QTRY_VERIFY(!app.item(QStringLiteral("forwardTargetHostField")));
        // Only the bind port is needed; the bind address keeps its loopback default, so no
        // confirmation follows.
        typeInto(app, QStringLiteral("forwardBindPortField"), QStringLiteral("1080"));
        app.click(QStringLiteral("applyForwardButton"));
        QTRY_VERIFY(app.item(QStringLiteral("forwardRule_2")));
        QVERIFY(!Dialogs::instance().confirmOpen());

        // Editing the first rule keeps its comment; removing the second.
        app.click(QStringLiteral("editForward_0"));
        QVERIFY(app.waitStill(QStringLiteral("forwardForm")));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("forwardTargetHostField"), QStringLiteral("textInput"))),
                 QStringLiteral("db.internal"));
        // Only the bind port changes. The comment, which the form does not show, has to come
        // through unchanged.
        typeInto(app, QStringLiteral("forwardBindPortField"), QStringLiteral("15432"));
        app.click(QStringLiteral("applyForwardButton"));
        QTRY_VERIFY(!app.item(QStringLiteral("forwardForm")));
        app.shoot(QStringLiteral("host-editor-forwards"));
        app.click(QStringLiteral("removeForward_1"));
        QTRY_VERIFY(!app.item(QStringLiteral("forwardRule_2")));

        app.click(QStringLiteral("saveHostButton"));
        QVERIFY(app.waitSheetGone(QStringLiteral("addHostSheet")));
        const Json stored = vault().getHosts().at(0);
        // The sheet gets the host as a QVariantMap, which sorts keys: compare without the order.
        const nlohmann::json expected =
            Json::array({{{"type", "local"},
                          {"bindAddress", "127.0.0.1"},
                          {"bindPort", 15432},
                          {"targetHost", "db.internal"},
                          {"targetPort", 5432},
                          {"comment", "the database"}},
                         {{"type", "dynamic"}, {"bindAddress", "127.0.0.1"}, {"bindPort", 1080}}});
        // The whole array is compared. Rule one has the new port 15432 and keeps its comment, and
        // the dynamic rule carries no target keys. A failure prints the stored array.
        QVERIFY2(nlohmann::json(stored.at("portForwards")) == expected,
                 JsonUtil::compact(stored.at("portForwards")).c_str());
        // "color", a field the editor does not know, and the password both survive the save.
        QCOMPARE_JSON(stored.at("color"), "teal");
        QCOMPARE_JSON(stored.at("password"), "pw");
    }
};

QTEST_MAIN(PortForwardEditorTest)
#include "tst_port_forward_editor.moc"
