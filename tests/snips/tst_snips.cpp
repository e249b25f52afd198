// The snips screen, the snip editor and the terminal's snip drawer, driven through their controllers
// against the real vault service on a temporary documents directory.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Theme.h"
#include "core/Clock.h"
#include "services/VaultService.h"
#include "snips/AddSnipSheet.h"
#include "snips/CopiedMark.h"
#include "snips/SnipForm.h"
#include "snips/SnipStore.h"
#include "snips/SnipsPage.h"
#include "support/AwaitTask.h"
#include "support/JsonCompare.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SnipsDrawer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using TestSupport::awaitTask;

namespace {

// The password every test's vault is created with in init.
const QString password = QStringLiteral("Orvelle#2024");
// A fixed clock value in milliseconds. Tests that pin the clock compare createdAt and updatedAt
// against it.
constexpr qint64 fixedNow = 1700000000123;

// With times at zero or below, returns an empty string.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Lists a record's keys in iteration order, so tests can check the field order as stored.
QStringList keysOf(const Json& record)
{
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// A record without the key contributes an empty string.
QStringList field(const Json& records, const char* key)
{
    QStringList values;
    for (const Json& record : records)
        values << QString::fromStdString(record.value(key, std::string()));
    return values;
}

// The three default snips, in the order they are added to an empty vault.
const QStringList defaultDescriptions{QStringLiteral("Check Memory"), QStringLiteral("Find Node Process"),
                                      QStringLiteral("System Monitor")};
const QStringList defaultCommands{QStringLiteral("free -h"), QStringLiteral("ps aux | grep node"),
                                  QStringLiteral("htop")};

} // namespace

// Before each test, the documents directory is new, navigator, notices and dialogs are reset, the
// vault is created with the fixed password, and /home is shown.
class SnipsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
    VaultService& vault() { return VaultService::instance(); }

    // Adds a snip straight through the vault, not through the screen, with createdAt taken from
    // the current clock.
    void addSnip(const char* description, const char* command)
    {
        Json record = {{"description", description}, {"command", command}, {"createdAt", Clock::nowMs()}};
        awaitTask(vault().addSnip(std::move(record)));
    }

