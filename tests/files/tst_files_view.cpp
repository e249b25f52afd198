// The files panel in the real app window over a real sshd: the header's "Files" opens it on the remote
// home folder, the path bar and a double-click move around, a download lands in the session's download
// folder, and a file dropped from the desktop goes up into the folder shown.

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

} // namespace

class FilesViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void browsesDownloadsAndUploadsInTheWindow();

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
    TestSupport::SshdFixture sshd;
    const auto key = sshd.generateKey(QStringLiteral("files-ed25519"), QStringLiteral("ed25519"));
    sshd.authorize(key.publicKey);
    if (const QString error = sshd.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    if (const QString problem = TestSupport::SshdFixture::ptyProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));

    QTemporaryDir work;
    const QString remote = QFileInfo(work.path()).canonicalFilePath() + QStringLiteral("/remote");
    const QString downloads = work.filePath(QStringLiteral("downloads"));
    writeFile(remote + QStringLiteral("/hello.txt"), "hello from the server");
    writeFile(remote + QStringLiteral("/sub/inner.txt"), "inner");
    writeFile(work.filePath(QStringLiteral("desktop/dropped file.txt")), "dropped from the desktop");

    Json record = Json::object();
    record["title"] = "files key";
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    record["createdAt"] = 1;
    const QString keyId = awaitTask(VaultService::instance().addSshKey(std::move(record)));
    const Json host = {{"id", "9"},
                       {"name", "files"},
                       {"hostname", "127.0.0.1"},
                       {"port", sshd.port()},
                       {"username", sshd.userName().toStdString()},
                       {"authMethod", "ssh_key"},
                       {"sshKeyId", keyId.toStdString()}};

    AppHarness app(QSize(1200, 760));
    QVERIFY(app.ok());
    (void)QTest::qWaitFor([] { return navigatorKey().currentRoute() != QStringLiteral("/"); }, 5000);
    app.waitSettled();
    navigatorKey().clearAndShow(QStringLiteral("/unlock"));
    QVERIFY(app.waitSettled());
    if (!VaultService::instance().isUnlocked())
        awaitTask(VaultService::instance().unlockVault(QStringLiteral("master password")));
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), JsonUtil::toVariant(host).toMap()}});
    QVERIFY(app.waitSettled());
    QVERIFY(QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000));
    Dialogs::instance().answer(true);

    QQuickItem* filesButton = app.item(QStringLiteral("filesButton"));
    QVERIFY(filesButton);
    QTRY_VERIFY_WITH_TIMEOUT(filesButton->isEnabled(), 30000);

    // Opens on the remote user's home folder.
    app.click(filesButton);
    auto* panel = qobject_cast<FilesPanel*>(
        app.waitStill(QStringLiteral("filesPanel"))->property("controller").value<QObject*>());
    QVERIFY(panel);
    panel->setDownloadFolder(QUrl::fromLocalFile(downloads));
    QQuickItem* pathField = app.waitStill(QStringLiteral("filesPathField"));
    QVERIFY(pathField);
    const QString home =
        QFileInfo(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_dir)).canonicalFilePath();
    QTRY_COMPARE_WITH_TIMEOUT(pathField->property("text").toString(), home, 20000);

    // The path bar goes where Enter says.
    app.click(pathField);
    QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
    app.type(remote);
    app.key(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(pathField->property("text").toString(), remote, 20000);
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
}

QTEST_MAIN(FilesViewTest)
#include "tst_files_view.moc"
