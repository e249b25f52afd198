// The terminal over a real SSH session (not a test): a real sshd on 127.0.0.1 prints text and the
// figures are taken from the same run:
//   - throughput of the session feeding the terminal model, without a view, against the OpenSSH client
//     writing the same output to /dev/null (both through a pty);
//   - the terminal screen in the app window (offscreen, software rendering) while the same output
//     floods it: its throughput and the 99th percentile of the window's frame intervals;
//   - a key pressed in the terminal view until its echo is back from the server (the key's bytes on
//     the socket come before that), 99th percentile.
#include "app/AppHarness.h"
#include "app/Dialogs.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"
#include "terminal/TerminalView.h"
#include "terminal/model/TerminalModel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;

namespace {

struct Row
{
    QString metric;
    double ours;
    double reference; // < 0: none
    QString aim;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// The shell command that prints `mb` MB of text and then a marker computed by the shell.
QByteArray floodCommand(int mb)
{
    return QByteArray("yes 'drwxr-xr-x  2 root root    4096 Dec 16 09:03 some-directory-name/with/a/path' | head -c ")
        + QByteArray::number(mb) + "000000; echo flood-$((40+2))\r";
}

struct Fixture
{
    TestSupport::TempDocumentsDir documents;
    TestSupport::SshdFixture sshd;
    QString keyFile;
    Json host;

