// The terminal screen in the real app window, offscreen: typing into the view, the server's output on
// screen, the clipboard shortcuts, the key row, the header, the shell's pty following the view's size,
// full-screen programs (less, vim, htop), the find bar, links and zoom over a real sshd.

#include "TerminalScreenEnvironment.h"
#include "app/AppHarness.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/ScriptedSshServer.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalFind.h"
#include "terminal/TerminalPage.h"
#include "terminal/TerminalSessions.h"
#include "terminal/TerminalSettings.h"
#include "terminal/TerminalView.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using TestSupport::AppHarness;
using TestSupport::awaitTask;

namespace {

// Receives what QDesktopServices::openUrl would hand to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

class TerminalViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void typingOutputAndClipboard();
    void keyRowOnlyWithABottomInset();
    void headerClosesTheScreen();
    void theRemoteFollowsTheViewSize();
    void fullScreenProgramsOverSsh();
    void findBarOverSsh();
    void linksOverSsh();
    void zoomReachesTheRemote();
    void drawingFillsTheCells();

private:
    // Opens the terminal screen on top of a quiet screen and trusts the host key when asked.
    bool openTerminal(AppHarness& app, const Json& host);
    Json scriptedHost(int port) const;
    // An app window with its terminal screen open on a scripted server (null when it did not open).
    struct ScriptedTerminal;
    std::unique_ptr<ScriptedTerminal> openScripted(const QByteArray& greeting = {});
    // Starts the sshd; what keeps it from serving a shell with a pty here, if anything.
    static QString startSshd(TestSupport::SshdFixture& sshd);
    // A key host for the started sshd, its key authorised there and stored in the vault.
    Json sshdHost(TestSupport::SshdFixture& sshd) const;
    bool waitForScreen(AppHarness& app, const QString& text, bool shown = true);
    TerminalPage* controller(AppHarness& app) const;
    TerminalView* view(AppHarness& app) const;
    bool waitForReceived(const TestSupport::ScriptedSshServer& server, const QByteArray& bytes);
    // Runs a command in the shell and waits for the line it prints last.
    bool run(AppHarness& app, const QString& command, const QString& last);
    // Whether the shell's `stty size` answers the view's rows and columns, which are also the grid's. The
    // last change of a burst reaches the remote an interval later, so the question is asked until it settles.
    bool remoteAgrees(AppHarness& app, const char* tag);
    // The point of the scene at the middle of a cell of the rows shown.
    QPoint cellPoint(AppHarness& app, int row, int column) const;
    // Where text is shown: the row and column of its first character (-1, -1 when it is not).
    std::pair<int, int> shownAt(AppHarness& app, const QString& text) const;

    std::unique_ptr<TestSupport::TerminalScreenEnvironment> m_environment;
};

void TerminalViewTest::initTestCase()
{
    m_environment = std::make_unique<TestSupport::TerminalScreenEnvironment>();
}

void TerminalViewTest::cleanupTestCase()
{
    QVERIFY(m_environment->finish());
}

void TerminalViewTest::init()
{
    if (Json* document = VaultService::instance().document())
        document->erase("knownHosts");
}

void TerminalViewTest::cleanup()
{
    // Each test has a window of its own, but the sessions outlive it: end them as the app does on quitting,
    // so the next test starts with none.
    TerminalSessions::instance().closeAll();
    QVERIFY(SshSession::waitForAllWorkers(30s));
}

Json TerminalViewTest::scriptedHost(int port) const
{
    Json host = Json::object();
    host["id"] = "2";
    host["name"] = "scripted";
    host["hostname"] = "127.0.0.1";
    host["port"] = port;
    host["username"] = "tester";
    host["authMethod"] = "password";
    host["password"] = "secret";
    return host;
}

bool TerminalViewTest::openTerminal(AppHarness& app, const Json& host)
{
    // Each step says why it failed, so that a failure far from here can be read.
    if (!app.ok()) {
        qWarning("openTerminal: no window");
        return false;
    }
    // The start-up gate decides on its own; once it has, a plain screen goes under the terminal.
    (void)QTest::qWaitFor([] { return navigatorKey().currentRoute() != QStringLiteral("/"); }, 5000);
    app.waitSettled();
    navigatorKey().clearAndShow(QStringLiteral("/unlock"));
    if (!app.waitSettled()) {
        qWarning("openTerminal: the unlock screen did not settle");
        return false;
    }
    if (!VaultService::instance().isUnlocked())
        awaitTask(VaultService::instance().unlockVault(QStringLiteral("master password")));
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), JsonUtil::toVariant(host).toMap()}});
    if (!app.waitSettled()) {
        qWarning("openTerminal: the terminal screen's transition did not end");
        return false;
    }
    if (!app.item(QStringLiteral("terminalPage"))) {
        qWarning("openTerminal: no terminal screen");
        return false;
    }
    TerminalPage* page = controller(app);
    if (!page || !QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000)) {
        qWarning("openTerminal: no host key question; the screen shows:\n%s",
                 page ? qPrintable(page->screenText()) : "");
        return false;
    }
    app.shoot(QStringLiteral("terminal-host-key-question"));
    Dialogs::instance().answer(true);
    if (!QTest::qWaitFor([page] { return page->connected(); }, 30000)) {
        qWarning("openTerminal: not connected; the screen shows:\n%s", qPrintable(page->screenText()));
        return false;
    }
    return true;
}

