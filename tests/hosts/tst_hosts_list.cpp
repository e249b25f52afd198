// The Hosts screen driven through its controller against the real vault service on a temporary
// documents directory: its labels and filter, deleting, and what opening a host or the editor does.
// Dialogs and sheets are answered through their models.

#include "HostRecords.h"
#include "app/ScreensFixture.h"
#include "hosts/AddHostSheet.h"
#include "hosts/HostsPage.h"
#include "support/JsonCompare.h"

#include <QTest>

using namespace HostsTest;
using TestSupport::awaitTask;

namespace {

QStringList idsOf(const QVariantList& tiles)
{
    QStringList ids;
    for (const QVariant& tile : tiles)
        ids << tile.toMap().value(QStringLiteral("id")).toString();
    return ids;
}

} // namespace

class HostsListTest : public QObject
{
    Q_OBJECT

    TestSupport::ScreensFixture m_fixture;

private Q_SLOTS:
    void init() { m_fixture.init(); }
    void cleanup() { m_fixture.cleanup(); }

    void labelsComeFromTheHostsAndFilterThem()
    {
        store(host("1", "Web", "web", "Prod"));
        store(host("2", "Db", "db")); // no label
        store(host("3", "Dev box", "dev", "Dev"));
        store(host("4", "Misc", "misc", "All")); // "All" is no label
        Json nullLabel = host("5", "Nil", "nil");
        nullLabel["label"] = nullptr; // a null label is skipped
        store(nullLabel);
        store(host("6", "Lower", "lower", "prod")); // labels are case-sensitive
        store(host("7", "Web 2", "web2", "Prod"));
        HostsPage page;
        page.initState();
        QCOMPARE(page.labels(), (QStringList{"All", "Prod", "Dev", "prod"}));
        QCOMPARE(idsOf(page.filteredHosts()), (QStringList{"1", "2", "3", "4", "5", "6", "7"}));

        const QList<std::pair<QString, QStringList>> filters = {{"Prod", {"1", "7"}},
                                                                {"prod", {"6"}},
                                                                {"Dev", {"3"}},
                                                                {"All", {"1", "2", "3", "4", "5", "6", "7"}}};
        for (const auto& [label, ids] : filters) {
            page.selectLabel(label);
            QCOMPARE(page.selectedLabel(), label);
            QCOMPARE(idsOf(page.filteredHosts()), ids);
            QCOMPARE(idsOf(page.filteredHostList()), ids);
        }

        // The view's tile: the name ("Unknown" without one) and user@address.
        store(Json{{"id", "8"}, {"hostname", "10.0.0.5"}, {"username", "admin"}});
        page._loadHosts();
        const QVariantMap tile = page.filteredHostList().constLast().toMap();
        QCOMPARE(tile.value(QStringLiteral("name")).toString(), QStringLiteral("Unknown"));
        QCOMPARE(tile.value(QStringLiteral("address")).toString(), QStringLiteral("admin@10.0.0.5"));
        QCOMPARE(tile.value(QStringLiteral("index")).toInt(), 7);
    }

    void deletingTheLastHostOfTheSelectedLabel()
    {
        store(host("1", "Web", "web", "Prod"));
        store(host("2", "Dev box", "dev", "Dev"));
        HostsPage page;
        page.initState();
        page.selectLabel(QStringLiteral("Dev"));

        // "Cancel" keeps the host.
        auto cancelled = page._showDeleteConfirmation(1);
        QVERIFY(Dialogs::instance().confirmOpen());
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Delete Host"));
        QCOMPARE(Dialogs::instance().confirmOptions().lines.constFirst().text,
                 QStringLiteral("Are you sure you want to delete \"Dev box\"?"));
        QCOMPARE(Dialogs::instance().confirmText(), QStringLiteral("Delete"));
        QVERIFY(Dialogs::instance().confirmDestructive());
        Dialogs::instance().answer(false);
        awaitTask(std::move(cancelled));
        QCOMPARE(idsOf(page.hosts()), (QStringList{"1", "2"}));

        auto confirmed = page._showDeleteConfirmation(1);
        Dialogs::instance().answer(true);
        awaitTask(std::move(confirmed));
        // Reloaded at once, before the vault's save is done: the chip goes, the selection stays.
        QCOMPARE(idsOf(page.hosts()), QStringList{"1"});
        QCOMPARE(page.labels(), (QStringList{"All", "Prod"}));
        QCOMPARE(page.selectedLabel(), QStringLiteral("Dev"));
        QVERIFY(page.filteredHostList().isEmpty());
        QVERIFY(noticeText().isEmpty()); // no message either way

        awaitTask(vault().saveVault()); // after the deletion's own save
        QCOMPARE_JSON(vault().document()->at("deletedIds").at("hosts"), Json::array({"2"}));
    }

    void lockedVaultShowsNoHosts()
    {
        store(host("1", "Web", "web", "Prod"));
        vault().lockVault();
        HostsPage page;
        page.initState();
        QVERIFY(page.hosts().empty());
        QCOMPARE(page.labels(), QStringList{"All"});
    }

    void tapOpensTheTerminalWithTheHost()
    {
        store(host("1", "Web", "web"));
        store(host("2", "Db", "db"));
        HostsPage page;
        page.initState();
        page.openHost(1);
        const QVariantMap top = navigatorKey().entries().constLast().toMap();
        QCOMPARE(top.value(QStringLiteral("page")).toUrl(),
                 Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")));
        const QVariantMap sent =
            top.value(QStringLiteral("args")).toMap().value(QStringLiteral("host")).toMap();
        QCOMPARE(sent.value(QStringLiteral("id")).toString(), QStringLiteral("2"));
        QCOMPARE(sent.value(QStringLiteral("hostname")).toString(), QStringLiteral("db"));
        QCOMPARE(sent.value(QStringLiteral("port")).toInt(), 22);
        QCOMPARE(navigatorKey().depth(), 2);
    }

    // The list reloads only when the editor closes with true.
    void editorResultDecidesTheReload()
    {
        store(host("1", "Web", "web"));
        HostsPage page;
        page.initState();

        auto edit = page._editHost(0);
        QCOMPARE(Sheets::instance().topPage(), AddHostSheet::pageUrl());
        QCOMPARE(Sheets::instance()
                     .topArgs()
                     .value(QStringLiteral("host"))
                     .toMap()
                     .value(QStringLiteral("name"))
                     .toString(),
                 QStringLiteral("Web"));
        store(host("2", "Db", "db")); // arrives meanwhile
        Sheets::instance().close();   // closed without saving
        awaitTask(std::move(edit));
        QCOMPARE(idsOf(page.hosts()), QStringList{"1"});

        auto add = page._addHost();
        QVERIFY(Sheets::instance().topArgs().isEmpty());
        Sheets::instance().close(true);
        awaitTask(std::move(add));
        QCOMPARE(idsOf(page.hosts()), (QStringList{"1", "2"}));
    }
};

QTEST_MAIN(HostsListTest)
#include "tst_hosts_list.moc"
