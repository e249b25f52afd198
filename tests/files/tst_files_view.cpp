// The files panel in the real app window over a real sshd: the header's "Files" opens it on the remote
// home folder, the path bar and a double-click move around, a download lands in the session's download
// folder, a file dropped from the desktop goes up into the folder shown, rename, delete and new folder
// go through the app's dialogs, the panel follows the shell's folder when asked, and a row dragged out
// carries the address of its downloaded copy. An upload cut by a lost connection leaves nothing behind
// once the tab connects again.

#include "app/AppHarness.h"
#include "files/FilesPanel.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/LocalFiles.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"
#include "terminal/TerminalScreenEnvironment.h"
#include "terminal/TerminalTab.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

// Drops the local files onto the item the way a desktop file manager's drag ends.
void dropFiles(QQuickWindow* window, QQuickItem* target, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(point.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// A host record for the running sshd, with a key of its own in the vault that the sshd lets in.
Json hostFor(TestSupport::SshdFixture& sshd)
{
    const auto key = sshd.generateKey(QStringLiteral("files-ed25519"), QStringLiteral("ed25519"));
    sshd.authorize(key.publicKey);
    Json record = Json::object();
    record["title"] = "files key";
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    record["createdAt"] = 1;
    const QString keyId = awaitTask(VaultService::instance().addSshKey(std::move(record)));
    return {{"id", "9"},
            {"name", "files"},
            {"hostname", "127.0.0.1"},
            {"port", sshd.port()},
            {"username", sshd.userName().toStdString()},
            {"authMethod", "ssh_key"},
            {"sshKeyId", keyId.toStdString()}};
}

// The terminal screen connected to the sshd as `host`, with the files panel opened by the header's
// "Files" button. Null (after a failed check) when something on the way is missing.
FilesPanel* openPanel(AppHarness& app, const Json& host)
{
    (void)QTest::qWaitFor([] { return navigatorKey().currentRoute() != QStringLiteral("/"); }, 5000);
    app.waitSettled();
    navigatorKey().clearAndShow(QStringLiteral("/unlock"));
    if (!app.waitSettled())
        return nullptr;
    if (!VaultService::instance().isUnlocked())
        awaitTask(VaultService::instance().unlockVault(QStringLiteral("master password")));
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), JsonUtil::toVariant(host).toMap()}});
    if (!app.waitSettled() || !QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000))
        return nullptr;
    Dialogs::instance().answer(true);

    QQuickItem* filesButton = app.item(QStringLiteral("filesButton"));
    if (!filesButton || !QTest::qWaitFor([&] { return filesButton->isEnabled(); }, 30000))
        return nullptr;
    app.click(filesButton);
    QQuickItem* panelItem = app.waitStill(QStringLiteral("filesPanel"));
    return panelItem ? qobject_cast<FilesPanel*>(panelItem->property("controller").value<QObject*>())
                     : nullptr;
}

