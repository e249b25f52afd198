// The terminal over a real SSH session (not a test): a real sshd on 127.0.0.1 prints text and the
// figures are taken from the same run:
//   - throughput of the session feeding the terminal model, without a view, against the OpenSSH client
//     writing the same output to /dev/null (both through a pty);
//   - the terminal screen in the app window (offscreen, software rendering) while the same output
//     floods it: its throughput and the 99th percentile of the window's frame intervals;
//   - a key pressed in the terminal view until its echo is back from the server (the key's bytes on
//     the socket come before that), 99th percentile.
#include "SshBenchFixture.h"
#include "SshBenchProbes.h"
#include "app/AppHarness.h"
#include "app/Dialogs.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"
#include "terminal/TerminalSessions.h"
#include "terminal/TerminalView.h"
#include "terminal/VaultSshStores.h"
#include "terminal/model/TerminalModel.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using namespace SshBench;

namespace {

// Generous: the flood ends well before this on any machine that runs the rest of the suite.
int floodTimeoutMs(int mb)
{
    return 60000 + mb * 1000;
}

constexpr int kKeyPresses = 200;

// Rounds of Ctrl+C in the middle of an endless flood; the worst one counts.
constexpr int kInterrupts = 3;
// Output taken before Ctrl+C, so that every queue between the remote and the model is as full as it gets.
constexpr qint64 kFloodBeforeInterrupt = 8'000'000;

struct Interrupts
{
    qint64 worstBytes = 0;
    double worstMs = 0;
};

// Ctrl+C during a flood: the remote program dies at once and the tty drops what it held, so what reaches
// the receiver after it is the output that was in flight (the SSH window, libssh's buffers, the session's
// and the page's queues). `send` writes to the shell; the receiver's handler counts `bytes`, sets
// `lastOutputAt` (TapProxy::now()) and pokes `waiter`. The output has ended once nothing came for a second.
Interrupts interruptFloods(const std::function<void(const QByteArray&)>& send, qint64& bytes,
                           const qint64& lastOutputAt, Waiter& waiter)
{
    std::fprintf(stderr, "terminal ssh bench: %d rounds of Ctrl+C during a flood\n", kInterrupts);
    Interrupts worst;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { waiter.poke(); });
    ticker.start(20);
    for (int round = 0; round < kInterrupts; ++round) {
        bytes = 0;
        send(endlessFlood + "\r");
        if (!waiter.wait([&] { return bytes >= kFloodBeforeInterrupt; }, floodTimeoutMs(50))) {
            std::fprintf(stderr, "terminal ssh bench: the endless flood did not start\n");
            break;
        }
        const qint64 bytesBefore = bytes;
        const qint64 interruptedAt = TapProxy::now();
        send("\x03");
        if (!waiter.wait([&] { return TapProxy::now() - lastOutputAt > 1'000'000'000; }, 60000))
            std::fprintf(stderr, "terminal ssh bench: the output did not stop after Ctrl+C\n");
        worst.worstBytes = std::max(worst.worstBytes, bytes - bytesBefore);
        worst.worstMs = std::max(worst.worstMs, (lastOutputAt - interruptedAt) / 1e6);
    }
    return worst;
}

// MB/s of the session feeding a model with no view.
double sessionIntoModel(Fixture& fixture, int mb)
{
    TerminalModel model;
    SshSession session(VaultSshStores::keyRecord, VaultSshStores::knownHosts());
    session.setHostKeyPrompt([](HostKeyQuestion) -> QCoro::Task<bool> { co_return true; });
    bool connected = false;
    bool done = false;
    QByteArray tail;
    qint64 bytes = 0;
    qint64 lastOutputAt = 0;
    Waiter waiter;
    QObject::connect(&session, &SshSession::connected, [&] {
        connected = true;
        waiter.poke();
    });
    QObject::connect(&session, &SshSession::output, [&](const QByteArray& chunk) {
        model.feed(std::string_view(chunk.constData(), size_t(chunk.size())));
        bytes += chunk.size();
        lastOutputAt = TapProxy::now();
        tail = (tail + chunk).right(64);
        if (tail.contains("flood-42"))
            done = true;
        waiter.poke();
    });
    session.connectToHost(fixture.host);
    if (!waiter.wait([&] { return connected; }, 30000))
        return 0;
    QTest::qWait(300); // the prompt
    bytes = 0;
    QElapsedTimer timer;
    timer.start();
    session.write(floodCommand(mb));
    if (!waiter.wait([&] { return done; }, floodTimeoutMs(mb)))
        std::fprintf(stderr, "terminal ssh bench: the output did not end in time\n");
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double rate = double(bytes) / 1e6 / seconds;
    interruptFloods([&](const QByteArray& text) { session.write(text); }, bytes, lastOutputAt, waiter);
    session.close();
    return rate;
}

// The OpenSSH client with a pty, running `command` (empty: a shell).
QStringList opensshArguments(Fixture& fixture, const QString& command)
{
    QStringList arguments = {QStringLiteral("-tt"),
                             QStringLiteral("-p"),
                             QString::number(fixture.sshd.port()),
                             QStringLiteral("-i"),
                             fixture.keyFile,
                             QStringLiteral("-o"),
                             QStringLiteral("StrictHostKeyChecking=no"),
                             QStringLiteral("-o"),
                             QStringLiteral("UserKnownHostsFile=/dev/null"),
                             QStringLiteral("-o"),
                             QStringLiteral("BatchMode=yes"),
                             QStringLiteral("-o"),
                             QStringLiteral("LogLevel=ERROR"),
                             fixture.sshd.userName() + QStringLiteral("@127.0.0.1")};
    if (!command.isEmpty())
        arguments << command;
    return arguments;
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
    ssh.start(QStringLiteral("ssh"), opensshArguments(fixture, QString::fromUtf8(command)));
    if (!ssh.waitForFinished(floodTimeoutMs(mb)) || ssh.exitCode() != 0)
        return 0;
    return double(mb) * 1e6 / 1e6 / (timer.nsecsElapsed() / 1e9);
}

// The same rounds of Ctrl+C through the OpenSSH client with a pty, its output read by this process.
Interrupts opensshInterrupts(Fixture& fixture)
{
    QProcess ssh;
    qint64 bytes = 0;
    qint64 lastOutputAt = 0;
    Waiter waiter;
    QObject::connect(&ssh, &QProcess::readyReadStandardOutput, [&] {
        bytes += ssh.readAllStandardOutput().size();
        lastOutputAt = TapProxy::now();
        waiter.poke();
    });
    ssh.start(QStringLiteral("ssh"), opensshArguments(fixture, {}));
    if (!ssh.waitForStarted())
        return {};
    QTest::qWait(1000); // the prompt
    const Interrupts interrupts =
        interruptFloods([&](const QByteArray& text) { ssh.write(text); }, bytes, lastOutputAt, waiter);
    ssh.write("exit\r");
    if (!ssh.waitForFinished(10000))
        ssh.kill();
    return interrupts;
}

struct ViewFigures
{
    double mbPerSecond = 0;
    double frameP99 = 0;
    double frameP50 = 0;
    int frames = 0;
    int columns = 0; // the view's grid during the flood
    int rows = 0;
    double keyEchoP99 = 0;
    double keyEchoP50 = 0;
    int keyPresses = 0;
    double keySocketP99 = 0;
    double keySocketP50 = 0;
    qint64 mostBytesBetweenFrames = 0;
    qint64 bytesAfterInterrupt = 0;
    double interruptToLastByteMs = 0;
};

ViewFigures throughTheScreen(Fixture& fixture, int mb)
{
    ViewFigures figures;
    // The session goes through the relay, which tells when a key's bytes have left the app.
    TapProxy proxy;
    if (!proxy.start(fixture.sshd.port())) {
        std::fprintf(stderr, "terminal ssh bench: no relay\n");
        return figures;
    }
    Json host = fixture.host;
    host["port"] = proxy.port();
    // A desktop-sized window: the view paints a screen of about 240x65 cells.
    TestSupport::AppHarness app(QSize(1920, 1080));
    if (!app.ok())
        return figures;
    fixture.unlock(app);
    const auto [page, view] = openTerminalPage(app, host);
    if (!page)
        return figures;
    QTest::qWait(500);
    figures.columns = view->columns();
    figures.rows = view->rows();

    // Output counted as it reaches the model. The page feeds its model from its own connection to the
    // session, made before this one, so the time taken here is after the model has the chunk.
    qint64 bytes = 0;
    QByteArray tail;
    qint64 bytesAtLastFrame = 0;
    qint64 mostBytesBetweenFrames = 0;
    Waiter waiter;
    qint64 lastOutputAt = 0;
    QObject::connect(page->currentTab()->session(), &SshSession::output, [&](const QByteArray& chunk) {
        lastOutputAt = TapProxy::now();
        bytes += chunk.size();
        tail = (tail + chunk).right(64);
        waiter.poke();
    });
    const auto waitForMarker = [&](const char* marker, int timeoutMs) {
        return waiter.wait([&] { return tail.contains(marker); }, timeoutMs);
    };

    // The flood, with the window's frame intervals taken while it runs.
    std::fprintf(stderr, "terminal ssh bench: %d MB through the terminal screen\n", mb);
    std::vector<double> intervals;
    std::vector<double> renderTimes; // from the frame's synchronisation (the view paints there) to its swap
    qint64 lastFrame = -1;
    qint64 syncStart = -1;
    // Per frame interval: how long the UI thread ran and how long it waited for a core.
    struct Spent
    {
        double wall, ran, waited;
    };
    std::vector<Spent> spent;
    std::pair<qint64, qint64> lastSchedule{0, 0};
    const auto syncs = QObject::connect(
        app.window(), &QQuickWindow::beforeSynchronizing, app.window(), [&] { syncStart = TapProxy::now(); },
        Qt::DirectConnection);
    const auto frames = QObject::connect(app.window(), &QQuickWindow::frameSwapped, [&] {
        const qint64 now = TapProxy::now();
        if (syncStart >= 0)
            renderTimes.push_back((now - syncStart) / 1e6);
        syncStart = -1;
        const auto schedule = threadSchedule();
        // Intervals count from the first frame that showed the flood: the shell takes a while to start it
        // after the command's echo, and nothing is drawn meanwhile.
        if (lastFrame >= 0 && bytesAtLastFrame >= kFloodUnderWay) {
            intervals.push_back((now - lastFrame) / 1e6);
            spent.push_back({intervals.back(), (schedule.first - lastSchedule.first) / 1e6,
                             (schedule.second - lastSchedule.second) / 1e6});
        }
        lastSchedule = schedule;
        lastFrame = now;
        mostBytesBetweenFrames = std::max(mostBytesBetweenFrames, bytes - bytesAtLastFrame);
        bytesAtLastFrame = bytes;
    });
    bytes = 0;
    tail.clear();
    QElapsedTimer timer;
    timer.start();
    page->_handleSnipInsert(QString::fromUtf8(floodCommand(mb)));
    if (!waitForMarker("flood-42", floodTimeoutMs(mb)))
        std::fprintf(stderr, "terminal ssh bench: the output did not end in time\n");
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(frames);
    QObject::disconnect(syncs);
    std::fprintf(stderr, "terminal ssh bench: rendering a frame took %.1f ms at the median, %.1f ms at p99\n",
                 percentile(renderTimes, 0.5), percentile(renderTimes, 0.99));
    // The slowest 2 % of the intervals: what the UI thread did in them.
    if (!spent.empty()) {
        std::sort(spent.begin(), spent.end(), [](const Spent& a, const Spent& b) { return a.wall > b.wall; });
        const size_t worst = std::max<size_t>(1, spent.size() / 50);
        Spent sum{0, 0, 0};
        for (size_t i = 0; i < worst; ++i)
            sum = {sum.wall + spent[i].wall, sum.ran + spent[i].ran, sum.waited + spent[i].waited};
        std::fprintf(
            stderr,
            "terminal ssh bench: the slowest %zu frame intervals: %.1f ms on average, of which the UI "
            "thread ran %.1f ms and waited for a core %.1f ms\n",
            worst, sum.wall / worst, sum.ran / worst, sum.waited / worst);
    }
    figures.mbPerSecond = double(bytes) / 1e6 / seconds;
    figures.frameP99 = percentile(intervals, 0.99);
    figures.frameP50 = percentile(intervals, 0.5);
    figures.frames = int(intervals.size());
    figures.mostBytesBetweenFrames = mostBytesBetweenFrames;
    QTest::qWait(300);

    const Interrupts interrupts =
        interruptFloods([&](const QByteArray& bytes) { page->_handleSnipInsert(QString::fromUtf8(bytes)); },
                        bytes, lastOutputAt, waiter);
    figures.bytesAfterInterrupt = interrupts.worstBytes;
    figures.interruptToLastByteMs = interrupts.worstMs;

    // Key press to echo. The remote tty is raw without its own echo, and dd copies each byte back as
    // it arrives; it ends after a fixed count, so the shell comes back whatever happens here (a raw
    // tty ignores ^C).
    std::fprintf(stderr, "terminal ssh bench: %d key presses to echo\n", kKeyPresses);
    tail.clear();
    page->_handleSnipInsert(
        QStringLiteral("stty raw -echo; echo keys-$((40+1)); dd bs=1 count=%1 2>/dev/null; "
                       "stty sane; echo keys-$((40+3))\r")
            .arg(kKeyPresses));
    if (!waitForMarker("keys-41", 10000)) {
        std::fprintf(stderr, "terminal ssh bench: the echo program did not start\n");
        return figures;
    }
    QTest::qWait(300);
    view->forceActiveFocus();
    std::vector<double> keyTimes;
    std::vector<double> socketTimes;
    int sent = 0;
    for (; sent < kKeyPresses; ++sent) {
        const char letter = char('a' + sent % 26);
        tail.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier,
                        QString(QLatin1Char(letter)));
        const qint64 pressedAt = TapProxy::now();
        QCoreApplication::sendEvent(app.window(), &press);
        if (!waiter.wait([&] { return tail.contains(letter); }, 5000)) {
            std::fprintf(stderr, "terminal ssh bench: no echo for key press %d\n", sent + 1);
            ++sent;
            break;
        }
        keyTimes.push_back((lastOutputAt - pressedAt) / 1e6);
        if (const qint64 onSocket = proxy.firstUpstreamAfter(pressedAt); onSocket >= 0)
            socketTimes.push_back((onSocket - pressedAt) / 1e6);
        QTest::qWait(5);
    }
    // Whatever dd still expects, so that it ends and the shell is back.
    if (sent < kKeyPresses)
        page->_handleSnipInsert(QString(kKeyPresses - sent, QLatin1Char('x')));
    if (!waitForMarker("keys-43", 10000))
        std::fprintf(stderr, "terminal ssh bench: the shell did not come back after the key presses\n");
    figures.keyEchoP99 = percentile(keyTimes, 0.99);
    figures.keyEchoP50 = percentile(keyTimes, 0.5);
    figures.keyPresses = int(keyTimes.size());
    figures.keySocketP99 = percentile(socketTimes, 0.99);
    figures.keySocketP50 = percentile(socketTimes, 0.5);
    page->close();
    app.waitSettled();
    return figures;
}

int measure(Fixture& fixture, const QStringList& args)
{
    bool tsv = false;
    int mb = 200;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--tsv")) {
            tsv = true;
        } else if (args[i] == QLatin1String("--mb") && i + 1 < args.size()) {
            mb = std::max(1, args[++i].toInt());
        } else if (args[i] != QLatin1String("--runs") || ++i >= args.size()) {
            std::fprintf(stderr, "usage: %s [--tsv] [--mb N]\n", qPrintable(args.first()));
            return 2;
        }
    }

