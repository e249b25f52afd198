// The app shell without rendering: route table and navigator moves, page ownership, notices, dialogs,
// sheets, the home screen's tabs, and the embedded font.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/PageController.h"
#include "app/Routes.h"
#include "app/Sheets.h"
#include "app/Theme.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"
#include "widgets/AppNavigation.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

using TestSupport::awaitTask;

class AppShellTest : public QObject
{
    Q_OBJECT

    Navigator& nav() { return navigatorKey(); }
    QStringList routes() { return nav().routes(); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(MainApp::prepareApplication()); }

    void init()
    {
        Navigator::resetForTesting();
        nav().setRouteTable(MainApp::routeTable());
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
    }

    // --- routes and moves ---

    void routeTableNamesEveryScreen()
    {
        const auto table = MainApp::routeTable();
        QCOMPARE(table.value(QStringLiteral("/home")),
                 Navigator::pageUrl(QStringLiteral("widgets/AppNavigation.qml")));
        QCOMPARE(table.value(QStringLiteral("/unlock")),
                 Navigator::pageUrl(QStringLiteral("auth/UnlockVaultPage.qml")));
        QCOMPARE(table.value(QStringLiteral("/setup")),
                 Navigator::pageUrl(QStringLiteral("auth/SetupVaultPage.qml")));
        QCOMPARE(table.value(QStringLiteral("/vaultCheck")),
                 Navigator::pageUrl(QStringLiteral("auth/VaultCheckScreen.qml")));
        QCOMPARE(table.value(Routes::start), Navigator::pageUrl(QStringLiteral("auth/AuthCheckScreen.qml")));
        QCOMPARE(table.value(QStringLiteral("/auth")),
                 Navigator::pageUrl(QStringLiteral("auth/AuthPage.qml")));
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (!it.value().isEmpty())
                QVERIFY2(QFile::exists(QLatin1Char(':') + it.value().path()),
                         qPrintable(it.value().toString()));
        }
    }

    void everyMoveReplaces()
    {
        QVERIFY(nav().clearAndShow(Routes::start));
        for (const char* route : {"/setup", "/home", "/unlock", "/home", "/vaultCheck", "/setup"}) {
            QVERIFY(nav().replace(QString::fromLatin1(route)));
            QCOMPARE(routes(), QStringList{QString::fromLatin1(route)});
            QVERIFY(!nav().canPop());
        }
    }

    void unknownAndReservedRoutesAreRefused()
    {
        nav().clearAndShow(QStringLiteral("/setup"));
        QTest::ignoreMessage(QtWarningMsg, "Navigator: no screen for route /nowhere");
        QVERIFY(!nav().replace(QStringLiteral("/nowhere")));
        auto table = MainApp::routeTable();
        table.insert(QStringLiteral("/reserved"), QUrl()); // a known name without a screen
        nav().setRouteTable(table);
        QTest::ignoreMessage(QtWarningMsg, "Navigator: no screen for route /reserved");
        QVERIFY(!nav().clearAndShow(QStringLiteral("/reserved")));
        QCOMPARE(routes(), QStringList{QStringLiteral("/setup")});
    }

    void pushedPageReturnsItsResult()
    {
        nav().clearAndShow(QStringLiteral("/home"));
        const QUrl page = Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml"));
        auto first = nav().push(page, {{QStringLiteral("title"), QStringLiteral("A")}});
        auto second = nav().push(page);
        QCOMPARE(routes(), (QStringList{QStringLiteral("/home"), QStringLiteral("PlaceholderTab"),
                                        QStringLiteral("PlaceholderTab")}));
        QVERIFY(nav().pop(QStringLiteral("second")));
        QCOMPARE(awaitTask(std::move(second)).toString(), QStringLiteral("second"));
        QVERIFY(!first.isReady());
        QVERIFY(nav().pop(true));
        QCOMPARE(awaitTask(std::move(first)).toBool(), true);
        QVERIFY(!nav().pop()); // the last page stays
        QCOMPARE(routes(), QStringList{QStringLiteral("/home")});
    }

    void clearAndShowLeavesOnlyTheTarget()
    {
        nav().clearAndShow(QStringLiteral("/home"));
        auto pushed = nav().push(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")));
        QSignalSpy cleared(&nav(), &Navigator::clearedAndShown);
        QVERIFY(nav().clearAndShow(QStringLiteral("/unlock")));
        QCOMPARE(routes(), QStringList{QStringLiteral("/unlock")});
        QCOMPARE(cleared.count(), 1);
        QVERIFY(!awaitTask(std::move(pushed)).isValid());
    }

    void controllerKnowsWhetherItsPageIsShown()
    {
        nav().clearAndShow(QStringLiteral("/setup"));
        PageController setup;
        QVERIFY(setup.isMounted());
        nav().setBuildingEntry(0);
        auto pushed = nav().push(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")),
                                 {{QStringLiteral("k"), 1}});
        PageController top;
        QCOMPARE(top.pageArgs().value(QStringLiteral("k")).toInt(), 1);
        QVERIFY(setup.isMounted()); // under another page, still on the stack
        nav().pop();
        QVERIFY(!top.isMounted());
        QVERIFY(setup.isMounted());
        nav().replace(QStringLiteral("/home"));
        QVERIFY(!setup.isMounted());

        // A view that builds an older entry's page hands it that entry, not the newest one.
        const quint64 older = nav().currentEntryId();
        nav().replace(QStringLiteral("/unlock"));
        nav().setBuildingEntry(older);
        PageController late;
        nav().setBuildingEntry(0);
        QVERIFY(!late.isMounted());
    }

    void timeoutActionLocksAndShowsUnlockAlone()
    {
        TestSupport::TempDocumentsDir docs;
        awaitTask(VaultService::instance().createVault(QStringLiteral("Orvelle#2024")));
        nav().clearAndShow(QStringLiteral("/home"));
        auto pushed = nav().push(Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml")));
        MainApp::lockAndShowUnlock();
        QVERIFY(!VaultService::instance().isUnlocked());
        QCOMPARE(routes(), QStringList{QStringLiteral("/unlock")});
    }

    // --- notices ---

    void noticesStackAndLeaveAfterTheirTime()
    {
        auto& notices = Notices::instance();
        notices.showError(QStringLiteral("one"));
        notices.showSuccess(QStringLiteral("two"));
        auto current = notices.current();
        QCOMPARE(current.size(), size_t(2));
        QCOMPARE(current[0].text, QStringLiteral("one")); // oldest first: drawn at the top
        QCOMPARE(current[0].color, Palette::red);
        QCOMPARE(current[0].durationMs, 4000);
        QCOMPARE(current[1].color, Palette::green);

        notices.show(QStringLiteral("three"), Palette::red);
        notices.show(QStringLiteral("four"), Palette::green);
        current = notices.current();
        QCOMPARE(int(current.size()), Notices::maxVisible);
        QCOMPARE(current.front().text, QStringLiteral("two")); // the oldest made room
        QCOMPARE(notices.last().text, QStringLiteral("four"));

        Notices::resetForTesting();
        notices.show(QStringLiteral("short"), Palette::green, 30);
        notices.show(QStringLiteral("long"), Palette::green, 60000);
        QTRY_COMPARE(notices.current().size(), size_t(1));
        QCOMPARE(notices.current().front().text, QStringLiteral("long"));
        QCOMPARE(notices.last().text, QStringLiteral("long"));
    }

    // --- dialogs and sheets ---

    void confirmationIsAwaitable()
    {
        auto& dialogs = Dialogs::instance();
        ConfirmOptions options;
        options.title = QStringLiteral("Sure?");
        auto yes = dialogs.confirm(options);
        QVERIFY(dialogs.confirmOpen());
        QCOMPARE(dialogs.confirmTitle(), QStringLiteral("Sure?"));
        dialogs.answer(true);
        QVERIFY(awaitTask(std::move(yes)));
        QVERIFY(!dialogs.confirmOpen());

        // A second question answers the first with "no".
        auto first = dialogs.confirm(options);
        auto second = dialogs.confirm(options);
        QVERIFY(!awaitTask(std::move(first)));
        dialogs.answer(true);
        QVERIFY(awaitTask(std::move(second)));
    }

    void sheetsReturnTheirResult()
    {
        auto& sheets = Sheets::instance();
        const QUrl page = Navigator::pageUrl(QStringLiteral("widgets/PlaceholderTab.qml"));
        auto lower = sheets.open(page, {{QStringLiteral("title"), QStringLiteral("lower")}});
        auto upper = sheets.open(page);
        QCOMPARE(sheets.count(), 2);
        sheets.close(true); // closes the top one
        QCOMPARE(awaitTask(std::move(upper)).toBool(), true);
        QCOMPARE(sheets.topArgs().value(QStringLiteral("title")).toString(), QStringLiteral("lower"));
        sheets.dismiss(sheets.openSheets().constFirst().toMap().value(QStringLiteral("id")).toULongLong());
        QVERIFY(!awaitTask(std::move(lower)).isValid()); // closed from outside: no result
        QCOMPARE(sheets.count(), 0);
    }

    // --- home screen ---

    void homeStartsOnHostsAndSwitchesTabs()
    {
        nav().clearAndShow(QStringLiteral("/home"));
        AppNavigation home;
        QCOMPARE(home.selectedIndex(), int(AppNavigation::Hosts));
        QStringList labels;
        for (const auto& tab : AppNavigation::tabs())
            labels << tab.label;
        QCOMPARE(labels, (QStringList{QStringLiteral("Hosts"), QStringLiteral("Keys"),
                                      QStringLiteral("Snips"), QString()}));
        QCOMPARE(home.currentArgs().value(QStringLiteral("title")).toString(), QStringLiteral("Hosts"));

        QSignalSpy changes(&home, &AppNavigation::selectedIndexChanged);
        home.selectTab(AppNavigation::Hosts); // the selected one: nothing happens
        home.selectTab(7);
        home.selectTab(-1);
        QCOMPARE(changes.count(), 0);
        home.selectTab(AppNavigation::Profile);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(home.currentArgs().value(QStringLiteral("title")).toString(), QStringLiteral("Profile"));

        // A home screen built anew starts on Hosts again.
        AppNavigation again;
        QCOMPARE(again.selectedIndex(), int(AppNavigation::Hosts));
    }

    // --- font ---

    void allTextUsesTheEmbeddedFontWithoutLigatures()
    {
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("JetBrainsMono")));
        const QFont font = QGuiApplication::font();
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("JetBrainsMono"));
        QVERIFY(QFontInfo(font).fixedPitch());
        for (int weight : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
            QFont weighted = font;
            weighted.setWeight(QFont::Weight(weight));
            QCOMPARE(QFontInfo(weighted).family(), QStringLiteral("JetBrainsMono"));
            QCOMPARE(QFontInfo(weighted).weight(), weight);
        }

        // With ligatures, "->" and "!=" would become other glyphs than "-", ">", "!" and "=" alone.
        auto glyphs = [&](const QString& text) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            QList<quint32> ids;
            for (const auto& run : layout.glyphRuns())
                ids += run.glyphIndexes();
            return ids;
        };
        for (const QString& pair :
             {QStringLiteral("->"), QStringLiteral("!="), QStringLiteral("=>"), QStringLiteral("www")}) {
            QList<quint32> separate;
            for (QChar c : pair)
                separate += glyphs(QString(c));
            QCOMPARE(glyphs(pair), separate);
        }
    }
};

QTEST_MAIN(AppShellTest)
#include "tst_app_shell.moc"
