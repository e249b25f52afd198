// The import sheet through the real app window, rendered offscreen and driven with real mouse events:
// the Hosts screen's add menu opens it on the home directory's ~/.ssh/config, it lists the entries with
// their tick boxes and the skipped ones, and importing the ticked ones fills the host list.

#include "SshHome.h"
#include "app/AppHarness.h"
#include "app/Notices.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using ImportTest::SshHome;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

// Each slot runs against its own temporary documents directory and temporary home directory, and
// HOME is pointed at that home for the duration.
class ImportViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
    std::unique_ptr<SshHome> m_home;
    QByteArray m_savedHome;

    static QString textOf(QQuickItem* item)
    {
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }
    // The shown items of that name.
    static QList<QQuickItem*> shownItems(AppHarness& app, const QString& name)
    {
        QList<QQuickItem*> items;
        for (QObject* object : TestSupport::allObjects(app.window())) {
            auto* item = qobject_cast<QQuickItem*>(object);
            if (item && item->objectName() == name && item->isVisible())
                items << item;
        }
        return items;
    }

private Q_SLOTS:
    void initTestCase() { TestSupport::prepareViewTests(); }
    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        m_home = std::make_unique<SshHome>();
        // The old HOME is saved, then HOME is pointed at the temporary home so the app reads
        // ~/.ssh/config from there.
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home->path().toLocal8Bit());
    }
    void cleanup()
    {
        // HOME is restored before the temporary home directory is deleted.
        qputenv("HOME", m_savedHome);
        m_home.reset();
        m_docs.reset();
    }

    void importFromTheAddMenu()
    {
        // This key has no passphrase, so the import asks no questions.
        m_home->generateKey(QStringLiteral("id_ed25519"), QStringLiteral("ed25519"));
        // web, db and scratch are plain entries. The *.internal pattern, the Match block and Host
        // * are the three expected among the skipped rows. Host * also gives every entry the key
        // file.
        m_home->write(QStringLiteral(".ssh/config"),
                      QStringLiteral("Host web\n  HostName web.example.com\n  User deploy\n"
                                     "  LocalForward 8080 localhost:80\n"
                                     "Host db\n  HostName db.example.com\n  Port 2200\n  User admin\n"
                                     "  ProxyJump web\n"
                                     "Host scratch\n  HostName 10.0.0.9\n  User root\n"
                                     "Host *.internal\n  User ops\n"
                                     "Match host web\n  ForwardAgent yes\n"
                                     "Host *\n  IdentityFile ~/.ssh/id_ed25519\n"));

        AppHarness app(QSize(1000, 1100));
        QVERIFY(app.waitForStartScreen(QStringLiteral("/setup")));
        awaitTask(VaultService::instance().createVault(QStringLiteral("Orvelle#2024")));
        navigatorKey().clearAndShow(QStringLiteral("/home"));
        QVERIFY(app.waitSettled());
        QTRY_VERIFY(app.item(QStringLiteral("hostsPage")));

        // The add button opens a menu that offers both adding a host by hand and importing.
        app.click(QStringLiteral("addHostButton"));
        QVERIFY(app.waitStill(QStringLiteral("importSshConfigMenuItem")));
        QVERIFY(app.item(QStringLiteral("addHostMenuItem")));
        app.shoot(QStringLiteral("hosts-add-menu"));
        app.click(QStringLiteral("importSshConfigMenuItem"));
        QVERIFY(app.waitStill(QStringLiteral("importSshConfigSheet")));
        QCOMPARE(textOf(app.itemIn(QStringLiteral("importSshConfigSheet"), QStringLiteral("sheetTitle"))),
                 QStringLiteral("Import from SSH config"));
        QCOMPARE(textOf(app.item(QStringLiteral("configPathText"))),
                 QStringLiteral("Hosts in ~/.ssh/config"));
        // All three plain entries start ticked.
        for (const char* entry : {"importEntry_web", "importEntry_db", "importEntry_scratch"})
            QVERIFY2(app.item(QLatin1String(entry))->property("checked").toBool(), entry);
        // The row text is the alias followed by user@hostname:port, with the port shown because it
        // is 2200. The detail line names the key file and the jump host.
        QCOMPARE(textOf(app.item(QStringLiteral("importEntry_db"))),
                 QStringLiteral("db  admin@db.example.com:2200"));
        QCOMPARE(app.item(QStringLiteral("importEntry_db"))->property("detail").toString(),
                 QStringLiteral("id_ed25519 · via web"));
        QCOMPARE(shownItems(app, QStringLiteral("skippedEntry")).size(), 3);
        QCOMPARE(textOf(app.item(QStringLiteral("importButton"))), QStringLiteral("Import 3 hosts"));
        app.shoot(QStringLiteral("import-ssh-config-sheet"));

        // Untick one entry with a real click; the button counts along.
        app.click(QStringLiteral("importEntry_scratch"));
        QTRY_COMPARE(textOf(app.item(QStringLiteral("importButton"))), QStringLiteral("Import 2 hosts"));
        QVERIFY(!app.item(QStringLiteral("importEntry_scratch"))->property("checked").toBool());

        // The notice counts two hosts and one shared key. It still reports skipped 3, so the
        // unticked scratch entry is not counted among the skipped.
        app.click(QStringLiteral("importButton"));
        QVERIFY(app.waitSheetGone(QStringLiteral("importSshConfigSheet")));
        QCOMPARE(Notices::instance().last().text, QStringLiteral("Imported 2 hosts and 1 key; skipped 3"));
        QTRY_VERIFY(app.item(QStringLiteral("hostList")));
        QStringList names;
        for (QQuickItem* item : shownItems(app, QStringLiteral("hostTileName")))
            names << textOf(item);
        // Names are sorted because the order of the tiles is not what this test checks.
        names.sort();
        QCOMPARE(names, (QStringList{"db", "web"}));
        app.shoot(QStringLiteral("hosts-after-import"));
    }
};

QTEST_MAIN(ImportViewTest)
#include "tst_import_view.moc"
