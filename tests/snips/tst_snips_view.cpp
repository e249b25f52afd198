// The snips screen and the snip drawer in the real app window, rendered offscreen and driven with real
// mouse and key events. Screens are saved as PNG files under the build folder's screenshots/.

#include "app/AppHarness.h"
#include "app/Theme.h"
#include "core/Clock.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

// Registers the app's QML plugin, so the types used by the window that AppHarness loads can be
// resolved.
Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {
// Master password for the fresh vault that each test creates after it has built its AppHarness.
const QString password = QStringLiteral("Orvelle#2024");

QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<none>");
}
} // namespace

class SnipsViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    // Stamps each snip with the current clock. In the screen test the three snips added in order
    // show up as tiles 0, 1 and 2 in that same order.
    static void addSnip(const char* description, const char* command)
    {
        Json record = {{"description", description}, {"command", command}, {"createdAt", Clock::nowMs()}};
        awaitTask(VaultService::instance().addSnip(std::move(record)));
    }

    // The text of the item `name` inside the visible item `scope`.
    static QString textIn(AppHarness& app, const QString& scope, const QString& name)
    {
        return textOf(app.itemIn(scope, name));
    }

    // Presses at the item's centre and moves in five equal steps before releasing at the full
    // offset. For dy = -140 the pointer passes -28, -56, -84, -112 and -140, so the handle gets a
    // gradual drag instead of one jump.
    static void drag(AppHarness& app, QQuickItem* item, int dy)
    {
        const QPoint from = AppHarness::centerOf(item);
        QTest::mousePress(app.window(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(app.window(), from + QPoint(0, dy * step / 5));
        QTest::mouseRelease(app.window(), Qt::LeftButton, {}, from + QPoint(0, dy));
    }

    // Waits until the window has drawn a frame, so items shown just now have their final places.
    static void waitFrame(AppHarness& app)
    {
        // The spy is connected before update() is called, so a frame swapped right after the
        // request is still counted.
        QSignalSpy frames(app.window(), &QQuickWindow::frameSwapped);
        app.window()->update();
        QTRY_VERIFY(frames.count() > 0);
    }

    // The editor sheet's share of the window's height, from where its content starts.
    static double sheetShare(AppHarness& app)
    {
        // Returns -1 when the sheet or its handle is missing, a value never within 0.01 of a
        // target share, so the QTRY checks keep waiting.
        QQuickItem* editor = app.item(QStringLiteral("addSnipSheet"));
        QQuickItem* handle = app.item(QStringLiteral("sheetDragHandle"));
        if (!editor || !handle)
            return -1;
        const qreal top = handle->mapToScene(QPointF(0, 0)).y();
        // Share is the window height below the handle's top, divided by the window height. With
        // the handle at 30 % from the top this gives 0.7.
        return (app.window()->height() - top) / app.window()->height();
    }

private Q_SLOTS:
    void initTestCase() { TestSupport::prepareViewTests(); }
    // Each test gets its own documents folder, so a vault created in one test never reaches the
    // next.
    void init() { m_docs = std::make_unique<TestSupport::TempDocumentsDir>(); }
    void cleanup()
    {
        // Locks the vault before the folder holding it is removed.
        VaultService::instance().lockVault();
        m_docs.reset();
    }

    // Covers the snips screen: tile contents, copying on tap, deleting on long press, and adding
    // or discarding through the editor sheet.
    void screenCopiesDeletesAndAdds()
    {
        AppHarness app;
        QVERIFY(app.ok());
        awaitTask(VaultService::instance().createVault(password));
        addSnip("List", "ls -la");
        addSnip("Memory", "free -h");
        // Repeats "ls -la" on purpose, so the copy step can show that every tile with the same
        // command gets marked, not only the tapped one.
        addSnip("Again", "ls -la");
        QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/home")));
        QVERIFY(app.waitSettled());
        app.click(QStringLiteral("railItemSnips"));
        QTRY_VERIFY(app.item(QStringLiteral("snipsPage")));
        QTRY_VERIFY(app.item(QStringLiteral("snipTile2")));
        QCOMPARE(textIn(app, QStringLiteral("snipTile0"), QStringLiteral("snipDescription")),
                 QStringLiteral("List"));
        QCOMPARE(textIn(app, QStringLiteral("snipTile1"), QStringLiteral("snipCommand")),
                 QStringLiteral("free -h"));
        QCOMPARE(textIn(app, QStringLiteral("snipTile2"), QStringLiteral("snipDescription")),
                 QStringLiteral("Again"));
        QCOMPARE(textOf(app.item(QStringLiteral("snipsTitle"))), QStringLiteral("Snips"));
        QQuickItem* slot = app.item(QStringLiteral("syncBubbleSlot"));
        QVERIFY(slot);
        QCOMPARE(slot->width(), 40.0);
        app.shoot(QStringLiteral("snips"));

        // A tap copies and marks every tile with the same command; no notice.
        app.click(QStringLiteral("snipTile0"));
        // Polled, because the clipboard is only checked after the click's events have been
        // processed.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ls -la"));
        QTRY_VERIFY(app.itemIn(QStringLiteral("snipTile0"), QStringLiteral("snipCheckIcon")));
        QTRY_VERIFY(app.itemIn(QStringLiteral("snipTile2"), QStringLiteral("snipCheckIcon")));
        QTRY_VERIFY(!app.itemIn(QStringLiteral("snipTile0"), QStringLiteral("snipCopyIcon")));
        QVERIFY(app.itemIn(QStringLiteral("snipTile1"), QStringLiteral("snipCopyIcon")));
        QVERIFY(!app.itemIn(QStringLiteral("snipTile1"), QStringLiteral("snipCheckIcon")));
        // A border 2 wide is the copied tile's highlight, alongside the check icon that replaces
        // the copy icon.
        QTRY_COMPARE(app.item(QStringLiteral("snipTile0"))
                         ->property("border")
                         .value<QObject*>()
                         ->property("width")
                         .toReal(),
                     2.0);
        QVERIFY(Notices::instance().visible().isEmpty());
        app.shoot(QStringLiteral("snips-copied"));

        // A long press asks before deleting; "Delete" removes the snip.
        QQuickItem* memory = app.item(QStringLiteral("snipTile1"));
        // Holding the press until the confirm dialog appears is what makes this a long press. The
        // release only comes afterwards, so it cannot count as a tap.
        QTest::mousePress(app.window(), Qt::LeftButton, {}, AppHarness::centerOf(memory));
        QTRY_VERIFY(Dialogs::instance().confirmOpen());
        QTest::mouseRelease(app.window(), Qt::LeftButton, {}, AppHarness::centerOf(memory));
        QCOMPARE(Dialogs::instance().confirmOptions().lines.at(0).text,
                 QStringLiteral("Are you sure you want to delete \"Memory\"?"));
        QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
        app.shoot(QStringLiteral("snips-delete"));
        app.click(QStringLiteral("confirmButton"));
        QTRY_COMPARE(Notices::instance().last().text, QStringLiteral("Snip deleted successfully!"));
        // With three tiles cut to two, index 2 disappears and "Again" moves up to index 1, which
        // the next comparison checks.
        QTRY_VERIFY(!app.item(QStringLiteral("snipTile2")));
        QCOMPARE(textIn(app, QStringLiteral("snipTile1"), QStringLiteral("snipDescription")),
                 QStringLiteral("Again"));
        QCOMPARE(VaultService::instance().getSnips().size(), size_t(2));

        // The add button opens the editor at 70 % of the window; its handle drags it within 50-90 %.
        app.click(QStringLiteral("addSnipFab"));
        QTRY_VERIFY(app.item(QStringLiteral("addSnipSheet")));
        // The drag offsets assume a window 700 px tall. -140 px is 0.2 of it, taking 0.7 to 0.9.
        // +245 px is 0.35, taking 0.9 to 0.55. +21 px is 0.03.
        QTRY_VERIFY(qAbs(sheetShare(app) - 0.7) < 0.01);
        drag(app, app.item(QStringLiteral("sheetDragHandle")), -140); // up by a fifth
        QTRY_VERIFY(qAbs(sheetShare(app) - 0.9) < 0.01);
        drag(app, app.item(QStringLiteral("sheetDragHandle")), 245); // down to 55 %
        QTRY_VERIFY(qAbs(sheetShare(app) - 0.55) < 0.01);
        drag(app, app.item(QStringLiteral("sheetDragHandle")), 21); // 52 %
        QTRY_VERIFY(qAbs(sheetShare(app) - 0.52) < 0.01);
        // Clicks aim at item centres, so the fields have to be in their final places after the
        // sheet moved before they are clicked.
        waitFrame(app);

        app.click(app.itemIn(QStringLiteral("addSnipSheet"), QStringLiteral("descriptionField")));
        app.type(QStringLiteral("  Disk "));
        app.click(app.itemIn(QStringLiteral("addSnipSheet"), QStringLiteral("commandField")));
        app.type(QStringLiteral("cd /var"));
        app.key(Qt::Key_Return);
        app.type(QStringLiteral("du -sh"));
        // The counters include every typed character. "  Disk " is 7. "cd /var", the line feed
        // from Return and "du -sh" make 7 + 1 + 6 = 14. The stored description is trimmed to
        // "Disk".
        QCOMPARE(textIn(app, QStringLiteral("addSnipSheet"), QStringLiteral("descriptionCounter")),
                 QStringLiteral("7/20"));
        QCOMPARE(textIn(app, QStringLiteral("addSnipSheet"), QStringLiteral("commandCounter")),
                 QStringLiteral("14/500"));
        app.shoot(QStringLiteral("snips-editor"));
        app.click(app.itemIn(QStringLiteral("addSnipSheet"), QStringLiteral("addSnipButton")));
        QTRY_COMPARE(Notices::instance().last().text, QStringLiteral("Snip added successfully!"));
        QTRY_VERIFY(!app.item(QStringLiteral("addSnipSheet")));
        // The new snip lands after the two that survived the delete, at index 2.
        QTRY_COMPARE(textIn(app, QStringLiteral("snipTile2"), QStringLiteral("snipDescription")),
                     QStringLiteral("Disk"));
        QCOMPARE(textIn(app, QStringLiteral("snipTile2"), QStringLiteral("snipCommand")),
                 QStringLiteral("cd /var\ndu -sh"));

        // The X button stores nothing; the next opening starts with empty fields.
        app.click(QStringLiteral("addSnipFab"));
        QTRY_VERIFY(app.item(QStringLiteral("addSnipSheet")));
        QCOMPARE(textIn(app, QStringLiteral("addSnipSheet"), QStringLiteral("descriptionField")), QString());
        waitFrame(app);
        app.click(app.itemIn(QStringLiteral("addSnipSheet"), QStringLiteral("descriptionField")));
        app.type(QStringLiteral("Nope"));
        app.click(QStringLiteral("closeSheetButton"));
        QTRY_VERIFY(!app.item(QStringLiteral("addSnipSheet")));
        // Three stored snips: the two left after the delete plus "Disk". The typed "Nope" was not
        // saved.
        QCOMPARE(VaultService::instance().getSnips().size(), size_t(3));
    }

    // Covers the drawer on its own, inside a host page that records what the drawer inserts.
    void drawerOpensInsertsAndAdds()
    {
        AppHarness app;
        QVERIFY(app.ok());
        awaitTask(VaultService::instance().createVault(password));
        // Works on a copy of the app's routes with one test route added, then hands the whole
        // table to the navigator.
        auto routes = MainApp::routeTable();
        routes.insert(QStringLiteral("/drawerHost"), QUrl(QStringLiteral("qrc:/snips-test/DrawerHost.qml")));
        navigatorKey().setRouteTable(routes);
        QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/drawerHost")));
        QVERIFY(app.waitSettled());
        QQuickItem* host = app.item(QStringLiteral("drawerHost"));
        QVERIFY(host);
        // The host page exposes its drawer as a property, plus insertCount and lastInserted for
        // checking what a tap passed out.
        QObject* drawer = host->property("drawer").value<QObject*>();
        QVERIFY(drawer);

        // Opening an empty vault's drawer shows the three default snips.
        QMetaObject::invokeMethod(drawer, "open");
        // Waiting for card 2 means all three default snips, indices 0 to 2, have been laid out.
        QTRY_VERIFY(app.item(QStringLiteral("drawerSnipCard2")));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QCOMPARE(textIn(app, QStringLiteral("drawerSnipCard0"), QStringLiteral("drawerSnipDescription")),
                 QStringLiteral("Check Memory"));
        QCOMPARE(textIn(app, QStringLiteral("drawerSnipCard1"), QStringLiteral("drawerSnipCommand")),
                 QStringLiteral("ps aux | grep node"));
        QVERIFY(!app.item(QStringLiteral("drawerAddForm")));
        app.shoot(QStringLiteral("snips-drawer"));

        // The inline form adds a snip at the end of the list.
        app.click(QStringLiteral("drawerAddToggle"));
        QTRY_VERIFY(app.item(QStringLiteral("drawerAddForm")));
        waitFrame(app);
        app.click(app.itemIn(QStringLiteral("drawerAddForm"), QStringLiteral("descriptionField")));
        app.type(QStringLiteral(" Disk "));
        app.click(app.itemIn(QStringLiteral("drawerAddForm"), QStringLiteral("commandField")));
        app.type(QStringLiteral("df -h"));
        QCOMPARE(textIn(app, QStringLiteral("drawerAddForm"), QStringLiteral("descriptionCounter")),
                 QStringLiteral("6/20"));
        app.shoot(QStringLiteral("snips-drawer-form"));
        app.click(QStringLiteral("drawerAddSnipButton"));
        QTRY_COMPARE(Notices::instance().last().text, QStringLiteral("Snip added successfully!"));
        // The notice for adding from the drawer is checked to last 1000 ms.
        QCOMPARE(Notices::instance().last().durationMs, 1000);
        QTRY_VERIFY(!app.item(QStringLiteral("drawerAddForm")));
        // A snip added from the drawer goes after the three defaults, at index 3.
        QTRY_COMPARE(textIn(app, QStringLiteral("drawerSnipCard3"), QStringLiteral("drawerSnipDescription")),
                     QStringLiteral("Disk"));
        waitFrame(app); // the list moved up when the form closed

        // The copy button copies and marks without closing the drawer.
        app.click(app.itemIn(QStringLiteral("drawerSnipCard2"), QStringLiteral("drawerCopyButton")));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("htop"));
        QTRY_VERIFY(app.itemIn(QStringLiteral("drawerSnipCard2"), QStringLiteral("drawerCheckIcon")));
        QVERIFY(drawer->property("opened").toBool());
        // Copying leaves insertCount at 0, so the copy button never inserts.
        QCOMPARE(host->property("insertCount").toInt(), 0);

        // A tap on a card inserts its command and closes the drawer.
        app.click(app.itemIn(QStringLiteral("drawerSnipCard1"), QStringLiteral("drawerSnipCommand")));
        // Checked straight away without polling, so the insert must already have happened when the
        // click returns.
        QCOMPARE(host->property("insertCount").toInt(), 1);
        QCOMPARE(host->property("lastInserted").toString(), QStringLiteral("ps aux | grep node"));
        QTRY_VERIFY(!drawer->property("visible").toBool());

        // The next opening starts afresh: no mark, form closed.
        QMetaObject::invokeMethod(drawer, "open");
        // Card 3 appearing shows that the list has been rebuilt. The mark from the earlier copy
        // and the form's open state must both be reset.
        QTRY_VERIFY(app.item(QStringLiteral("drawerSnipCard3")));
        QVERIFY(!app.itemIn(QStringLiteral("drawerSnipCard2"), QStringLiteral("drawerCheckIcon")));
        QVERIFY(!app.item(QStringLiteral("drawerAddForm")));
    }
};

QTEST_MAIN(SnipsViewTest)
#include "tst_snips_view.moc"