    // An open drawer whose first load has finished.
    static void openDrawer(SnipsDrawer& drawer)
    {
        // opened() starts the load without waiting for it. QTRY_VERIFY spins the event loop until
        // loading turns false.
        drawer.opened();
        QTRY_VERIFY(!drawer.loading());
    }

private Q_SLOTS:
    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        Navigator::resetForTesting();
        // The route table must be installed before clearAndShow can find /home.
        navigatorKey().setRouteTable(MainApp::routeTable());
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        awaitTask(vault().createVault(password));
        QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/home")));
    }

    void cleanup()
    {
        Clock::reset();
        Dialogs::resetForTesting();
        Navigator::resetForTesting();
        m_docs.reset();
    }

    // --- default snips ---

    void emptyVaultIsFilledWithTheDefaults_data()
    {
        QTest::addColumn<bool>("drawer");
        QTest::newRow("screen") << false;
        QTest::newRow("drawer") << true;
    }

    // The screen and the drawer both seed an empty vault with the three defaults. Each record
    // carries exactly description, command, createdAt and id, in that order.
    void emptyVaultIsFilledWithTheDefaults()
    {
        QFETCH(bool, drawer);
        // All three are made within one millisecond: the ids must still differ.
        Clock::setForTesting([] { return fixedNow; });

        Json shown;
        if (drawer) {
            SnipsDrawer controller;
            openDrawer(controller);
            shown = controller.snipRecords();
            QCOMPARE(controller.snips().size(), 3);
        } else {
            SnipsPage page;
            // A new page reports loading until its first loadSnips has finished.
            QVERIFY(page.loading());
            awaitTask(page.loadSnips());
            QVERIFY(!page.loading());
            shown = page.snipRecords();
            QCOMPARE(page.snips().size(), 3);
        }

        QCOMPARE_JSON(shown, vault().getSnips());
        QCOMPARE(field(shown, "description"), defaultDescriptions);
        QCOMPARE(field(shown, "command"), defaultCommands);
        QSet<QString> ids;
        for (const Json& snip : shown) {
            QCOMPARE(keysOf(snip), (QStringList{QStringLiteral("description"), QStringLiteral("command"),
                                                QStringLiteral("createdAt"), QStringLiteral("id")}));
            QCOMPARE(snip["createdAt"].get<qint64>(), fixedNow);
            ids.insert(QString::fromStdString(snip["id"].get<std::string>()));
        }
        // Three distinct ids from one fixed clock value show that each default got its own id.
        QCOMPARE(ids.size(), 3);

        // A second load finds snips and adds nothing.
        SnipsPage again;
        awaitTask(again.loadSnips());
        QCOMPARE(vault().getSnips().size(), size_t(3));
    }

    // The page starts two loads and the drawer a third before any of them finishes. The defaults
    // still appear only once, so loads that all saw the empty list must not seed it again.
    void overlappingLoadsAddTheDefaultsOnce()
    {
        SnipsPage page;
        SnipsDrawer drawer;
        drawer.opened();
        auto first = page.loadSnips();
        auto second = page.loadSnips();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QTRY_VERIFY(!drawer.loading());
        QCOMPARE(field(vault().getSnips(), "description"), defaultDescriptions);
        QCOMPARE(page.snips().size(), 3);
        QCOMPARE(drawer.snips().size(), 3);
    }

    // With the vault locked, seeding fails. The load still ends, shows no snips and posts a red
    // notice carrying the vault's error text.
    void defaultsThatCannotBeSavedEndTheLoadWithAMessage()
    {
        vault().lockVault();
        SnipsPage page;
        awaitTask(page.loadSnips());
        QVERIFY(!page.loading());
        QVERIFY(page.snips().isEmpty());
        QCOMPARE(Notices::instance().last().text,
                 QStringLiteral("Failed to add default snips: Exception: Vault is locked"));
        QCOMPARE(Notices::instance().last().color, Palette::red);
    }

    // --- the screen's delete ---

    void deletingTheLastSnipBringsNewDefaults()
    {
        // The clock is pinned, so the new defaults would get the old ids again if deleted ids were
        // handed out twice.
        Clock::setForTesting([] { return fixedNow; });
        SnipsPage page;
        awaitTask(page.loadSnips());
        const QStringList oldIds = field(page.snipRecords(), "id");

        for (const QString& id : oldIds) {
            // Notices are reset on each pass, so last() belongs to this delete. Each success is
            // green and lasts 4000 ms.
            Notices::resetForTesting();
            awaitTask(page._deleteSnip(id));
            QCOMPARE(Notices::instance().last().text, QStringLiteral("Snip deleted successfully!"));
            QCOMPARE(Notices::instance().last().color, Palette::green);
            QCOMPARE(Notices::instance().last().durationMs, 4000);
        }

        // After the last delete the reload found an empty list and added the defaults again, with ids
        // that the deleted snips never had, although the clock has not moved.
        QCOMPARE(field(page.snipRecords(), "description"), defaultDescriptions);
        const QStringList newIds = field(page.snipRecords(), "id");
        for (const QString& id : newIds)
            QVERIFY2(!oldIds.contains(id), qPrintable(id));
        QCOMPARE(QSet<QString>(newIds.begin(), newIds.end()).size(), 3);
        // The tombstones hold exactly the three old ids, in the order they were deleted.
        const Json& tombstones = (*vault().document())["deletedIds"]["snips"];
        QStringList buried;
        for (const Json& id : tombstones)
            buried << QString::fromStdString(id.get<std::string>());
        QCOMPARE(buried, oldIds);
    }

    void deleteAsksFirstAndCancelChangesNothing()
    {
        SnipsPage page;
        awaitTask(page.loadSnips());
        // Index 1 is the second default, "Find Node Process", which matches the name passed to the
        // dialog.
        const QString id = field(page.snipRecords(), "id").at(1);

        // The task waits until Dialogs::answer is called. Answering false ends it with nothing
        // deleted and no notice.
        auto cancelled = page._showDeleteConfirmation(id, QStringLiteral("Find Node Process"));
        QVERIFY(Dialogs::instance().confirmOpen());
        QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Delete Snip"));
        QCOMPARE(Dialogs::instance().confirmOptions().lines.size(), 1);
        QCOMPARE(Dialogs::instance().confirmOptions().lines.at(0).text,
                 QStringLiteral("Are you sure you want to delete \"Find Node Process\"?"));
        QCOMPARE(Dialogs::instance().cancelText(), QStringLiteral("Cancel"));
        QCOMPARE(Dialogs::instance().confirmText(), QStringLiteral("Delete"));
        QVERIFY(Dialogs::instance().confirmDestructive());
        Dialogs::instance().answer(false);
        awaitTask(std::move(cancelled));
        QCOMPARE(vault().getSnips().size(), size_t(3));
        QCOMPARE(Notices::instance().last().text, QString());

        auto confirmed = page._showDeleteConfirmation(id, QStringLiteral("Find Node Process"));
        Dialogs::instance().answer(true);
        awaitTask(std::move(confirmed));
        QCOMPARE(field(page.snipRecords(), "description"),
                 (QStringList{QStringLiteral("Check Memory"), QStringLiteral("System Monitor")}));
    }

    // Locking after the load makes the delete throw. The page posts a red notice, emits no
    // snipsChanged and keeps its three snips.
    void failedDeleteKeepsTheListAndSaysWhy()
    {
        SnipsPage page;
        awaitTask(page.loadSnips());
        QSignalSpy reloads(&page, &SnipsPage::snipsChanged);
        vault().lockVault();
        awaitTask(page._deleteSnip(field(page.snipRecords(), "id").at(0)));
        QCOMPARE(Notices::instance().last().text,
                 QStringLiteral("Failed to delete snip: Exception: Vault is locked"));
        QCOMPARE(Notices::instance().last().color, Palette::red);
        QCOMPARE(reloads.count(), 0);
        QCOMPARE(page.snips().size(), 3);
    }

    // --- the editor's sheet ---

    void editorSheetReloadsOnlyAfterAnAdd()
    {
        SnipsPage page;
        awaitTask(page.loadSnips());
        QSignalSpy reloads(&page, &SnipsPage::snipsChanged);

        // The sheet's task finishes when the sheet closes. The page reloads only if a snip was
        // saved.
        auto dismissed = page._showAddSnipSheet();
        QVERIFY(page.addSheetOpen());
        page.closeAddSheet(); // X button, backdrop or dragged away
        awaitTask(std::move(dismissed));
        QVERIFY(!page.addSheetOpen());
        QCOMPARE(reloads.count(), 0);

        auto added = page._showAddSnipSheet();
        AddSnipSheet sheet;
        // Routes the sheet's finished signal to the page, so a successful save closes the page's
        // sheet and ends the awaited task.
        connect(&sheet, &AddSnipSheet::finished, &page, &SnipsPage::closeAddSheet);
        sheet.form()->setDescription(QStringLiteral("Disk"));
        sheet.form()->setCommand(QStringLiteral("df -h"));
        awaitTask(sheet._saveSnip());
        awaitTask(std::move(added));
        QVERIFY(!page.addSheetOpen());
        QCOMPARE(reloads.count(), 1);
        QCOMPARE(field(page.snipRecords(), "description").constLast(), QStringLiteral("Disk"));
    }

    void editorCloseButtonStoresNothing()
    {
        // Closing emits finished once with an invalid value, and nothing is saved.
        AddSnipSheet sheet;
        QSignalSpy finished(&sheet, &AddSnipSheet::finished);
        sheet.form()->setDescription(QStringLiteral("Disk"));
        sheet.form()->setCommand(QStringLiteral("df -h"));
        sheet.close();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!finished.at(0).at(0).isValid());
        awaitTask(sheet._saveSnip()); // a late press on a closed sheet does nothing
        QVERIFY(vault().getSnips().empty());
        QCOMPARE(finished.count(), 1);
    }

    // --- the save checks of the editor and of the drawer's form ---

    void saveSnip_data()
    {
        QTest::addColumn<bool>("drawer");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("error"); // empty: stored
        QTest::addColumn<QString>("storedDescription");
        QTest::addColumn<QString>("storedCommand");

        const QString emoji = QStringLiteral("\U0001F600");
        const QString a500 = repeated(QStringLiteral("a"), 500);
        // 500 user-perceived characters, which the field accepts, but 501 code units.
        const QString units501 = repeated(QStringLiteral("a"), 499) + emoji;
        struct Row
        {
            const char* name;
            QString description, command;
            bool locked;
            QString error, storedDescription, storedCommand;
        };
        // Lengths are checked in UTF-16 code units after trimming the ends. 20 emoji are 40 units
        // and fail the limit of 20. 499 letters plus one emoji are 501 units and fail the limit of
        // 500.
        const QList<Row> rows = {
            {"both empty", {}, {}, false, QStringLiteral("Please enter a description"), {}, {}},
            {"description of spaces",
             QStringLiteral("   "),
             QStringLiteral("ls"),
             false,
             QStringLiteral("Please enter a description"),
             {},
             {}},
            {"20 emoji are 40 code units",
             repeated(emoji, 20),
             QStringLiteral("ls"),
             false,
             QStringLiteral("Description must be 20 characters or less"),
             {},
             {}},
            {"command of blanks",
             QStringLiteral("Disk"),
             QStringLiteral(" \n\t "),
             false,
             QStringLiteral("Please enter a command"),
             {},
             {}},
            {"command of 501 code units",
             QStringLiteral("Disk"),
             units501,
             false,
             QStringLiteral("Command must be 500 characters or less"),
             {},
             {}},
            {"command of 500", QStringLiteral("Disk"), a500, false, {}, QStringLiteral("Disk"), a500},
            {"description of 20",
             repeated(QStringLiteral("d"), 20),
             QStringLiteral("ls"),
             false,
             {},
             repeated(QStringLiteral("d"), 20),
             QStringLiteral("ls")},
            {"multi-line trimmed at the ends only",
             QStringLiteral("  Disk usage  "),
             QStringLiteral("\n  cd /var\n  du -sh * \n\n"),
             false,
             {},
             QStringLiteral("Disk usage"),
             QStringLiteral("cd /var\n  du -sh *")},
            {"vault locked",
             QStringLiteral("Disk"),
             QStringLiteral("df -h"),
             true,
             QStringLiteral("Failed to save snip: Exception: Vault is locked"),
             {},
             {}},
        };
        // Each row runs twice, once through the editor sheet and once through the drawer's form,
        // under the same checks.
        for (bool drawer : {false, true}) {
            for (const Row& row : rows) {
                QTest::addRow("%s: %s", drawer ? "drawer" : "editor", row.name)
                    << drawer << row.description << row.command << row.locked << row.error
                    << row.storedDescription << row.storedCommand;
            }
        }
    }

    void saveSnip()
    {
        QFETCH(bool, drawer);
        QFETCH(QString, description);
        QFETCH(QString, command);
        QFETCH(bool, locked);
        QFETCH(QString, error);
        QFETCH(QString, storedDescription);
        QFETCH(QString, storedCommand);
        Clock::setForTesting([] { return fixedNow; });

        std::unique_ptr<AddSnipSheet> sheet;
        std::unique_ptr<SnipsDrawer> drawerController;
        SnipForm* form = nullptr;
        std::unique_ptr<QSignalSpy> finished;
        if (drawer) {
            drawerController = std::make_unique<SnipsDrawer>();
            openDrawer(*drawerController);
            drawerController->toggleAddForm();
            form = drawerController->form();
        } else {
            sheet = std::make_unique<AddSnipSheet>();
            finished = std::make_unique<QSignalSpy>(sheet.get(), &AddSnipSheet::finished);
            form = sheet->form();
        }
        form->setDescription(description);
        form->setCommand(command);
        // The fields limit text by characters, so 20 emoji or 500 characters pass here, and only
        // the save's code-unit check refuses them.
        QCOMPARE(form->description(), description); // the fields took the text as it is
        QCOMPARE(form->command(), command);
        // Counted before locking, since a locked vault's getSnips is empty.
        const size_t before = vault().getSnips().size();
        Notices::resetForTesting();
        if (locked)
            vault().lockVault();

        awaitTask(drawer ? drawerController->_saveSnip() : sheet->_saveSnip());

        const auto notice = Notices::instance().last();
        if (!error.isEmpty()) {
            QCOMPARE(notice.text, error);
            QCOMPARE(notice.color, Palette::red);
            // Error notices last 2000 ms in the drawer and 4000 ms in the editor.
            QCOMPARE(notice.durationMs, drawer ? 2000 : 4000);
            // A locked vault reports no snips, hence zero. Otherwise the count must not have
            // changed.
            QCOMPARE(vault().getSnips().size(), locked ? size_t(0) : before);
            QCOMPARE(form->description(), description); // the form stays as it was
            QCOMPARE(form->command(), command);
            if (drawer)
                QVERIFY(drawerController->addFormOpen());
            else
                QCOMPARE(finished->count(), 0);
            return;
        }

        QCOMPARE(notice.text, QStringLiteral("Snip added successfully!"));
        QCOMPARE(notice.color, Palette::green);
        // Success notices last 1000 ms in the drawer and 4000 ms in the editor.
        QCOMPARE(notice.durationMs, drawer ? 1000 : 4000);
        const Json& snips = vault().getSnips();
        QCOMPARE(snips.size(), before + 1);
        Json expected = {{"description", storedDescription.toStdString()},
                         {"command", storedCommand.toStdString()},
                         {"createdAt", fixedNow}};
        if (!drawer)
            expected["updatedAt"] = fixedNow; // only the editor's snips carry it
        // The id is generated, so it is copied from the stored record, and every other field is
        // compared exactly.
        expected["id"] = snips.back()["id"];
        QCOMPARE_JSON(snips.back(), expected);
        if (drawer) {
            // After a save, the drawer empties and closes its form and reloads its list. The
            // editor reports true through finished instead.
            QCOMPARE(form->description(), QString());
            QCOMPARE(form->command(), QString());
            QVERIFY(!drawerController->addFormOpen());
            QCOMPARE_JSON(drawerController->snipRecords(), snips); // reloaded: the new snip is last
        } else {
            QCOMPARE(finished->count(), 1);
            QCOMPARE(finished->at(0).at(0), QVariant(true));
        }
    }

    // --- the fields' input limits and counters ---

    void fieldsRefuseInputBeyondTheLimit_data()
    {
        // Each row sets a starting text and then an edit. The field keeps at most 20
        // user-perceived characters and cuts a paste only at a character boundary.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("after");

        const QString family =
            QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, 8 units
        const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");     // with skin tone
        const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
        const QString a19 = repeated(QStringLiteral("a"), 19);
        const QString a20 = repeated(QStringLiteral("a"), 20);
        QTest::newRow("typing within the limit") << a19 << a20 << a20;
        QTest::newRow("typing into a full field") << a20 << a20 + QStringLiteral("b") << a20;
        QTest::newRow("paste cut to the limit")
            << QStringLiteral("ab") << QStringLiteral("ab") + repeated(QStringLiteral("c"), 30)
            << QStringLiteral("ab") + repeated(QStringLiteral("c"), 18);
        // 20 family emoji are 160 code units but only 20 characters, so all of them are kept.
        QTest::newRow("combined emoji count once")
            << QString() << repeated(family, 20) << repeated(family, 20);
        QTest::newRow("21st emoji refused")
            << repeated(family, 20) << repeated(family, 20) + thumb << repeated(family, 20);
        // x plus nine pairs makes 19 characters and the tenth flag makes 20. The thumb after it
        // would be the 21st, so the cut falls there.
        QTest::newRow("cut keeps whole emoji")
            << QStringLiteral("x") << QStringLiteral("x") + repeated(flag + thumb, 12)
            << QStringLiteral("x") + repeated(flag + thumb, 9) + flag;
        QTest::newRow("deleting from a full field") << a20 << a19 << a19;
    }

    void fieldsRefuseInputBeyondTheLimit()
    {
        QFETCH(QString, before);
        QFETCH(QString, edit);
        QFETCH(QString, after);
        SnipForm form;
        form.setDescription(before);
        QCOMPARE(form.description(), before);
        QSignalSpy changes(&form, &SnipForm::descriptionChanged);
        form.setDescription(edit);
        QCOMPARE(form.description(), after);
        // The counter counts code units of the text as it stands, not characters.
        QCOMPARE(form.descriptionCounter(), QString::number(after.size()) + QStringLiteral("/20"));
        // A refused or cut edit still tells the field, so it shows the kept text again.
        QCOMPARE(changes.count(), edit == before ? 0 : 1);
    }

    // The command limit is 500 characters, so 501 flags are cut to 500. The counter then shows
    // 2000, because each flag is 4 code units.
    void commandFieldTakes500Characters()
    {
        SnipForm form;
        const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
        form.setCommand(repeated(flag, 501));
        QCOMPARE(form.command(), repeated(flag, 500));
        QCOMPARE(form.commandCounter(), QStringLiteral("2000/500"));
        form.setCommand(QStringLiteral("  free -h\n"));
        QCOMPARE(form.commandCounter(), QStringLiteral("10/500")); // untrimmed
    }

    // --- the copied mark ---

    void copiedMarkEndsWithTheFirstCopysTimer_data()
    {
        QTest::addColumn<bool>("drawer");
        QTest::newRow("screen") << false;
        QTest::newRow("drawer") << true;
    }

    // Copying B while A's mark still shows leaves two single-shot timers of 2000 ms. Whichever
    // fires first clears the mark, even when the mark belongs to the later copy.
    void copiedMarkEndsWithTheFirstCopysTimer()
    {
        QFETCH(bool, drawer);
        SnipsPage page;
        SnipsDrawer drawerController;
        if (drawer)
            openDrawer(drawerController);
        CopiedMark* mark = drawer ? drawerController.copied() : page.copied();
        auto copy = [&](const QString& command) {
            if (drawer)
                drawerController._copyToClipboard(command);
            else
                page._copyToClipboard(command);
        };

        QVERIFY(!mark->command().isValid());
        copy(QStringLiteral("free -h"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("free -h"));
        QCOMPARE(mark->command(), QVariant(QStringLiteral("free -h")));
        copy(QStringLiteral("htop")); // B, while A's two seconds still run
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("htop"));
        QCOMPARE(mark->command(), QVariant(QStringLiteral("htop")));
        QVERIFY(mark->isMarked(QStringLiteral("htop")));
        QVERIFY(!mark->isMarked(QStringLiteral("free -h")));

        const QList<QTimer*> timers = mark->pendingTimers();
        QCOMPARE(timers.size(), 2);
        for (QTimer* timer : timers) {
            QVERIFY(timer->isActive());
            QVERIFY(timer->isSingleShot());
            QCOMPARE(timer->interval(), 2000);
        }
        QCOMPARE(Notices::instance().last().text, QString()); // copying shows no message

        // A's timer ends first and clears B's mark, although B's own two seconds are not over.
        QSignalSpy changes(mark, &CopiedMark::commandChanged);
        // start(0) restarts A's timer with no delay, so it fires on the next pass of the event
        // loop instead of after two seconds.
        timers.at(0)->start(0);
        QTRY_COMPARE(changes.count(), 1);
        QVERIFY(!mark->command().isValid());
        QVERIFY(timers.at(1)->isActive());

        // B's timer then finds nothing to clear.
        timers.at(1)->start(0);
        // A timer that has fired is dropped from pendingTimers.
        QTRY_VERIFY(mark->pendingTimers().isEmpty());
        QCOMPARE(changes.count(), 1);
        QVERIFY(!mark->command().isValid());
    }

    // --- the drawer ---

    void drawerStartsAfreshOnEveryOpening()
    {
        // Closing the drawer resets the list, the form, the open state and the copied mark, and
        // deletes pending timers. Opening it again loads the vault afresh.
        SnipsDrawer drawer;
        openDrawer(drawer);
        drawer.toggleAddForm();
        drawer.form()->setDescription(QStringLiteral("Disk"));
        drawer.form()->setCommand(QStringLiteral("df -h"));
        drawer._copyToClipboard(QStringLiteral("htop"));

        // The X button closes the form and empties it.
        drawer.toggleAddForm();
        QVERIFY(!drawer.addFormOpen());
        QCOMPARE(drawer.form()->description(), QString());
        QCOMPARE(drawer.form()->command(), QString());
        drawer.toggleAddForm();
        drawer.form()->setDescription(QStringLiteral("Disk"));

        // Closing the drawer discards everything, the mark's timers too.
        QPointer<QTimer> timer = drawer.copied()->pendingTimers().value(0);
        drawer.closed();
        QVERIFY(!drawer.isOpen());
        QVERIFY(drawer.snips().isEmpty());
        QVERIFY(!drawer.addFormOpen());
        QCOMPARE(drawer.form()->description(), QString());
        QVERIFY(!drawer.copied()->command().isValid());
        QVERIFY(drawer.copied()->pendingTimers().isEmpty());
        QTRY_VERIFY(!timer);

        // A snip added elsewhere meanwhile shows on the next opening.
        addSnip("Disk", "df -h");
        drawer.opened();
        QTRY_VERIFY(!drawer.loading());
        QCOMPARE(field(drawer.snipRecords(), "description").constLast(), QStringLiteral("Disk"));
    }

    void drawerSaveAfterCloseShowsNoSuccess()
    {
        // Closing while the save is still running lets the snip reach the vault. The closed drawer
        // posts no notice and does not reload its list.
        SnipsDrawer drawer;
        openDrawer(drawer);
        drawer.toggleAddForm();
        drawer.form()->setDescription(QStringLiteral("Disk"));
        drawer.form()->setCommand(QStringLiteral("df -h"));
        auto save = drawer._saveSnip();
        drawer.closed(); // the save is under way
        awaitTask(std::move(save));
        QCOMPARE(field(vault().getSnips(), "description").constLast(), QStringLiteral("Disk"));
        QCOMPARE(Notices::instance().last().text, QString());
        QVERIFY(drawer.snips().isEmpty());
    }
};

// QTEST_MAIN provides a GUI application object, which the clipboard in the copy tests needs.
QTEST_MAIN(SnipsTest)
#include "tst_snips.moc"