struct TerminalViewTest::ScriptedTerminal
{
    explicit ScriptedTerminal(const TestSupport::ScriptedSshServer::Script& script) : server(script) {}
    TestSupport::ScriptedSshServer server;
    AppHarness app;
};

// The server takes the password of scriptedHost(); without a greeting it sends its default one.
std::unique_ptr<TerminalViewTest::ScriptedTerminal> TerminalViewTest::openScripted(const QByteArray& greeting)
{
    TestSupport::ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("secret");
    if (!greeting.isEmpty())
        script.greeting = greeting;
    auto scripted = std::make_unique<ScriptedTerminal>(script);
    if (const QString problem = scripted->server.start(); !problem.isEmpty()) {
        qWarning("scripted server: %s", qPrintable(problem));
        return nullptr;
    }
    if (!openTerminal(scripted->app, scriptedHost(scripted->server.port())))
        return nullptr;
    return scripted;
}

TerminalPage* TerminalViewTest::controller(AppHarness& app) const
{
    QQuickItem* page = app.item(QStringLiteral("terminalPage"));
    return page ? qobject_cast<TerminalPage*>(page->property("controller").value<QObject*>()) : nullptr;
}

TerminalView* TerminalViewTest::view(AppHarness& app) const
{
    return qobject_cast<TerminalView*>(app.item(QStringLiteral("terminalView")));
}

bool TerminalViewTest::waitForReceived(const TestSupport::ScriptedSshServer& server, const QByteArray& bytes)
{
    const bool ok = QTest::qWaitFor([&] { return server.record().received.endsWith(bytes); }, 20000);
    if (!ok)
        qWarning("received: %s", server.record().received.toHex(' ').constData());
    return ok;
}

