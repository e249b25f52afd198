// The shared controls, drawn offscreen from their real QML: alone in a small window, and as the app's
// notice bars, dialogs and sheets inside the real app window.

#include "app/AppHarness.h"
#include "app/Theme.h"
#include "auth/RestoreCloudVaultPage.h"
#include "auth/UnlockVaultPage.h"
#include "hosts/AddHostSheet.h"
#include "hosts/HostsPage.h"
#include "keys/KeysPage.h"
#include "profile/ProfilePage.h"
#include "snips/SnipsPage.h"
#include "support/AwaitTask.h"
#include "terminal/TerminalPage.h"
#include "widgets/SyncStatusBubble.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using TestSupport::AppHarness;
using TestSupport::awaitTask;
using TestSupport::findItem;

namespace {

// One control of the module in a window of its own.
struct Scene
{
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;

    // Wraps body in a Window whose colour is the theme background, then sizes and shows it. If
    // compiling fails, window stays null; it is also reset to null if the window is never exposed.
    // Callers check window before using item().
    Scene(const QByteArray& body, QSize size = QSize(600, 400))
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport Orvelle\nWindow {\n  color: Theme.background\n" + body + "\n}", QUrl());
        root.reset(component.create());
        if (!root) {
            qWarning() << component.errorString();
            return;
        }
        window = qobject_cast<QQuickWindow*>(root.get());
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            window = nullptr;
    }
    QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name, false); }
};

QColor pixel(const QImage& image, QPointF at)
{
    // The point is rounded to the nearest whole pixel by toPoint.
    return image.pixelColor(at.toPoint());
}

int distance(const QColor& a, const QColor& b)
{
    // Sum of absolute channel differences, from 0 to 765, with alpha ignored. For example,
    // (255,0,0) against (250,5,0) gives 5 + 5 + 0 = 10.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The colour of a text's glyphs as drawn: inside the item's rectangle, the pixel that stands out most
// from the background behind it (a stem of a glyph, fully covered).
QColor inkOf(const QImage& image, QQuickItem* text, const QColor& background)
{
    // Clips the item's scene rectangle to the image, so no out-of-range pixel is read. An empty
    // intersection returns the background itself.
    const QRect area = AppHarness::sceneRect(text).toAlignedRect() & image.rect();
    QColor ink = background;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Strictly greater, so among equally distant pixels the first one in row order is
            // kept.
            if (distance(c, background) > distance(ink, background))
                ink = c;
        }
    }
    return ink;
}

} // namespace

class WidgetsViewTest : public QObject
{
    Q_OBJECT

    // Whether the popup `name` is still open. Input delivered to the window has been handled by the
    // time its QTest call returns, and closing a popup ends its "opened" at once (before any closing
    // transition), so a refused dismissal needs no waiting.
    static bool stillOpened(AppHarness& app, const QString& name)
    {
        QObject* popup = app.popup(name);
        return popup && popup->property("opened").toBool();
    }

private Q_SLOTS:
    void initTestCase() { TestSupport::prepareViewTests(); }

    void mainButtonIsFullWidthAndIgnoresPressesWhileBusy()
    {
        Scene scene(
            "Column { width: 400\n"
            "  MainButton { objectName: 'idle'; text: 'Go'; property int presses: 0; onClicked: presses++ }\n"
            "  MainButton { objectName: 'busy'; text: 'Go'; busy: true; property int presses: 0; onClicked: "
            "presses++ } }");
        QVERIFY(scene.window);
        QQuickItem* idle = scene.item(QStringLiteral("idle"));
        QQuickItem* busy = scene.item(QStringLiteral("busy"));
        // The idle button must take the whole 400 px of the column.
        QCOMPARE(idle->width(), 400.0);
        QTest::mouseClick(scene.window, Qt::LeftButton, {}, AppHarness::centerOf(idle));
        // The busy button gets a click as well. Its counter must stay at 0 because it is disabled,
        // while the idle one counts exactly one.
        QTest::mouseClick(scene.window, Qt::LeftButton, {}, AppHarness::centerOf(busy));
        QCOMPARE(idle->property("presses").toInt(), 1);
        QCOMPARE(busy->property("presses").toInt(), 0);
        QVERIFY(!busy->isEnabled());
        QVERIFY(findItem(busy, QStringLiteral("busyIndicator")));
        QVERIFY(!findItem(idle, QStringLiteral("busyIndicator")));
        scene.window->grabWindow().save(TestSupport::screenshotDir() +
                                        QStringLiteral("/widget-main-button.png"));
    }

