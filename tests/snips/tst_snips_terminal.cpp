// The snip drawer inside the real terminal screen, against a real OpenSSH sshd: a tapped snip reaches
// the shell as its exact bytes, with nothing appended; without a session nothing is sent and the drawer
// still closes.

#include "app/AppHarness.h"
#include "services/VaultService.h"
#include "snips/SnipStore.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"
#include "terminal/model/TerminalModel.h"

#include <QFile>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {
const QString password = QStringLiteral("master password");
}

class SnipsTerminalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;

    static TerminalPage* controller(AppHarness& app)
    {
        QQuickItem* page = app.item(QStringLiteral("terminalPage"));
        return page ? qobject_cast<TerminalPage*>(page->property("controller").value<QObject*>()) : nullptr;
    }

    // Shows the terminal screen for `host` over a plain screen; true once its state is decided.
    static bool openTerminal(AppHarness& app, const Json& host, bool expectHostKey)
    {
        // The start-up gate decides on its own first.
        (void)QTest::qWaitFor([] { return navigatorKey().currentRoute() != QStringLiteral("/"); }, 5000);
        app.waitSettled();
        navigatorKey().clearAndShow(QStringLiteral("/unlock"));
        if (!app.waitSettled())
            return false;
        if (!VaultService::instance().isUnlocked())
            awaitTask(VaultService::instance().unlockVault(password));
        navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                                {{QStringLiteral("host"), JsonUtil::toVariant(host).toMap()}});
        if (!app.waitSettled() || !controller(app))
            return false;
        if (expectHostKey) {
            if (!QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000))
                return false;
            Dialogs::instance().answer(true);
        }
        return QTest::qWaitFor([&] { return controller(app) && !controller(app)->connecting(); }, 30000);
    }

    // Opens the drawer with the header button and taps the card `index`.
    static bool insertThroughDrawer(AppHarness& app, int index)
    {
        app.click(QStringLiteral("snipsButton"));
        const QString card = QStringLiteral("drawerSnipCard") + QString::number(index);
        if (!QTest::qWaitFor([&] { return app.item(card) != nullptr; }, 10000))
            return false;
        QQuickItem* page = app.item(QStringLiteral("terminalPage"));
        QObject* drawer = page ? page->findChild<QObject*>(QStringLiteral("snipsDrawer")) : nullptr;
        if (!drawer || !QTest::qWaitFor([&] { return drawer->property("opened").toBool(); }, 10000))
            return false;
        app.click(app.itemIn(card, QStringLiteral("drawerSnipCommand")));
        return QTest::qWaitFor([&] { return !drawer->property("visible").toBool(); }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestSupport::prepareViewTests();
        TerminalPage::setFrameIntervalForTesting(1ms);
    }

    void cleanupTestCase() { TerminalPage::setFrameIntervalForTesting(TerminalPage::defaultFrameInterval); }

    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        awaitTask(VaultService::instance().createVault(password));
        awaitTask(SnipStore::addDefaultSnips());
        Json twoLines = {{"description", "Two lines"}, {"command", "echo one\necho two"}, {"createdAt", 1}};
        awaitTask(VaultService::instance().addSnip(std::move(twoLines)));
    }

    void cleanup()
    {
        QVERIFY(SshSession::waitForAllWorkers(30s));
        VaultService::instance().lockVault();
        m_docs.reset();
    }

    void tappedSnipsReachTheShellAsTheyAre()
    {
        TestSupport::SshdFixture sshd;
        const auto key = sshd.generateKey(QStringLiteral("snips-ed25519"), QStringLiteral("ed25519"));
        sshd.authorize(key.publicKey);
        const QString error = sshd.start();
        if (!error.isEmpty())
            QSKIP(qPrintable(error));
        if (!TestSupport::SshdFixture::ptyProblem().isEmpty())
            QSKIP(qPrintable(TestSupport::SshdFixture::ptyProblem()));
        Json keyRecord = {
            {"title", "snips key"}, {"privateKey", key.privateKey.trimmed().toStdString()}, {"createdAt", 1}};
        const QString keyId = awaitTask(VaultService::instance().addSshKey(std::move(keyRecord)));
        Json host = {{"id", "1"},
                     {"name", "sshd"},
                     {"hostname", "127.0.0.1"},
                     {"port", sshd.port()},
                     {"username", sshd.userName().toStdString()},
                     {"authMethod", "ssh_key"},
                     {"sshKeyId", keyId.toStdString()}};

        AppHarness app;
        QVERIFY(app.ok());
        QVERIFY(openTerminal(app, host, true));
        TerminalPage* page = controller(app);
        QVERIFY(page->connected());

        // The shell copies exactly the next bytes of its raw terminal input into a file.
        const QByteArray node = "ps aux | grep node";
        const QByteArray twoLines = "echo one\necho two";
        const QString received = sshd.directory() + QStringLiteral("/received");
        const QString recorder =
            QStringLiteral("stty raw -echo; echo RE\"\"ADY; head -c %1 > '%2'; stty sane; echo DO\"\"NE")
                .arg(node.size() + twoLines.size())
                .arg(received);
        page->model()->sendText(recorder.toStdString());
        page->model()->sendKey(TerminalModel::Key::Enter);
        // The typed line shows RE""ADY; the shell's output READY means the terminal is raw now.
        QTRY_VERIFY_WITH_TIMEOUT(page->allText().contains(QLatin1String("READY")), 20000);

        QVERIFY(insertThroughDrawer(app, 1)); // "Find Node Process"
        QVERIFY(insertThroughDrawer(app, 3)); // the two-line snip, with its line feed
        QTRY_VERIFY_WITH_TIMEOUT(page->allText().contains(QLatin1String("DONE")), 20000);
        QFile file(received);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), node + twoLines);
        app.shoot(QStringLiteral("snips-terminal-inserted"));

        // Once the shell has ended there is no session: the drawer sends nothing and still closes.
        page->model()->sendText("exit");
        page->model()->sendKey(TerminalModel::Key::Enter);
        QTRY_VERIFY_WITH_TIMEOUT(!page->connected(), 20000);
        QVERIFY(insertThroughDrawer(app, 0));
        QVERIFY(!page->connected());
        QVERIFY(!page->allText().contains(QLatin1String("free -h")));
    }
};

QTEST_MAIN(SnipsTerminalTest)
#include "tst_snips_terminal.moc"