// Goes to `folder` through the path bar and waits for the listing.
void goTo(AppHarness& app, FilesPanel* panel, const QString& folder)
{
    QQuickItem* pathField = app.waitStill(QStringLiteral("filesPathField"));
    QVERIFY(pathField);
    app.click(pathField);
    QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
    app.type(folder);
    app.key(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(panel->path(), folder, 20000);
}

// Answers the open question in the real dialog: `text` into its field (when given), then its button.
void answerDialog(AppHarness& app, const QString& text = QString())
{
    QTRY_VERIFY_WITH_TIMEOUT(Dialogs::instance().confirmOpen(), 5000);
    if (!text.isNull()) {
        QQuickItem* input = app.waitStill(QStringLiteral("confirmInput"));
        QVERIFY(input);
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
        app.type(text);
    }
    app.click(QStringLiteral("confirmButton"));
    QTRY_VERIFY(!Dialogs::instance().confirmOpen());
}

// Picks the entry's action from its right-click menu.
void entryAction(AppHarness& app, const QString& entry, const QString& action)
{
    QQuickItem* row = app.waitStill(QStringLiteral("filesEntry_") + entry);
    QVERIFY(row);
    QTest::mouseClick(app.window(), Qt::RightButton, {}, AppHarness::centerOf(row));
    app.click(action);
}

// A fresh sshd and a temporary folder whose "remote" part the test fills as the server's side; open()
// then shows the real window connected to the sshd, with the files panel open.
struct PanelSession
{
    TestSupport::SshdFixture sshd;
    QTemporaryDir work;
    QString remote = QFileInfo(work.path()).canonicalFilePath() + QStringLiteral("/remote");
    std::unique_ptr<AppHarness> app;
    FilesPanel* panel = nullptr;

    // Why the sshd cannot serve the test; empty when it runs.
    QString startProblem()
    {
        if (const QString error = sshd.start(); !error.isEmpty())
            return error;
        return TestSupport::SshdFixture::ptyProblem();
    }
    // False when the window, the session or the panel did not come.
    bool open()
    {
        const Json host = hostFor(sshd);
        app = std::make_unique<AppHarness>(QSize(1200, 760));
        if (!app->ok())
            return false;
        panel = openPanel(*app, host);
        return panel != nullptr;
    }
};

} // namespace

class FilesViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void browsesDownloadsAndUploadsInTheWindow();
    void renamesDeletesAndMakesFoldersInTheWindow();
    void followsTheShellsFolderWhenSwitchedOn();
    void rowDraggedOutCarriesItsDownloadedCopy();
    void uploadCutByALostSessionLeavesNothingBehind();

private:
    std::unique_ptr<TestSupport::TerminalScreenEnvironment> m_environment;
};

void FilesViewTest::initTestCase()
{
    m_environment = std::make_unique<TestSupport::TerminalScreenEnvironment>();
}

void FilesViewTest::cleanupTestCase()
{
    QVERIFY(m_environment->finish());
}