    QString start()
    {
        const auto key = sshd.generateKey(QStringLiteral("bench-ed25519"), QStringLiteral("ed25519"));
        sshd.authorize(key.publicKey);
        keyFile = sshd.directory() + QStringLiteral("/bench-ed25519");
        if (QString error = sshd.start(); !error.isEmpty())
            return error;
        if (QString problem = TestSupport::SshdFixture::ptyProblem(); !problem.isEmpty())
            return problem;
        TestSupport::awaitTask(VaultService::instance().createVault(QStringLiteral("bench master password")));
        Json record = Json::object();
        record["title"] = "bench";
        record["privateKey"] = key.privateKey.trimmed().toStdString();
        record["createdAt"] = 1;
        const QString keyId = TestSupport::awaitTask(VaultService::instance().addSshKey(std::move(record)));
        host = Json::object();
        host["id"] = "1";
        host["name"] = "bench";
        host["hostname"] = "127.0.0.1";
        host["port"] = sshd.port();
        host["username"] = sshd.userName().toStdString();
        host["authMethod"] = "ssh_key";
        host["sshKeyId"] = keyId.toStdString();
        return QString();
    }
};

// MB/s of the session feeding a model with no view.
double sessionIntoModel(Fixture& fixture, int mb)
{
    TerminalModel model;
    SshSession session;
    session.setHostKeyPrompt([](HostKeyQuestion) -> QCoro::Task<bool> { co_return true; });
    bool connected = false;
    bool done = false;
    QByteArray tail;
    qint64 bytes = 0;
    QObject::connect(&session, &SshSession::connected, [&] { connected = true; });
    QObject::connect(&session, &SshSession::output, [&](const QByteArray& chunk) {
        model.feed(std::string_view(chunk.constData(), size_t(chunk.size())));
        bytes += chunk.size();
        tail = (tail + chunk).right(64);
        if (tail.contains("flood-42"))
            done = true;
    });
    session.connectToHost(fixture.host);
    if (!QTest::qWaitFor([&] { return connected; }, 30000))
        return 0;
    QTest::qWait(300); // the prompt
    bytes = 0;
    QElapsedTimer timer;
    timer.start();
    session.write(floodCommand(mb));
    if (!QTest::qWaitFor([&] { return done; }, 600000))
        std::fprintf(stderr, "terminal ssh bench: the output did not end in time\n");
    const double seconds = timer.nsecsElapsed() / 1e9;
    session.close();
    return double(bytes) / 1e6 / seconds;
}

// MB/s of the OpenSSH client with a pty, writing to /dev/null.
double opensshToDevNull(Fixture& fixture, int mb)
{
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    ssh.setStandardInputFile(QProcess::nullDevice());
    const QByteArray command = floodCommand(mb).chopped(1);
    QElapsedTimer timer;
    timer.start();
    ssh.start(QStringLiteral("ssh"),
              {QStringLiteral("-tt"), QStringLiteral("-p"), QString::number(fixture.sshd.port()), QStringLiteral("-i"),
               fixture.keyFile, QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
               QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
               QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
               fixture.sshd.userName() + QStringLiteral("@127.0.0.1"), QString::fromUtf8(command)});
    if (!ssh.waitForFinished(600000) || ssh.exitCode() != 0)
        return 0;
    return double(mb) * 1e6 / 1e6 / (timer.nsecsElapsed() / 1e9);
}

struct ViewFigures
{
    double mbPerSecond = 0;
    double frameP99 = 0;
    double frameP50 = 0;
    int frames = 0;
    double keyEchoP99 = 0;
    double keyEchoP50 = 0;
};

ViewFigures throughTheScreen(Fixture& fixture, int mb)
{
    ViewFigures figures;
    TestSupport::AppHarness app;
    if (!app.ok())
        return figures;
    (void)QTest::qWaitFor([] { return navigatorKey().currentRoute() != QStringLiteral("/"); }, 5000);
    app.waitSettled();
    navigatorKey().clearAndShow(QStringLiteral("/unlock"));
    app.waitSettled();
    if (!VaultService::instance().isUnlocked())
        TestSupport::awaitTask(VaultService::instance().unlockVault(QStringLiteral("bench master password")));
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), JsonUtil::toVariant(fixture.host).toMap()}});
    app.waitSettled();
    QQuickItem* pageItem = app.item(QStringLiteral("terminalPage"));
    auto* page = pageItem ? qobject_cast<TerminalPage*>(pageItem->property("controller").value<QObject*>()) : nullptr;
    auto* view = qobject_cast<TerminalView*>(app.item(QStringLiteral("terminalView")));
    if (!page || !view)
        return figures;
    if (QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 20000))
        Dialogs::instance().answer(true);
    if (!QTest::qWaitFor([&] { return page->connected(); }, 30000))
        return figures;
    QTest::qWait(500);

    // Output counted as it reaches the model.
    qint64 bytes = 0;
    bool done = false;
    QByteArray tail;
    QObject::connect(page->findChild<SshSession*>(), &SshSession::output, [&](const QByteArray& chunk) {
        bytes += chunk.size();
        tail = (tail + chunk).right(64);
        if (tail.contains("flood-42"))
            done = true;
    });

    // Key press to echo: a raw tty echoes each byte at once.
    page->_handleSnipInsert(QStringLiteral("stty raw; cat\r"));
    QTest::qWait(500);
    std::vector<double> keyTimes;
    for (int i = 0; i < 200; ++i) {
        const char letter = char('a' + i % 26);
        tail.clear();
        QElapsedTimer timer;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier, QString(QLatin1Char(letter)));
        timer.start();
        QCoreApplication::sendEvent(app.window(), &press);
        if (!QTest::qWaitFor([&] { return tail.contains(letter); }, 5000))
            break;
        keyTimes.push_back(timer.nsecsElapsed() / 1e6);
        QTest::qWait(5);
    }
    figures.keyEchoP99 = percentile(keyTimes, 0.99);
    figures.keyEchoP50 = percentile(keyTimes, 0.5);
    QKeyEvent interrupt(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QCoreApplication::sendEvent(app.window(), &interrupt);
    page->_handleSnipInsert(QStringLiteral("stty sane\r"));
    QTest::qWait(500);

    std::vector<double> intervals;
    QElapsedTimer frameClock;
    frameClock.start();
    qint64 lastFrame = -1;
    QObject::connect(app.window(), &QQuickWindow::frameSwapped, [&] {
        const qint64 now = frameClock.nsecsElapsed();
        if (lastFrame >= 0)
            intervals.push_back((now - lastFrame) / 1e6);
        lastFrame = now;
    });
    bytes = 0;
    done = false;
    QElapsedTimer timer;
    timer.start();
    page->_handleSnipInsert(QString::fromUtf8(floodCommand(mb)));
    if (!QTest::qWaitFor([&] { return done; }, 600000))
        std::fprintf(stderr, "terminal ssh bench: the output did not end in time\n");
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(app.window(), &QQuickWindow::frameSwapped, nullptr, nullptr);
    figures.mbPerSecond = double(bytes) / 1e6 / seconds;
    figures.frameP99 = percentile(intervals, 0.99);
    figures.frameP50 = percentile(intervals, 0.5);
    figures.frames = int(intervals.size());
    page->close();
    app.waitSettled();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    MainApp::prepareApplication();
    bool tsv = false;
    int mb = 200;
    const QStringList args = application.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--tsv")) {
            tsv = true;
        } else if (args[i] == QLatin1String("--mb") && i + 1 < args.size()) {
            mb = std::max(1, args[++i].toInt());
        } else if (args[i] != QLatin1String("--runs") || ++i >= args.size()) {
            std::fprintf(stderr, "usage: %s [--tsv] [--mb N]\n", argv[0]);
            return 2;
        }
    }

    Fixture fixture;
    if (const QString error = fixture.start(); !error.isEmpty()) {
        std::fprintf(stderr, "terminal ssh bench: no sshd: %s\n", qPrintable(error));
        return tsv ? 0 : 1;
    }
    std::fprintf(stderr, "terminal ssh bench: %d MB through sshd into the model\n", mb);
    const double model = sessionIntoModel(fixture, mb);
    SshSession::waitForAllWorkers(30s);
    std::fprintf(stderr, "terminal ssh bench: %d MB through the OpenSSH client\n", mb);
    const double openssh = opensshToDevNull(fixture, mb);
    std::fprintf(stderr, "terminal ssh bench: %d MB through the terminal screen\n", mb);
    const ViewFigures view = throughTheScreen(fixture, mb);
    SshSession::waitForAllWorkers(30s);

    const std::vector<Row> rows = {
        {QStringLiteral("SSH %1 MB into the model vs OpenSSH to /dev/null (MB/s)").arg(mb), model, openssh, QStringLiteral(">= 0.25")},
        {QStringLiteral("SSH %1 MB through the visible screen vs OpenSSH (MB/s)").arg(mb), view.mbPerSecond, openssh, QStringLiteral("-")},
        {QStringLiteral("frame interval p99 during the flood (ms; %1 frames, p50 %2)").arg(view.frames).arg(view.frameP50, 0, 'f', 1),
         view.frameP99, -1, QStringLiteral("<= 50 ms")},
        {QStringLiteral("key press to echo p99 (ms; p50 %1)").arg(view.keyEchoP50, 0, 'f', 2), view.keyEchoP99, -1,
         QStringLiteral("<= 2 ms (key to socket)")},
    };
    for (const Row& row : rows) {
        const QString reference = row.reference < 0 ? QStringLiteral("-") : QString::number(row.reference, 'f', 1);
        const QString ratio = row.reference <= 0 ? QStringLiteral("-") : QString::number(row.ours / row.reference, 'f', 2);
        if (tsv)
            std::printf("%s\t%.2f\t%s\t%s\t%s\n", qPrintable(row.metric), row.ours, qPrintable(reference), qPrintable(ratio),
                        qPrintable(row.aim));
        else
            std::printf("%-70s %9.2f %10s %7s  %s\n", qPrintable(row.metric), row.ours, qPrintable(reference),
                        qPrintable(ratio), qPrintable(row.aim));
    }
    return 0;
}