    void centredColumnIsAtMost400WideAndScrollsWhenShort()
    {
        Scene scene(
            "CenteredColumn { objectName: 'scroller'; anchors.fill: parent\n"
            "  Rectangle { objectName: 'block'; width: parent.width; height: 300; color: Theme.surface } }",
            QSize(900, 400));
        QVERIFY(scene.window);
        QQuickItem* block = scene.item(QStringLiteral("block"));
        auto* scroller = scene.item(QStringLiteral("scroller"));
        // In the 900 × 400 window, the column is capped at 400 px and centred: x = (900 − 400) / 2
        // = 250. The 300 px block sits at y = (400 − 300) / 2 = 50.
        QCOMPARE(block->width(), 400.0);
        QCOMPARE(block->mapToScene(QPointF(0, 0)).x(), 250.0); // centred
        QCOMPARE(block->mapToScene(QPointF(0, 0)).y(), 50.0);
        // While the content fits, the column either does not scroll or its content is no taller
        // than the window.
        QVERIFY(!scroller->property("interactive").toBool() ||
                scroller->property("contentHeight").toReal() <= 400.0);

        scene.window->resize(300, 200); // narrower than the column and shorter than its content
        // At 300 px wide the block is 48 px narrower than the window, 252 px.
        QTRY_COMPARE(block->width(), 300.0 - 48.0);
        QVERIFY(scroller->property("contentHeight").toReal() > 200.0);
        // A flick with a large vertical velocity must move contentY above 0. This proves the
        // column scrolls once its content is taller than the 200 px window.
        QMetaObject::invokeMethod(scroller, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -2000));
        QTRY_VERIFY(scroller->property("contentY").toReal() > 0);
    }

    void errorBoxAndStrengthBarDrawTheirValues()
    {
        Scene scene("Column { width: 400; spacing: 8\n"
                    "  ErrorBox { width: parent.width; text: 'Passwords do not match' }\n"
                    "  StrengthBar { score: 0.75; color: Theme.blue; label: 'Good' } }");
        QVERIFY(scene.window);
        QQuickItem* box = scene.item(QStringLiteral("errorBox"));
        QCOMPARE(box->property("border").value<QObject*>()->property("color").value<QColor>(), Palette::red);
        QCOMPARE(scene.item(QStringLiteral("errorText"))->property("color").value<QColor>(), Palette::red);
        QQuickItem* fill = scene.item(QStringLiteral("strengthFill"));
        // The fill's width is score times its track's width. With a 200 px track, for example, it
        // would be 150 px.
        QCOMPARE(fill->width(), fill->parentItem()->width() * 0.75);
        QCOMPARE(fill->property("color").value<QColor>(), Palette::blue);
        QCOMPARE(scene.item(QStringLiteral("strengthLabel"))->property("text").toString(),
                 QStringLiteral("Good"));
        scene.window->grabWindow().save(TestSupport::screenshotDir() +
                                        QStringLiteral("/widget-error-strength.png"));
    }

    void noticeBarsStackNewestAtTheBottom()
    {
        AppHarness app;
        QVERIFY(app.ok());
        QVERIFY(app.waitSettled());
        // Long enough that both are still there for the layout checks however slow the machine is.
        Notices::instance().showError(QStringLiteral("first"), 60000);
        Notices::instance().showSuccess(QStringLiteral("second"), 60000);
        QQuickItem* column = app.item(QStringLiteral("notices"));
        // The column holds the two bars plus the Repeater that creates them, so three children
        // means both bars exist.
        QTRY_COMPARE(column->childItems().size(), 3); // two bars and the repeater
        // Collects the bars and sorts them top to bottom, so the ordering checks do not depend on
        // the column's child order.
        auto bars = [&] {
            QList<QQuickItem*> list;
            for (QQuickItem* bar : column->childItems()) {
                if (bar->objectName() == QLatin1String("noticeBar"))
                    list << bar;
            }
            std::sort(list.begin(), list.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
            return list;
        };
        // The lowest bar's bottom edge must reach the window's bottom edge.
        QTRY_COMPARE(bars().constLast()->mapToScene(QPointF(0, bars().constLast()->height())).y(),
                     qreal(app.window()->height()));
        QQuickItem* top = bars().constFirst();
        QQuickItem* bottom = bars().constLast();
        QVERIFY(top && bottom);
        QCOMPARE(findItem(top, QStringLiteral("noticeText"))->property("text").toString(),
                 QStringLiteral("first"));
        QCOMPARE(findItem(bottom, QStringLiteral("noticeText"))->property("text").toString(),
                 QStringLiteral("second"));
        QCOMPARE(top->property("color").value<QColor>(), Palette::red);
        QCOMPARE(bottom->property("color").value<QColor>(), Palette::green);
        app.shoot(QStringLiteral("notices"));
        // A short notice leaves on its own and takes its bar with it.
        Notices::instance().showSuccess(QStringLiteral("short"), 60);
        // The new notice counts at once, making three, and drops back to two once its 60 ms have
        // passed. Its bar must then leave the column too.
        QCOMPARE(Notices::instance().visible().size(), 3);
        QTRY_COMPARE(Notices::instance().visible().size(), 2);
        QTRY_COMPARE(bars().size(), 2);
    }

    void progressDialogCannotBeDismissed()
    {
        AppHarness app;
        QVERIFY(app.ok());
        QVERIFY(app.waitSettled());
        Dialogs::instance().showProgress(QStringLiteral("Deleting vault..."));
        QTRY_VERIFY(app.item(QStringLiteral("progressText")));
        QCOMPARE(app.item(QStringLiteral("progressText"))->property("text").toString(),
                 QStringLiteral("Deleting vault..."));
        // Tries both ways out, a click in the corner and Escape. The dialog must still be open
        // afterwards, both as a popup and in the Dialogs state.
        QTest::mouseClick(app.window(), Qt::LeftButton, {}, QPoint(5, 5));
        app.key(Qt::Key_Escape);
        QVERIFY(stillOpened(app, QStringLiteral("progressDialog")));
        QVERIFY(Dialogs::instance().progressOpen());
        // Waits for the text to stop moving before the screenshot is taken.
        QVERIFY(app.waitStill(QStringLiteral("progressText")));
        app.shoot(QStringLiteral("progress-dialog"));
        Dialogs::instance().closeProgress();
        QTRY_VERIFY(!app.item(QStringLiteral("progressText")));
    }

    void modalSheetCoversNinetyPercentOverAClearBackdrop()
    {
        AppHarness app;
        QVERIFY(app.ok());
        QVERIFY(app.waitSettled());
        // Grabbed before the sheet opens, so the corner pixel can be compared against it
        // afterwards.
        const QImage before = app.window()->grabWindow();

        auto& sheets = Sheets::instance();
        const QUrl page = Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml"));
        auto closedOutside = sheets.open(page, {{QStringLiteral("title"), QStringLiteral("Sheet")}});
        QQuickItem* content = app.waitStill(QStringLiteral("placeholderTab"));
        QVERIFY(content);
        QCOMPARE(app.item(QStringLiteral("placeholderTitle"))->property("text").toString(),
                 QStringLiteral("Sheet"));
        const qreal h = app.window()->height();
        // The sheet's content starts at 10 % of the window height and fills the remaining 90 %.
        // For an 800 px window, that is y = 80 and a height of 720.
        QCOMPARE(content->mapToScene(QPointF(0, 0)).y(), h * 0.1);
        QCOMPARE(content->height(), h * 0.9);
        const QImage with = app.shoot(QStringLiteral("modal-sheet"));
        // Above the sheet the screen looks as before: the backdrop is transparent.
        QCOMPARE(pixel(with, QPointF(3, 3)), pixel(before, QPointF(3, 3)));

        // Clicks above the sheet, at y = 10, which lies in the top 10 % band whenever the window
        // is taller than 100 px. A close from outside resolves the sheet's task with an invalid
        // QVariant and leaves no sheet open.
        QTest::mouseClick(app.window(), Qt::LeftButton, {}, QPoint(app.window()->width() / 2, 10));
        QVERIFY(!awaitTask(std::move(closedOutside)).isValid());
        QCOMPARE(sheets.count(), 0);

        auto closedWithResult = sheets.open(page);
        QTRY_VERIFY(app.item(QStringLiteral("placeholderTab")));
        // Closing from code with true resolves that sheet's task with true.
        sheets.close(true);
        QCOMPARE(awaitTask(std::move(closedWithResult)).toBool(), true);
        QTRY_VERIFY(!app.item(QStringLiteral("placeholderTab")));
    }

    void everyConfirmDialogDrawsItsTitleInItsColour()
    {
        AppHarness app;
        QVERIFY(app.ok());
        QVERIFY(app.waitSettled());
        // Every question the app asks; only "Forgot Master Password?" names a colour of its own.
        const std::vector<std::pair<ConfirmOptions, QColor>> dialogs{
            {TerminalPage::hostKeyDialog({QString(), QStringLiteral("db1"), 22, QStringLiteral("ssh-ed25519"),
                                          QStringLiteral("SHA256:abc")}),
             Palette::foreground},
            {HostsPage::deleteDialog(QStringLiteral("Web")), Palette::foreground},
            {AddHostSheet::deleteDialog(QStringLiteral("Web")), Palette::foreground},
            {AddHostSheet::forgetKeyDialog(QStringLiteral("db1:22"), QStringLiteral("ssh-ed25519"),
                                           QStringLiteral("SHA256:abc")),
             Palette::foreground},
            {KeysPage::deleteDialog(), Palette::foreground},
            {SnipsPage::deleteDialog(QStringLiteral("Disk usage")), Palette::foreground},
            {ProfilePage::deleteAccountDialog(), Palette::foreground},
            {SyncStatusBubble::passwordMismatchDialog(), Palette::foreground},
            {UnlockVaultPage::forgotPasswordDialog(), Palette::red},
            {RestoreCloudVaultPage::forgotPasswordDialog(), Palette::red},
        };
        // One dialog at a time: open it, check its title text and colour, sample the drawn glyphs,
        // then answer false. The loop waits until the dialog is gone before the next one, so
        // app.item cannot find the previous dialog's items.
        for (const auto& [options, expected] : dialogs) {
            const QString title = options.title;
            auto answer = Dialogs::instance().confirm(options);
            QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
            QQuickItem* titleText = app.item(QStringLiteral("confirmTitle"));
            QCOMPARE(titleText->property("text").toString(), title);
            QCOMPARE(titleText->property("color").value<QColor>().rgba(), expected.rgba());
            // Once the dialog has settled, the glyphs on the dialog's surface are in that colour.
            QColor ink;
            // The comma expression samples again on every retry, so ink holds the latest colour
            // when the failure message is built. Channel sums up to 9 are accepted as a match.
            QTRY_VERIFY2((ink = inkOf(app.window()->grabWindow(), titleText, Palette::surface),
                          distance(ink, expected) <= 9),
                         qPrintable(title + QStringLiteral(": drawn in ") + ink.name()));
            if (title == QLatin1String("Trust this host?"))
                app.shoot(QStringLiteral("confirm-dialog-title"));
            Dialogs::instance().answer(false);
            QVERIFY(!awaitTask(std::move(answer)));
            QTRY_VERIFY(!app.item(QStringLiteral("confirmButton")));
        }
    }

    void confirmDialogWithoutDismissKeepsWaiting()
    {
        AppHarness app;
        QVERIFY(app.ok());
        QVERIFY(app.waitSettled());
        ConfirmOptions options;
        options.title = QStringLiteral("Keep?");
        options.confirmText = QStringLiteral("Yes");
        // A non-dismissible confirm must ignore a click outside it. Only its confirm button
        // resolves the answer, here to true.
        options.dismissible = false;
        auto answer = Dialogs::instance().confirm(options);
        QTRY_VERIFY(app.item(QStringLiteral("confirmButton")));
        QTest::mouseClick(app.window(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(stillOpened(app, QStringLiteral("confirmDialog")));
        QVERIFY(Dialogs::instance().confirmOpen());
        app.click(QStringLiteral("confirmButton"));
        QVERIFY(awaitTask(std::move(answer)));
    }
};

QTEST_MAIN(WidgetsViewTest)
#include "tst_widgets_view.moc"