void FilesViewTest::browsesDownloadsAndUploadsInTheWindow()
{
    PanelSession session;
    if (const QString problem = session.startProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const QTemporaryDir& work = session.work;
    const QString& remote = session.remote;
    const QString downloads = work.filePath(QStringLiteral("downloads"));
    writeFile(remote + QStringLiteral("/hello.txt"), "hello from the server");
    writeFile(remote + QStringLiteral("/sub/inner.txt"), "inner");
    writeFile(work.filePath(QStringLiteral("desktop/dropped file.txt")), "dropped from the desktop");

    QVERIFY(session.open());
    AppHarness& app = *session.app;
    FilesPanel* panel = session.panel;
    // Opens on the remote user's home folder.
    panel->setDownloadFolder(QUrl::fromLocalFile(downloads));
    QQuickItem* pathField = app.waitStill(QStringLiteral("filesPathField"));
    QVERIFY(pathField);
    const QString home =
        QFileInfo(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_dir)).canonicalFilePath();
    QTRY_COMPARE_WITH_TIMEOUT(pathField->property("text").toString(), home, 20000);

    // The path bar goes where Enter says.
    goTo(app, panel, remote);
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_hello.txt")), 10000);
    QVERIFY(app.item(QStringLiteral("filesEntry_sub")));

    // A double-click enters a folder; Up comes back.
    QQuickItem* sub = app.waitStill(QStringLiteral("filesEntry_sub"));
    QTest::mouseDClick(app.window(), Qt::LeftButton, Qt::NoModifier, AppHarness::centerOf(sub));
    QTRY_COMPARE_WITH_TIMEOUT(pathField->property("text").toString(), remote + QStringLiteral("/sub"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_inner.txt")), 10000);
    app.click(QStringLiteral("filesUpButton"));
    QTRY_COMPARE_WITH_TIMEOUT(pathField->property("text").toString(), remote, 10000);

    // Download: pick the file, press Download.
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_hello.txt")), 10000);
    app.click(QStringLiteral("filesEntry_hello.txt"));
    app.click(QStringLiteral("filesDownloadButton"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(downloads + QStringLiteral("/hello.txt")),
                              QByteArray("hello from the server"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(app.itemIn(QStringLiteral("transfer_0"), QStringLiteral("transferStatus"))
                                  ->property("text")
                                  .toString(),
                              QStringLiteral("Done · 21 B of 21 B"), 10000);

    // Upload: a file dropped onto the list.
    QQuickItem* dropArea = app.waitStill(QStringLiteral("filesDropArea"));
    dropFiles(app.window(), dropArea,
              {QUrl::fromLocalFile(work.filePath(QStringLiteral("desktop/dropped file.txt")))});
    QTRY_COMPARE_WITH_TIMEOUT(readFile(remote + QStringLiteral("/dropped file.txt")),
                              QByteArray("dropped from the desktop"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_dropped file.txt")), 10000);
    QVERIFY(app.waitStill(QStringLiteral("transfer_1")));
    app.shoot(QStringLiteral("files-panel"));

    // The same file again: the panel asks, and "Keep both" puts it beside the first one.
    dropFiles(app.window(), dropArea,
              {QUrl::fromLocalFile(work.filePath(QStringLiteral("desktop/dropped file.txt")))});
    QVERIFY(app.waitStill(QStringLiteral("conflictKeepBoth"), 20000));
    app.shoot(QStringLiteral("files-panel-conflict"));
    app.click(QStringLiteral("conflictKeepBoth"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(remote + QStringLiteral("/dropped file (1).txt")),
                              QByteArray("dropped from the desktop"), 20000);
    QTRY_VERIFY(!app.item(QStringLiteral("conflictKeepBoth")));
}

void FilesViewTest::renamesDeletesAndMakesFoldersInTheWindow()
{
    PanelSession session;
    if (const QString problem = session.startProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const QString& remote = session.remote;
    writeFile(remote + QStringLiteral("/old name.txt"), "renamed");
    writeFile(remote + QStringLiteral("/keep.txt"), "kept");
    writeFile(remote + QStringLiteral("/tree/a.txt"), "a");
    writeFile(remote + QStringLiteral("/tree/deeper/b.txt"), "b");

    QVERIFY(session.open());
    AppHarness& app = *session.app;
    FilesPanel* panel = session.panel;
    goTo(app, panel, remote);
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_tree")), 10000);

    // Rename: the field starts with the old name.
    entryAction(app, QStringLiteral("old name.txt"), QStringLiteral("filesMenuRename"));
    QTRY_COMPARE(Dialogs::instance().inputText(), QStringLiteral("old name.txt"));
    answerDialog(app, QStringLiteral("new-name.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_new-name.txt")), 10000);
    QVERIFY(!app.item(QStringLiteral("filesEntry_old name.txt")));
    QCOMPARE(readFile(remote + QStringLiteral("/new-name.txt")), QByteArray("renamed"));

    // Delete asks first: Cancel keeps the file.
    entryAction(app, QStringLiteral("keep.txt"), QStringLiteral("filesMenuDelete"));
    QTRY_VERIFY(Dialogs::instance().confirmOpen());
    QCOMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Delete file?"));
    app.click(QStringLiteral("cancelButton"));
    QTRY_VERIFY(!Dialogs::instance().confirmOpen());
    QVERIFY(QFileInfo::exists(remote + QStringLiteral("/keep.txt")));

    // A folder goes with everything in it.
    entryAction(app, QStringLiteral("tree"), QStringLiteral("filesMenuDelete"));
    QTRY_COMPARE(Dialogs::instance().confirmTitle(), QStringLiteral("Delete folder?"));
    answerDialog(app);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(remote + QStringLiteral("/tree")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("filesEntry_tree")), 10000);
    QVERIFY(app.item(QStringLiteral("filesEntry_keep.txt")));

    // New folder, then a second one under a name that is taken: the server's reason is shown.
    app.click(QStringLiteral("filesNewFolderButton"));
    answerDialog(app, QStringLiteral("made here"));
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_made here")), 10000);
    QVERIFY(QFileInfo(remote + QStringLiteral("/made here")).isDir());
    app.click(QStringLiteral("filesNewFolderButton"));
    answerDialog(app, QStringLiteral("made here"));
    QTRY_COMPARE_WITH_TIMEOUT(Notices::instance().last().text, QStringLiteral("File exists"), 10000);
    app.shoot(QStringLiteral("files-panel-changes"));
}

void FilesViewTest::followsTheShellsFolderWhenSwitchedOn()
{
    PanelSession session;
    if (const QString problem = session.startProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const QString& remote = session.remote;
    QVERIFY(QDir().mkpath(remote + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(remote + QStringLiteral("/other")));

    QVERIFY(session.open());
    AppHarness& app = *session.app;
    FilesPanel* panel = session.panel;
    auto* tab = qobject_cast<TerminalTab*>(panel->parent());
    QVERIFY(tab);
    const QString home =
        QFileInfo(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_dir)).canonicalFilePath();
    QTRY_COMPARE_WITH_TIMEOUT(panel->path(), home, 20000);
    // The shell reports its folder the way shells set up for it do, after each command.
    const auto report = [&](const QString& hostPart, const QString& folder) {
        tab->sendText(QStringLiteral("cd '%1' && printf '\\033]7;file://%s%s\\007' %2 \"$PWD\"\n")
                          .arg(folder, hostPart)
                          .toUtf8());
    };

    // Off by default: the panel stays where it is.
    QVERIFY(!panel->followTerminal());
    report(QStringLiteral("\"$(uname -n)\""), remote + QStringLiteral("/other"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->shellFolder(), remote + QStringLiteral("/other"), 20000);
    QCOMPARE(panel->path(), home);

    // Switched on, it goes to the folder the shell is in now, then follows it.
    app.click(QStringLiteral("filesFollowSwitch"));
    QVERIFY(panel->followTerminal());
    QTRY_COMPARE_WITH_TIMEOUT(panel->path(), remote + QStringLiteral("/other"), 20000);
    report(QStringLiteral("\"$(uname -n)\""), remote + QStringLiteral("/sub"));
    QTRY_COMPARE_WITH_TIMEOUT(panel->path(), remote + QStringLiteral("/sub"), 20000);

    // A report naming another machine (a shell there, reached from this one) is not followed.
    report(QStringLiteral("elsewhere.invalid"), remote + QStringLiteral("/other"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->shellFolderHost(), QStringLiteral("elsewhere.invalid"), 20000);
    QVERIFY(!panel->loading());
    QCOMPARE(panel->path(), remote + QStringLiteral("/sub"));
    // "localhost" is the remote itself.
    report(QStringLiteral("localhost"), remote);
    QTRY_COMPARE_WITH_TIMEOUT(panel->path(), remote, 20000);
    app.shoot(QStringLiteral("files-panel-follow"));
}

void FilesViewTest::rowDraggedOutCarriesItsDownloadedCopy()
{
    PanelSession session;
    if (const QString problem = session.startProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const QString& remote = session.remote;
    const QByteArray big(8 * 1024 * 1024, 'b');
    writeFile(remote + QStringLiteral("/big file.bin"), big);
    writeFile(remote + QStringLiteral("/tree/inner.txt"), "inner");

    QVERIFY(session.open());
    AppHarness& app = *session.app;
    FilesPanel* panel = session.panel;
    goTo(app, panel, remote);
    QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("filesEntry_tree")), 10000);
    const auto rowOf = [&](const QString& name) {
        for (int row = 0; row < panel->entries()->rowCount(); ++row) {
            if (panel->entries()->entryAt(row).name == name)
                return row;
        }
        return -1;
    };

    // The drag's address is asked for at once (a drop right away): the answer waits for the copy.
    for (const auto& [name, check] :
         QList<std::pair<QString, QString>>{{QStringLiteral("big file.bin"), QStringLiteral("big file.bin")},
                                            {QStringLiteral("tree"), QStringLiteral("tree/inner.txt")}}) {
        std::unique_ptr<QMimeData> data(panel->startDragOut(rowOf(name)));
        QVERIFY(data);
        QVERIFY(data->formats().contains(QStringLiteral("text/uri-list")));
        const QList<QUrl> urls =
            QUrl::fromStringList(QString::fromUtf8(data->data(QStringLiteral("text/uri-list")))
                                     .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        QCOMPARE(urls.size(), 1);
        const QString local = urls.first().toLocalFile();
        QVERIFY2(local.startsWith(FilesPanel::dragOutFolder() + QLatin1Char('/')), qPrintable(local));
        QCOMPARE(QFileInfo(local).fileName(), name);
        const QString checked = QFileInfo(local).path() + QLatin1Char('/') + check;
        QCOMPARE(readFile(checked), readFile(remote + QLatin1Char('/') + check));
    }
}

void FilesViewTest::uploadCutByALostSessionLeavesNothingBehind()
{
    PanelSession session;
    if (const QString problem = session.startProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const QTemporaryDir& work = session.work;
    const QString& remote = session.remote;
    const QString local = work.filePath(QStringLiteral("big.bin"));
    QVERIFY(QDir().mkpath(remote));
    writeFile(local, QByteArray(256 * 1024 * 1024, 'x'));
    const QString part = remote + QStringLiteral("/.big.bin.orvelle-part");

    QVERIFY(session.open());
    AppHarness& app = *session.app;
    FilesPanel* panel = session.panel;
    auto* tab = qobject_cast<TerminalTab*>(panel->parent());
    QVERIFY(tab);
    goTo(app, panel, remote);

    // The connection goes down in the middle: the server's side of it is killed.
    const QString pidFile = work.filePath(QStringLiteral("session.pid"));
    tab->sendText(QStringLiteral("echo $PPID > '%1'\n").arg(pidFile).toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(readFile(pidFile).trimmed().toInt() > 0, 20000);
    const pid_t serverSide = readFile(pidFile).trimmed().toInt();
    panel->upload({QUrl::fromLocalFile(local)});
    TransferQueue* transfers = panel->transfers();
    QTRY_VERIFY_WITH_TIMEOUT(
        transfers->rowCount() == 1 &&
            transfers->data(transfers->index(0), TransferQueue::ProgressRole).toDouble() > 0,
        30000);
    QCOMPARE(::kill(serverSide, SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!tab->connected(), 20000);
    QCOMPARE(transfers->stateAt(0), TransferQueue::State::Failed);
    const QString reason = QStringLiteral("The connection was lost");
    QCOMPARE(transfers->errorAt(0), reason);
    QTRY_COMPARE(app.itemIn(QStringLiteral("transfer_0"), QStringLiteral("transferStatus"))->property("text"),
                 QVariant(reason));
    QVERIFY(!QFileInfo::exists(remote + QStringLiteral("/big.bin")));
    QVERIFY2(QFileInfo::exists(part), "the server kept no temporary file: nothing to clean up");
    app.shoot(QStringLiteral("files-panel-session-lost"));

    // The next connection removes what the cut upload left, though it is fresh.
    tab->reconnect();
    QTRY_VERIFY_WITH_TIMEOUT(tab->connected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(part), 20000);
    QVERIFY(!QFileInfo::exists(remote + QStringLiteral("/big.bin")));
}

QTEST_MAIN(FilesViewTest)
#include "tst_files_view.moc"
