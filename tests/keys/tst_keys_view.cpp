// Generating a key and copying public keys through the real app window, rendered offscreen and driven
// with real mouse and key events. Screens are saved as PNG files under the build folder's screenshots/.

#include "app/AppHarness.h"
#include "editors/EditorSheet.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

class KeysViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    static QString textOf(QQuickItem* item)
    {
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    static void typeInto(AppHarness& app, const QString& field, const QString& text)
    {
        QQuickItem* input = app.itemIn(field, QStringLiteral("textInput"));
        QVERIFY2(input, qPrintable(field));
        app.click(input);
        QTRY_VERIFY(input->hasActiveFocus());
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

    void generateAKeyThenCopyItsPublicKeyFromTheTile()
    {
        AppHarness app;
        QVERIFY(app.waitForStartScreen(QStringLiteral("/setup")));
        awaitTask(VaultService::instance().createVault(QStringLiteral("Orvelle#2024")));
        navigatorKey().clearAndShow(QStringLiteral("/home"));
        QVERIFY(app.waitSettled());
        app.click(QStringLiteral("railItemKeys"));
        QTRY_VERIFY(app.item(QStringLiteral("keysPage")));

        app.click(QStringLiteral("addKeyButton"));
        QVERIFY(app.waitStill(QStringLiteral("addKeySheet")));
        app.click(QStringLiteral("generateModeButton"));
        QTRY_VERIFY(app.item(QStringLiteral("keyCommentField")));
        QVERIFY(!app.item(QStringLiteral("privateKeyInput")));
        QCOMPARE(app.item(QStringLiteral("keyTypeDropDown"))->property("displayText").toString(),
                 QStringLiteral("Ed25519"));
        QCOMPARE(textOf(app.item(QStringLiteral("saveKeyButton"))), QStringLiteral("Generate Key"));
        typeInto(app, QStringLiteral("keyTitleField"), QStringLiteral("Deploy key"));
        typeInto(app, QStringLiteral("keyCommentField"), QStringLiteral("me@laptop"));
        app.shoot(QStringLiteral("key-editor-generate"));

        app.click(QStringLiteral("saveKeyButton"));
        QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("generatedKeyPanel")), 30000);
        const QString publicKey = textOf(app.item(QStringLiteral("publicKeyText")));
        QVERIFY(publicKey.startsWith(QLatin1String("ssh-ed25519 ")));
        QVERIFY(publicKey.endsWith(QLatin1String(" me@laptop")));
        QVERIFY(!app.item(QStringLiteral("saveKeyButton")));
        app.shoot(QStringLiteral("key-editor-generated"));

        QGuiApplication::clipboard()->clear();
        app.click(QStringLiteral("copyPublicKeyButton"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), publicKey);

        app.click(QStringLiteral("doneButton"));
        QVERIFY(app.waitSheetGone(QStringLiteral("addKeySheet")));
        const QString tile = QStringLiteral("keyTile_") +
                             QString::fromStdString(VaultService::instance().getSshKeys().at(0).at("id"));
        QTRY_VERIFY(app.item(tile));
        QCOMPARE(textOf(app.itemIn(tile, QStringLiteral("keyTileType"))), QStringLiteral("Ed25519"));

        QGuiApplication::clipboard()->clear();
        app.click(app.itemIn(tile, QStringLiteral("keyMoreButton")));
        QTRY_VERIFY(app.item(QStringLiteral("copyPublicKeyItem")));
        QVERIFY(app.item(QStringLiteral("exportPublicKeyItem")));
        app.shoot(QStringLiteral("key-tile-menu"));
        app.click(QStringLiteral("copyPublicKeyItem"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), publicKey);
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Public key copied"));
    }
};

QTEST_MAIN(KeysViewTest)
#include "tst_keys_view.moc"