void TerminalViewTest::typingOutputAndClipboard()
{
    const auto scripted = openScripted("\x1b[?2004h\x1b[32mgreen\x1b[0m ready\r\n");
    QVERIFY(scripted);
    auto& [server, app] = *scripted;
    TerminalView* terminal = view(app);
    QVERIFY(terminal);
    QCOMPARE(app.item(QStringLiteral("statusText"))->property("text").toString(),
             QStringLiteral("Connected"));
    QTRY_VERIFY(terminal->visibleText().contains(QLatin1String("green ready")));
    QTRY_VERIFY(terminal->hasActiveFocus());
    // The view fills the space under the header, so it has more than 80 columns here.
    QVERIFY(terminal->columns() > 80);
    QCOMPARE(terminal->columns(), controller(app)->model()->read().columns());

    // A drag selects from cell to cell (before the echoes below move the cursor around).
    const qreal cw = terminal->cellWidth();
    const qreal ch = terminal->cellHeight();
    int greenRow = -1;
    const QStringList rows = terminal->visibleText().split(QLatin1Char('\n'));
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].startsWith(QLatin1String("green ready")))
            greenRow = i;
    }
    QVERIFY(greenRow >= 0);
    auto at = [&](int column) {
        return terminal->mapToScene(QPointF((column + 0.5) * cw, (greenRow + 0.5) * ch)).toPoint();
    };
    QTest::mousePress(app.window(), Qt::LeftButton, {}, at(0));
    QTest::mouseMove(app.window(), at(2));
    QTest::mouseMove(app.window(), at(4));
    QTest::mouseRelease(app.window(), Qt::LeftButton, {}, at(4));
    QCOMPARE(terminal->selectedText(), QStringLiteral("green"));
    terminal->clearSelection();

    // Typed keys reach the server through the key encoding; the server's echo appears in the view.
    app.type(QStringLiteral("echo hi"));
    QVERIFY(waitForReceived(server, "echo hi"));
    QTRY_VERIFY(terminal->visibleText().contains(QLatin1String("ready\necho hi")));
    app.key(Qt::Key_Return);
    QVERIFY(waitForReceived(server, "\r"));
    QTest::keyClick(app.window(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(waitForReceived(server, "\x03"));
    app.key(Qt::Key_Up);
    QVERIFY(waitForReceived(server, "\x1b[A"));
    app.key(Qt::Key_Backspace);
    QVERIFY(waitForReceived(server, "\x7f"));
    app.shoot(QStringLiteral("terminal-connected"));

    // Ctrl+A and Ctrl+V reach the server; Ctrl+Shift+A selects everything and Ctrl+Shift+C copies it
    // without sending anything.
    QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(app.window(), Qt::Key_V, Qt::ControlModifier);
    QVERIFY(waitForReceived(server, "\x01\x16"));
    QVERIFY(!terminal->hasSelection());
    const QByteArray before = server.record().received;
    QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(terminal->hasSelection());
    app.shoot(QStringLiteral("terminal-selected"));
    QTest::keyClick(app.window(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(copied.contains(QLatin1String("green ready\necho hi")), qPrintable(copied));
    QVERIFY(copied.contains(QLatin1String("Welcome to scripted")));

    // Ctrl+Shift+V and Shift+Insert paste as input, bracketed because the server asked for it, and clear the
    // selection.
    QGuiApplication::clipboard()->setText(QStringLiteral("uname -a\nid"));
    QTest::keyClick(app.window(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(waitForReceived(server, "\x1b[200~uname -a\rid\x1b[201~"));
    QCOMPARE(server.record().received, before + "\x1b[200~uname -a\rid\x1b[201~");
    QVERIFY(!terminal->hasSelection());
    QTest::keyClick(app.window(), Qt::Key_Insert, Qt::ShiftModifier);
    QVERIFY(waitForReceived(server, "\x1b[201~\x1b[200~uname -a\rid\x1b[201~"));

    // A right click opens the menu; its entries act on the view.
    QTest::mouseClick(app.window(), Qt::RightButton, {}, at(2));
    QObject* menu =
        app.item(QStringLiteral("terminalPage"))->findChild<QObject*>(QStringLiteral("terminalContextMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QStringList entries;
    for (const char* name : {"menuCopy", "menuPaste", "menuSelectAll", "menuFind", "menuClearScrollback"}) {
        QQuickItem* entry = app.item(QLatin1String(name));
        QVERIFY2(entry, name);
        entries.append(entry->property("text").toString());
    }
    QCOMPARE(entries, QStringList({"Copy", "Paste", "Select All", "Find…", "Clear Scrollback"}));
    app.shoot(QStringLiteral("terminal-context-menu"));
    QSignalSpy find(terminal, &TerminalView::findRequested);
    app.click(QStringLiteral("menuFind"));
    QCOMPARE(find.size(), 1);
    QTRY_VERIFY(!menu->property("visible").toBool());
    QTest::mouseClick(app.window(), Qt::RightButton, {}, at(2));
    QTRY_VERIFY(menu->property("opened").toBool());
    app.click(QStringLiteral("menuSelectAll"));
    QVERIFY(terminal->hasSelection());
    QTRY_VERIFY(terminal->hasActiveFocus());
}

void TerminalViewTest::keyRowOnlyWithABottomInset()
{
    const auto scripted = openScripted();
    QVERIFY(scripted);
    auto& [server, app] = *scripted;
    TerminalPage* page = controller(app);

    // A desktop window has no bottom inset: no key row.
    QVERIFY(!app.item(QStringLiteral("virtualKeyboard")));
    const qreal fullHeight = view(app)->height();

    // Something takes 200 pixels at the bottom: the row appears above it and the view shrinks.
    app.item(QStringLiteral("terminalPage"))->setProperty("bottomInset", 200);
    QTRY_VERIFY(app.item(QStringLiteral("virtualKeyboard")));
    QVERIFY(view(app)->height() < fullHeight - 200);

    app.click(QStringLiteral("virtualKey_Ctrl"));
    QVERIFY(page->ctrlActive());
    app.shoot(QStringLiteral("terminal-key-row-ctrl"));
    app.click(QStringLiteral("virtualKey_Up"));
    QVERIFY(waitForReceived(server, "\x1b[1;5A"));
    QVERIFY(view(app)->hasActiveFocus());
    app.click(QStringLiteral("virtualKey_Esc"));
    QVERIFY(waitForReceived(server, "\x1b[1;5A\x1b"));
    app.click(QStringLiteral("virtualKey_Ctrl"));
    QVERIFY(!page->ctrlActive());
    app.click(QStringLiteral("virtualKey_Alt"));
    app.click(QStringLiteral("virtualKey_F5"));
    QVERIFY(waitForReceived(server, "\x1b\x1b[15~"));

    // The Alt latch applies to typed text too, and outlives the row.
    app.click(QStringLiteral("virtualKey_Hide"));
    QVERIFY(!view(app)->hasActiveFocus());
    app.item(QStringLiteral("terminalPage"))->setProperty("bottomInset", 0);
    QTRY_VERIFY(!app.item(QStringLiteral("virtualKeyboard")));
    QVERIFY(page->altActive());
    view(app)->forceActiveFocus();
    app.type(QStringLiteral("x"));
    QVERIFY(waitForReceived(server, "\x1b[15~\x1b"
                                    "x"));
}

void TerminalViewTest::headerClosesTheScreen()
{
    const auto scripted = openScripted();
    QVERIFY(scripted);
    auto& [server, app] = *scripted;
    app.click(QStringLiteral("snipsButton"));
    // The header's snippet button opens the drawer (a popup of the page).
    QObject* drawer =
        app.item(QStringLiteral("terminalPage"))->findChild<QObject*>(QStringLiteral("snipsDrawer"));
    QVERIFY(drawer);
    QTRY_VERIFY(drawer->property("opened").toBool());
    app.shoot(QStringLiteral("terminal-snips-drawer"));
    QMetaObject::invokeMethod(drawer, "close");
    QTRY_VERIFY(!drawer->property("visible").toBool());
    app.click(QStringLiteral("closeButton"));
    QVERIFY(app.waitSettled());
    QCOMPARE(navigatorKey().routes(), QStringList({"/unlock"}));
    QVERIFY(!app.item(QStringLiteral("terminalPage")));
    QVERIFY(SshSession::waitForAllWorkers(20s));
}

QString TerminalViewTest::startSshd(TestSupport::SshdFixture& sshd)
{
    if (const QString error = sshd.start(); !error.isEmpty())
        return error;
    return TestSupport::SshdFixture::ptyProblem();
}

Json TerminalViewTest::sshdHost(TestSupport::SshdFixture& sshd) const
{
    const auto key = sshd.generateKey(QStringLiteral("view-ed25519"), QStringLiteral("ed25519"));
    sshd.authorize(key.publicKey);
    Json record = Json::object();
    record["title"] = "view key";
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    record["createdAt"] = 1;
    const QString keyId = awaitTask(VaultService::instance().addSshKey(std::move(record)));
    Json host = Json::object();
    host["id"] = "3";
    host["name"] = "sshd";
    host["hostname"] = "127.0.0.1";
    host["port"] = sshd.port();
    host["username"] = sshd.userName().toStdString();
    host["authMethod"] = "ssh_key";
    host["sshKeyId"] = keyId.toStdString();
    return host;
}

bool TerminalViewTest::waitForScreen(AppHarness& app, const QString& text, bool shown)
{
    return QTest::qWaitFor([&] { return view(app)->visibleText().contains(text) == shown; }, 20000);
}

bool TerminalViewTest::remoteAgrees(AppHarness& app, const char* tag)
{
    TerminalView* terminal = view(app);
    {
        const auto grid = controller(app)->model()->read();
        if (grid.columns() != terminal->columns() || grid.rows() != terminal->rows())
            return false;
    }
    const QString wanted = QStringLiteral("%1 %2").arg(terminal->rows()).arg(terminal->columns());
    QString answer;
    for (int attempt = 0; attempt < 10 && answer != wanted; ++attempt) {
        const QString label = QStringLiteral("%1%2").arg(QLatin1String(tag)).arg(attempt);
        app.type(QStringLiteral("echo \"%1=$(stty size)\"").arg(label));
        app.key(Qt::Key_Return);
        const QRegularExpression line(QStringLiteral("\n%1=(\\d+ \\d+)").arg(label));
        if (!QTest::qWaitFor([&] { return line.match(terminal->visibleText()).hasMatch(); }, 20000))
            break;
        answer = line.match(terminal->visibleText()).captured(1);
    }
    if (answer != wanted)
        qWarning("the remote answers \"%s\", not \"%s\"", qPrintable(answer), qPrintable(wanted));
    return answer == wanted;
}

bool TerminalViewTest::run(AppHarness& app, const QString& command, const QString& last)
{
    app.type(command);
    app.key(Qt::Key_Return);
    return waitForScreen(app, QLatin1Char('\n') + last);
}

QPoint TerminalViewTest::cellPoint(AppHarness& app, int row, int column) const
{
    TerminalView* terminal = view(app);
    return terminal
        ->mapToScene(QPointF((column + 0.5) * terminal->cellWidth(), (row + 0.5) * terminal->cellHeight()))
        .toPoint();
}

std::pair<int, int> TerminalViewTest::shownAt(AppHarness& app, const QString& text) const
{
    const QStringList rows = view(app)->visibleText().split(QLatin1Char('\n'));
    for (int row = 0; row < rows.size(); ++row) {
        if (const qsizetype column = rows[row].indexOf(text); column >= 0)
            return {row, int(column)};
    }
    return {-1, -1};
}

void TerminalViewTest::theRemoteFollowsTheViewSize()
{
    TestSupport::SshdFixture sshd;
    if (const QString problem = startSshd(sshd); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const Json host = sshdHost(sshd);

    AppHarness app(QSize(700, 500));
    QVERIFY(openTerminal(app, host));
    TerminalView* terminal = view(app);
    QVERIFY(terminal->rows() != 24 && terminal->columns() != 80);
    QVERIFY(remoteAgrees(app, "first"));

    const int columnsBefore = terminal->columns();
    app.window()->resize(1300, 900);
    QTRY_VERIFY(terminal->columns() > columnsBefore);
    QVERIFY(remoteAgrees(app, "grown"));

    // A burst of sizes ends with the last one on both sides.
    for (const QSize size : {QSize(900, 600), QSize(1200, 700), QSize(800, 650), QSize(1000, 820)}) {
        app.window()->resize(size);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(terminal->width(), 1000.0);
    QVERIFY(remoteAgrees(app, "burst"));
    app.shoot(QStringLiteral("terminal-sshd"));
}

void TerminalViewTest::fullScreenProgramsOverSsh()
{
    TestSupport::SshdFixture sshd;
    if (const QString problem = startSshd(sshd); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const Json host = sshdHost(sshd);
    QTemporaryDir work;
    const QString numbers = work.filePath(QStringLiteral("numbers"));
    const QString note = work.filePath(QStringLiteral("note"));

    AppHarness app;
    QVERIFY(openTerminal(app, host));
    auto run = [&](const QString& command) {
        app.type(command);
        app.key(Qt::Key_Return);
    };
    run(QStringLiteral("seq 1 500 > %1; echo before-less").arg(numbers));
    QVERIFY(waitForScreen(app, QStringLiteral("before-less")));

    // less: its own screen, G jumps to the end, q gives the shell's screen back as it was.
    run(QStringLiteral("less %1").arg(numbers));
    QVERIFY(waitForScreen(app, QStringLiteral("before-less"), false));
    app.type(QStringLiteral("G"));
    QVERIFY(waitForScreen(app, QStringLiteral("(END)")));
    QVERIFY(view(app)->visibleText().contains(QLatin1String("\n500")));
    QVERIFY(app.nextFrame()); // the view draws on its next frame
    app.shoot(QStringLiteral("terminal-less"));
    app.type(QStringLiteral("q"));
    QVERIFY(waitForScreen(app, QStringLiteral("before-less")));
    QVERIFY(!view(app)->visibleText().contains(QLatin1String("(END)")));

    // vim: insert mode, Escape, an ex command; the file it wrote holds the typed line.
    run(QStringLiteral("vim -u NONE -N %1").arg(note));
    QVERIFY(waitForScreen(app, QStringLiteral("before-less"), false));
    app.type(QStringLiteral("ihello from vim"));
    QVERIFY(waitForScreen(app, QStringLiteral("hello from vim")));
    app.key(Qt::Key_Escape);
    QVERIFY(waitForScreen(app, QStringLiteral("-- INSERT --"), false)); // back in normal mode
    QVERIFY(app.nextFrame());                                           // the view draws on its next frame
    app.shoot(QStringLiteral("terminal-vim"));
    run(QStringLiteral(":wq"));
    QVERIFY(waitForScreen(app, QStringLiteral("before-less")));
    run(QStringLiteral("echo \"note=$(cat %1)\"").arg(note));
    QVERIFY(waitForScreen(app, QStringLiteral("note=hello from vim")));

    // htop: draws its meters and task list in colour, F10 quits.
    run(QStringLiteral("htop"));
    QVERIFY(waitForScreen(app, QStringLiteral("Load average")));
    QVERIFY(app.nextFrame()); // the view draws on its next frame
    app.shoot(QStringLiteral("terminal-htop"));
    app.key(Qt::Key_F10);
    QVERIFY(waitForScreen(app, QStringLiteral("before-less")));
}

void TerminalViewTest::findBarOverSsh()
{
    TestSupport::SshdFixture sshd;
    if (const QString problem = startSshd(sshd); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const Json host = sshdHost(sshd);
    AppHarness app;
    QVERIFY(openTerminal(app, host));
    TerminalView* terminal = view(app);
    // Forty lines with NEEDLE, more than the screen holds, and one longer than a row with SPLIT-HERE across
    // the wrap. The commands spell the words with escapes, so the echoed commands do not match.
    QVERIFY(run(app, QStringLiteral("printf 'N\\x45EDLE %s\\n' $(seq 1 40); echo done-1"),
                QStringLiteral("done-1")));
    QVERIFY(run(app, QStringLiteral("printf 'L%0*dSPLIT\\x2dHERE\\n' $(($(tput cols)-5)) 0; echo done-2"),
                QStringLiteral("done-2")));
    QVERIFY(terminal->scrollOffset() == 0);

    QTest::keyClick(app.window(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QQuickItem* bar = app.item(QStringLiteral("findBar"));
    QVERIFY(bar);
    auto* finder = qobject_cast<TerminalFind*>(bar->property("finder").value<QObject*>());
    QVERIFY(finder);
    QQuickItem* field = app.item(QStringLiteral("findField"));
    QTRY_VERIFY(field->hasActiveFocus());
    const auto countText = [&] { return app.item(QStringLiteral("findCount"))->property("text").toString(); };

    // Typed text is found in any case; the newest match shown is the current one.
    app.type(QStringLiteral("needle"));
    QTRY_COMPARE(finder->count(), 40);
    QTRY_COMPARE(countText(), QStringLiteral("40 of 40"));
    QVERIFY(app.nextFrame());
    app.shoot(QStringLiteral("terminal-find"));
    // Enter goes on past the last to the first, scrolled into view; Shift+Enter back.
    app.key(Qt::Key_Return);
    QCOMPARE(countText(), QStringLiteral("1 of 40"));
    QVERIFY(terminal->scrollOffset() > 0);
    QVERIFY(terminal->visibleText().contains(QLatin1String("NEEDLE 1\n")));
    app.shoot(QStringLiteral("terminal-find-first"));
    QTest::keyClick(app.window(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(countText(), QStringLiteral("40 of 40"));
    app.key(Qt::Key_Return);
    app.key(Qt::Key_Return);
    QCOMPARE(countText(), QStringLiteral("2 of 40"));

    // The case toggle.
    app.click(QStringLiteral("findCase"));
    QTRY_COMPARE(countText(), QStringLiteral("No matches"));
    app.click(QStringLiteral("findCase"));
    QTRY_COMPARE(finder->count(), 40);

    // A match across the wrap of a long line.
    QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
    app.type(QStringLiteral("split-here"));
    QTRY_COMPARE(countText(), QStringLiteral("1 of 1"));

    // Output arriving while the bar is open is searched too.
    QTest::keyClick(app.window(), Qt::Key_A, Qt::ControlModifier);
    app.type(QStringLiteral("needle"));
    QTRY_COMPARE(finder->count(), 40);
    terminal->forceActiveFocus();
    QVERIFY(run(app, QStringLiteral("printf 'N\\x45EDLE more %s\\n' 1 2 3; echo done-3"),
                QStringLiteral("done-3")));
    QTRY_COMPARE(finder->count(), 43);
    QVERIFY(bar->isVisible());

    // Escape closes the bar, clears the highlights and gives the terminal its focus back.
    app.click(QStringLiteral("findNext"));
    field->forceActiveFocus();
    app.key(Qt::Key_Escape);
    QTRY_VERIFY(!bar->isVisible());
    QTRY_VERIFY(terminal->hasActiveFocus());
    QTRY_COMPARE(finder->count(), 0);

    // The context menu's Find… opens it again, with the text still there.
    QTest::mouseClick(app.window(), Qt::RightButton, {}, cellPoint(app, 1, 1));
    QObject* menu =
        app.item(QStringLiteral("terminalPage"))->findChild<QObject*>(QStringLiteral("terminalContextMenu"));
    QTRY_VERIFY(menu->property("opened").toBool());
    app.click(QStringLiteral("menuFind"));
    QTRY_VERIFY(bar->isVisible());
    QTRY_VERIFY(field->hasActiveFocus());
    QTRY_COMPARE(finder->count(), 43);
}

void TerminalViewTest::linksOverSsh()
{
    TestSupport::SshdFixture sshd;
    if (const QString problem = startSshd(sshd); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const Json host = sshdHost(sshd);
    UrlCatcher catcher;
    for (const char* scheme : {"http", "https", "javascript"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "open");
    const auto unsetHandlers = qScopeGuard([] {
        for (const char* scheme : {"http", "https", "javascript"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));

    AppHarness app;
    QVERIFY(openTerminal(app, host));
    TerminalView* terminal = view(app);
    // A URL in the text (the command spells its colon with an escape), an OSC 8 link, one with a scheme the
    // terminal does not open, and a clipboard write the terminal refuses.
    QVERIFY(run(app,
                QStringLiteral("printf 'see https\\x3a//example.test/a_(b). ok\\n'; "
                               "printf '\\e]8;;http://osc.test/x\\e\\\\OSC\\x4cINK\\e]8;;\\e\\\\\\n'; "
                               "printf '\\e]8;;javascript:alert(1)\\aBAD\\x4cINK\\e]8;;\\a\\n'; "
                               "printf '\\e]52;c;cHduZWQ=\\a'; echo done-links"),
                QStringLiteral("done-links")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

    const auto [urlRow, urlColumn] = shownAt(app, QStringLiteral("https://example.test"));
    const auto [oscRow, oscColumn] = shownAt(app, QStringLiteral("OSCLINK"));
    const auto [badRow, badColumn] = shownAt(app, QStringLiteral("BADLINK"));
    QVERIFY(urlRow >= 0 && oscRow >= 0 && badRow >= 0);

    // Hovering shows nothing until Ctrl is held; then the link is underlined under a pointing hand.
    // (The window hears of the pointer entering with the first move; the second one hovers.)
    QTest::mouseMove(app.window(), cellPoint(app, urlRow, urlColumn + 9));
    QTest::mouseMove(app.window(), cellPoint(app, urlRow, urlColumn + 10));
    QTRY_VERIFY(terminal->hoveredLink().isEmpty());
    // The press of Ctrl comes with the modifiers from before it, as X11 reports them; the window's next frame
    // repeats the hover with the application's modifiers, which do not have Ctrl either.
    QTest::keyPress(app.window(), Qt::Key_Control, Qt::NoModifier);
    QTRY_COMPARE(terminal->hoveredLink(), QStringLiteral("https://example.test/a_(b)"));
    QCOMPARE(terminal->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(app.nextFrame());
    QVERIFY(app.nextFrame());
    QCOMPARE(terminal->hoveredLink(), QStringLiteral("https://example.test/a_(b)"));
    app.shoot(QStringLiteral("terminal-link-hover"));
    QTest::keyRelease(app.window(), Qt::Key_Control, Qt::NoModifier);
    QTRY_VERIFY(terminal->hoveredLink().isEmpty());
    QCOMPARE(terminal->cursor().shape(), Qt::IBeamCursor);

    // A plain click opens nothing; Ctrl+click opens the URL, the OSC 8 link, and not the other scheme.
    QTest::mouseClick(app.window(), Qt::LeftButton, {}, cellPoint(app, urlRow, urlColumn + 2));
    QTest::mouseClick(app.window(), Qt::LeftButton, Qt::ControlModifier,
                      cellPoint(app, urlRow, urlColumn + 2));
    QTest::mouseClick(app.window(), Qt::LeftButton, Qt::ControlModifier,
                      cellPoint(app, oscRow, oscColumn + 3));
    QTest::mouseClick(app.window(), Qt::LeftButton, Qt::ControlModifier,
                      cellPoint(app, badRow, badColumn + 3));
    QTest::mouseClick(app.window(), Qt::LeftButton, Qt::ControlModifier, cellPoint(app, urlRow, 1));
    QCOMPARE(catcher.opened, QList<QUrl>({QUrl(QStringLiteral("https://example.test/a_(b)")),
                                          QUrl(QStringLiteral("http://osc.test/x"))}));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

void TerminalViewTest::zoomReachesTheRemote()
{
    TestSupport::SshdFixture sshd;
    if (const QString problem = startSshd(sshd); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    const Json host = sshdHost(sshd);
    AppHarness app(QSize(800, 600));
    QVERIFY(openTerminal(app, host));
    TerminalView* terminal = view(app);
    QCOMPARE(terminal->fontSize(), TerminalView::fontPixelSize);
    const int columns = terminal->columns();
    const int rows = terminal->rows();

    // Larger: fewer cells, and the remote is told.
    QTest::keyClick(app.window(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(app.window(), Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(terminal->fontSize(), TerminalView::fontPixelSize + 2);
    QVERIFY(terminal->columns() < columns && terminal->rows() < rows);
    QVERIFY(remoteAgrees(app, "larger"));
    QVERIFY(app.nextFrame());
    app.shoot(QStringLiteral("terminal-zoomed"));
    // Remembered on this device.
    QCOMPARE(TerminalSettings::fontSize(), TerminalView::fontPixelSize + 2);

    // Smaller, down to the smallest size and no further; Ctrl+0 goes back.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(app.window(), Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(terminal->fontSize(), TerminalView::minimumFontSize);
    QVERIFY(terminal->columns() > columns);
    QVERIFY(remoteAgrees(app, "smallest"));
    QTest::keyClick(app.window(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(terminal->fontSize(), TerminalView::fontPixelSize);
    QCOMPARE(terminal->columns(), columns);
    QVERIFY(remoteAgrees(app, "usual"));
    QCOMPARE(TerminalSettings::fontSize(), TerminalView::fontPixelSize);

    // A terminal opened later starts at the remembered size.
    QTest::keyClick(app.window(), Qt::Key_Minus, Qt::ControlModifier);
    app.click(QStringLiteral("closeButton"));
    QVERIFY(app.waitSettled());
    VaultService::instance().document()->erase("knownHosts"); // asked about again, as openTerminal expects
    QVERIFY(openTerminal(app, host));
    QCOMPARE(view(app)->fontSize(), TerminalView::fontPixelSize - 1);
    TerminalSettings::setFontSize(TerminalView::fontPixelSize);
}

namespace {

// Cells of the view as the window shows them: pixel areas found from the view's cell size.
class ShownCells
{
public:
    ShownCells(const TerminalView* view, QImage image)
        : m_image(std::move(image)), m_origin(view->mapToScene(QPointF(0, 0)).toPoint()),
          m_width(view->cellWidth()), m_height(view->cellHeight()),
          m_background(m_image.pixel(m_origin + QPoint(int(view->width()) - 2, int(view->height()) - 2)))
    {
    }

    // The cell's pixels (a double-width line's cells are `cells` cells wide).
    QRect cell(int row, int column, int cells = 1) const
    {
        const int x0 = int(std::lround(column * m_width)), x1 = int(std::lround((column + cells) * m_width));
        const int y0 = int(std::lround(row * m_height)), y1 = int(std::lround((row + 1) * m_height));
        return QRect(m_origin.x() + x0, m_origin.y() + y0, x1 - x0, y1 - y0);
    }
    bool drawn(QPoint at) const { return m_image.pixel(at) != m_background; }
    bool drawnIn(const QRect& area) const
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (drawn(QPoint(x, y)))
                    return true;
        return false;
    }
    // Separate strokes met going down the pixel column x through the area.
    int strokesDown(const QRect& area, int x) const
    {
        int strokes = 0;
        bool in = false;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const bool now = drawn(QPoint(x, y));
            strokes += now && !in;
            in = now;
        }
        return strokes;
    }
    // The pixel rows drawn in the pixel column x of the area, as bits from its top.
    quint64 rowsDrawn(const QRect& area, int x) const
    {
        quint64 bits = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            bits |= quint64(drawn(QPoint(x, y))) << (y - area.top());
        return bits;
    }
    QRgb pixel(QPoint at) const { return m_image.pixel(at) & 0xFFFFFF; }

private:
    QImage m_image;
    QPoint m_origin;
    qreal m_width, m_height;
    QRgb m_background;
};

} // namespace

// What the view draws itself rather than from the font: box drawing that joins from cell to cell at the
// view's line height, underline styles, cursor shapes, a double-width line, blinking text and bold as
// bright. Output goes straight into the screen's model; the window draws it.
void TerminalViewTest::drawingFillsTheCells()
{
    const auto scripted = openScripted();
    QVERIFY(scripted);
    auto& [server, app] = *scripted;
    TerminalView* terminal = view(app);
    TerminalModel& model = *controller(app)->model();
    QTRY_VERIFY(terminal->hasActiveFocus());
    model.feed("\x1b[2J\x1b[H"
               "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 "
               "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97\r\n"
               "\xe2\x94\x82  \xe2\x94\x82 \xe2\x95\x91  \xe2\x95\x91\r\n"
               "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\x98 "
               "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\x9d\r\n"
               "\x1b[4:1;58:2::255:0:0m    \x1b[0m \x1b[4:2m    \x1b[0m \x1b[4:3m        \x1b[0m\r\n"
               "\x1b#6MM\r\n"
               "MM\r\n"
               "\x1b[1;31m\xe2\x96\x88\x1b[0m\r\n"
               "\x1b[5mblink\x1b[0m\r\n");
    QTRY_VERIFY(terminal->visibleText().contains(QLatin1String("blink")));
    QVERIFY(app.nextFrame());
    app.shoot(QStringLiteral("terminal-drawing"));

    auto shown = [&] { return ShownCells(terminal, app.window()->grabWindow()); };
    {
        const ShownCells cells = shown();
        // Vertical lines reach the top and bottom pixel rows of their cells, so rows join; the corners
        // stop at the middle.
        const QRect top = cells.cell(0, 0), side = cells.cell(1, 0), bottom = cells.cell(2, 0);
        QVERIFY(!cells.drawnIn(QRect(top.left(), top.top(), top.width(), 1)));
        QVERIFY(cells.drawnIn(QRect(top.left(), top.bottom(), top.width(), 1)));
        QVERIFY(cells.drawnIn(QRect(side.left(), side.top(), side.width(), 1)));
        QVERIFY(cells.drawnIn(QRect(side.left(), side.bottom(), side.width(), 1)));
        QVERIFY(cells.drawnIn(QRect(bottom.left(), bottom.top(), bottom.width(), 1)));
        QVERIFY(!cells.drawnIn(QRect(bottom.left(), bottom.bottom(), bottom.width(), 1)));
        // Horizontal lines cover every pixel column from cell to cell, the corners' edge columns too: one
        // stroke for ─, two for ═.
        const QRect single = cells.cell(0, 1, 2), twin = cells.cell(0, 6, 2);
        for (int x = single.left() - 1; x <= single.right() + 1; ++x)
            QCOMPARE(cells.strokesDown(single, x), 1);
        for (int x = twin.left() - 1; x <= twin.right() + 1; ++x)
            QCOMPARE(cells.strokesDown(twin, x), 2);
        // ║ is two strokes down to the cell's edges.
        const QRect twinSide = cells.cell(1, 5);
        QVERIFY(cells.drawnIn(QRect(twinSide.left(), twinSide.top(), twinSide.width(), 1)));
        QVERIFY(cells.drawnIn(QRect(twinSide.left(), twinSide.bottom(), twinSide.width(), 1)));

        // Underlines under blank cells: single in its own colour, double, curly.
        const QRect underlined = cells.cell(3, 0);
        QCOMPARE(cells.strokesDown(underlined, underlined.center().x()), 1);
        int red = 0;
        for (int y = underlined.top(); y <= underlined.bottom(); ++y)
            red += cells.pixel(QPoint(underlined.center().x(), y)) == 0xFF0000;
        QCOMPARE(red, 1);
        const QRect doubled = cells.cell(3, 5);
        QCOMPARE(cells.strokesDown(doubled, doubled.center().x()), 2);
        const QRect curly = cells.cell(3, 10, 8);
        QSet<quint64> shapes;
        for (int x = curly.left(); x <= curly.right(); ++x) {
            QVERIFY(cells.strokesDown(curly, x) >= 1);
            shapes.insert(cells.rowsDrawn(curly, x));
        }
        QVERIFY2(shapes.size() >= 3, "a curly underline goes up and down");

        // The double-width line draws its two letters over four cells; the normal one over two.
        QVERIFY(cells.drawnIn(cells.cell(4, 3)));
        QVERIFY(!cells.drawnIn(cells.cell(5, 3)));
        QVERIFY(cells.drawnIn(cells.cell(5, 1)));

        // Bold red is drawn bright red.
        QCOMPARE(cells.pixel(cells.cell(6, 0).center()), QRgb(0xEF5350));
    }
    // Turned off on this device (as the profile's switch does), the open view draws it in the normal red.
    TerminalSettings::setBoldIsBright(false);
    QTRY_COMPARE(shown().pixel(shown().cell(6, 0).center()), QRgb(0xFF5252));
    TerminalSettings::setBoldIsBright(true);
    QTRY_COMPARE(shown().pixel(shown().cell(6, 0).center()), QRgb(0xEF5350));

    // Blinking text shows and hides while it is on screen; the timer stops once it is gone. The test turns
    // the phases itself (the timer's own ticks race the grabs on a busy machine).
    QVERIFY(terminal->blinking());
    auto* blinkTimer = terminal->findChild<QTimer*>(QStringLiteral("blinkTimer"));
    QVERIFY(blinkTimer);
    blinkTimer->stop();
    const auto turnTo = [&](bool hidden) {
        if (terminal->blinkHidden() != hidden)
            QMetaObject::invokeMethod(blinkTimer, "timeout");
        return terminal->blinkHidden() == hidden;
    };
    QVERIFY(turnTo(true));
    QVERIFY(!shown().drawnIn(shown().cell(7, 0, 5)));
    QVERIFY(turnTo(false));
    QVERIFY(shown().drawnIn(shown().cell(7, 0, 5)));
    QVERIFY(turnTo(true));
    QVERIFY(!shown().drawnIn(shown().cell(7, 0, 5)));
    blinkTimer->start();
    model.feed("\x1b[8;1H\x1b[2K");
    QTRY_VERIFY(!terminal->blinking());

    // Each cursor shape, steady, on an empty cell: the block fills it, the underline its bottom, the bar
    // its left side.
    model.feed("\x1b[12;3H");
    struct Shape
    {
        const char* sequence;
        bool topLeft, topRight, bottomLeft;
    };
    for (const Shape& shape : {Shape{"\x1b[2 q", true, true, true}, Shape{"\x1b[4 q", false, false, true},
                               Shape{"\x1b[6 q", true, false, true}}) {
        model.feed(shape.sequence);
        const auto matches = [&] {
            const ShownCells cells = shown();
            const QRect cell = cells.cell(11, 2);
            return cells.drawn(cell.topLeft()) == shape.topLeft &&
                   cells.drawn(cell.topRight()) == shape.topRight &&
                   cells.drawn(cell.bottomLeft()) == shape.bottomLeft;
        };
        QTRY_VERIFY2(matches(), shape.sequence + 2);
        QVERIFY(!terminal->blinking());
    }
    // A blinking cursor runs the timer while the view has focus.
    model.feed("\x1b[5 q");
    QTRY_VERIFY(terminal->blinking());
    model.feed("\x1b[2 q");
    QTRY_VERIFY(!terminal->blinking());
}

QTEST_MAIN(TerminalViewTest)
#include "tst_terminal_view.moc"