    std::fprintf(stderr, "terminal ssh bench: %d MB through sshd into the model\n", mb);
    const double model = sessionIntoModel(fixture, mb);
    SshSession::waitForAllWorkers(30s);
    std::fprintf(stderr, "terminal ssh bench: %d MB through the OpenSSH client\n", mb);
    const double openssh = opensshToDevNull(fixture, mb);
    const Interrupts opensshInterrupted = opensshInterrupts(fixture);
    const ViewFigures view = throughTheScreen(fixture, mb);
    SshSession::waitForAllWorkers(30s);

    std::fprintf(stderr,
                 "terminal ssh bench: at most %.1f MB of output reached the model between two frames\n",
                 double(view.mostBytesBetweenFrames) / 1e6);
    const std::vector<Row> rows = {
        {QStringLiteral("SSH %1 MB into the model vs OpenSSH to /dev/null (MB/s)").arg(mb), model, openssh,
         QStringLiteral(">= 0.80")},
        {QStringLiteral("SSH %1 MB through the visible screen vs OpenSSH (MB/s)").arg(mb), view.mbPerSecond,
         openssh, QStringLiteral("-")},
        {QStringLiteral("frame interval p99 during the flood, %1x%2 cells (ms; %3 frames, p50 %4)")
             .arg(view.columns)
             .arg(view.rows)
             .arg(view.frames)
             .arg(view.frameP50, 0, 'f', 1),
         view.frameP99, -1, QStringLiteral("<= 20 ms")},
        {QStringLiteral("output in flight at Ctrl+C during a flood (MB; worst of %1)").arg(kInterrupts),
         double(view.bytesAfterInterrupt) / 1e6, double(opensshInterrupted.worstBytes) / 1e6,
         QStringLiteral("<= 1 MB")},
        {QStringLiteral("Ctrl+C to the last output byte in the model (ms; worst of %1)").arg(kInterrupts),
         view.interruptToLastByteMs, opensshInterrupted.worstMs, QStringLiteral("<= 150 ms")},
        {QStringLiteral("key press to bytes on the socket p99 (ms; %1 presses, p50 %2)")
             .arg(view.keyPresses)
             .arg(view.keySocketP50, 0, 'f', 2),
         view.keySocketP99, -1, QStringLiteral("<= 2 ms")},
        {QStringLiteral("key press to echo back in the model p99 (ms; p50 %1)")
             .arg(view.keyEchoP50, 0, 'f', 2),
         view.keyEchoP99, -1, QStringLiteral("-")},
    };
    printRows(rows, tsv);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return runAgainstSshd(argc, argv, "terminal ssh bench", measure);
}
