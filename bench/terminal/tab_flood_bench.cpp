// Several sessions at once (not a test): eight tabs of the terminal screen in the app window (offscreen,
// software rendering), each to a real sshd on 127.0.0.1 and each receiving an endless flood of text.
//   - the window's frame intervals while the shown tab and the seven behind it flood, 99th percentile;
//   - a key pressed in the shown tab until its bytes have left the app's socket (and until its echo is
//     back), 99th percentile, while the seven tabs behind it keep flooding.
#include "SshBenchFixture.h"
#include "SshBenchProbes.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalSessions.h"
#include "terminal/TerminalTab.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using namespace SshBench;

namespace {

constexpr int kTabs = 8;
constexpr int kKeyPresses = 200;
// How long the frame intervals are taken once every tab floods.
constexpr auto kFloodWindow = 5s;

// What reached one tab's model from its session.
struct TabOutput
{
    qint64 bytes = 0;
    QByteArray tail;
    qint64 lastAt = 0; // TapProxy::now()
};

struct Figures
{
    double frameP99 = 0;
    double frameP50 = 0;
    int frames = 0;
    double keySocketP99 = 0;
    double keySocketP50 = 0;
    double keyEchoP99 = 0;
    double keyEchoP50 = 0;
    int keyPresses = 0;
    qint64 behindBytes = 0; // output that reached the tabs behind the shown one while keys were pressed
};

TerminalSessions& sessions()
{
    return TerminalSessions::instance();
}

Figures floodTabs(Fixture& fixture)
{
    Figures figures;
    // The shown tab goes through the relay, which tells when a key's bytes have left the app.
    TapProxy proxy;
    if (!proxy.start(fixture.sshd.port())) {
        std::fprintf(stderr, "tab flood bench: no relay\n");
        return figures;
    }
    TestSupport::AppHarness app(QSize(1920, 1080));
    if (!app.ok())
        return figures;
    fixture.unlock(app);
    const auto [page, view] = openTerminalPage(app, fixture.host);
    if (!page)
        return figures;
    for (int i = 1; i + 1 < kTabs; ++i)
        sessions().open(JsonUtil::toVariant(fixture.host).toMap());
    Json shownHost = fixture.host;
    shownHost["port"] = proxy.port();
    sessions().open(JsonUtil::toVariant(shownHost).toMap());
    Waiter waiter;
    const auto allConnected = [] {
        if (Dialogs::instance().confirmOpen()) // the relay's port is a host of its own
            Dialogs::instance().answer(true);
        return std::all_of(sessions().tabs().begin(), sessions().tabs().end(),
                           [](TerminalTab* tab) { return tab->connected(); });
    };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { waiter.poke(); });
    ticker.start(20);
    if (!waiter.wait(allConnected, 60000)) {
        std::fprintf(stderr, "tab flood bench: not every tab connected\n");
        return figures;
    }
    app.waitSettled();
    QTest::qWait(500); // the prompts

    std::vector<TabOutput> outputs(sessions().tabs().size());
    for (int i = 0; i < int(outputs.size()); ++i) {
        QObject::connect(sessions().tabs().at(i)->session(), &SshSession::output,
                         [&, i](const QByteArray& chunk) {
                             TabOutput& out = outputs[size_t(i)];
                             out.bytes += chunk.size();
                             out.tail = (out.tail + chunk).right(64);
                             out.lastAt = TapProxy::now();
                             waiter.poke();
                         });
    }
    const int shown = sessions().currentIndex();
    const auto everyTabFloods = [&] {
        return std::all_of(outputs.begin(), outputs.end(),
                           [](const TabOutput& out) { return out.bytes >= kFloodUnderWay; });
    };

    // Every tab floods; the frame intervals of the window showing one of them.
    std::fprintf(stderr, "tab flood bench: %d tabs flooding, frames for %lld s\n", kTabs,
                 qint64(std::chrono::seconds(kFloodWindow).count()));
    for (auto& out : outputs)
        out.bytes = 0;
    for (TerminalTab* tab : sessions().tabs())
        tab->sendText(endlessFlood + "\r");
    if (!waiter.wait(everyTabFloods, 30000)) {
        std::fprintf(stderr, "tab flood bench: not every tab started flooding\n");
        return figures;
    }
    std::vector<double> intervals;
    qint64 lastFrame = -1;
    const auto frames = QObject::connect(app.window(), &QQuickWindow::frameSwapped, [&] {
        const qint64 now = TapProxy::now();
        if (lastFrame >= 0)
            intervals.push_back((now - lastFrame) / 1e6);
        lastFrame = now;
    });
    const int windowMs = int(std::chrono::milliseconds(kFloodWindow).count());
    QElapsedTimer window;
    window.start();
    waiter.wait([&] { return window.elapsed() >= windowMs; }, windowMs + 1000);
    QObject::disconnect(frames);
    figures.frameP99 = percentile(intervals, 0.99);
    figures.frameP50 = percentile(intervals, 0.5);
    figures.frames = int(intervals.size());

    // The shown tab stops its flood and echoes key presses; the others keep flooding. The remote tty is
    // raw without its own echo, and dd copies each byte back and ends after a fixed count.
    std::fprintf(stderr, "tab flood bench: %d key presses while %d tabs behind flood\n", kKeyPresses,
                 kTabs - 1);
    TerminalTab* shownTab = sessions().tabs().at(shown);
    TabOutput& shownOut = outputs[size_t(shown)];
    shownTab->sendText("\x03");
    if (!waiter.wait([&] { return TapProxy::now() - shownOut.lastAt > 500'000'000; }, 30000))
        std::fprintf(stderr, "tab flood bench: the shown tab's flood did not stop\n");
    shownOut.tail.clear();
    shownTab->sendText(QStringLiteral("stty raw -echo; echo keys-$((40+1)); dd bs=1 count=%1 2>/dev/null; "
                                      "stty sane; echo keys-$((40+3))\r")
                           .arg(kKeyPresses)
                           .toUtf8());
    if (!waiter.wait([&] { return shownOut.tail.contains("keys-41"); }, 10000)) {
        std::fprintf(stderr, "tab flood bench: the echo program did not start\n");
        return figures;
    }
    QTest::qWait(300);
    view->forceActiveFocus();
    qint64 behindBefore = 0;
    for (int i = 0; i < int(outputs.size()); ++i)
        behindBefore += i == shown ? 0 : outputs[size_t(i)].bytes;
    std::vector<double> socketTimes;
    std::vector<double> echoTimes;
    int sent = 0;
    for (; sent < kKeyPresses; ++sent) {
        const char letter = char('a' + sent % 26);
        shownOut.tail.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier,
                        QString(QLatin1Char(letter)));
        const qint64 pressedAt = TapProxy::now();
        QCoreApplication::sendEvent(app.window(), &press);
        if (!waiter.wait([&] { return shownOut.tail.contains(letter); }, 5000)) {
            std::fprintf(stderr, "tab flood bench: no echo for key press %d\n", sent + 1);
            ++sent;
            break;
        }
        echoTimes.push_back((shownOut.lastAt - pressedAt) / 1e6);
        if (const qint64 onSocket = proxy.firstUpstreamAfter(pressedAt); onSocket >= 0)
            socketTimes.push_back((onSocket - pressedAt) / 1e6);
        QTest::qWait(5);
    }
    if (sent < kKeyPresses) // whatever dd still expects, so that it ends
        shownTab->sendText(QByteArray(kKeyPresses - sent, 'x'));
    for (int i = 0; i < int(outputs.size()); ++i)
        figures.behindBytes += i == shown ? 0 : outputs[size_t(i)].bytes;
    figures.behindBytes -= behindBefore;
    figures.keySocketP99 = percentile(socketTimes, 0.99);
    figures.keySocketP50 = percentile(socketTimes, 0.5);
    figures.keyEchoP99 = percentile(echoTimes, 0.99);
    figures.keyEchoP50 = percentile(echoTimes, 0.5);
    figures.keyPresses = int(echoTimes.size());

    for (TerminalTab* tab : sessions().tabs())
        tab->sendText("\x03");
    sessions().closeAll();
    app.waitSettled();
    return figures;
}

int measure(Fixture& fixture, const QStringList& arguments)
{
    const bool tsv = arguments.contains(QStringLiteral("--tsv"));
    const Figures figures = floodTabs(fixture);
    SshSession::waitForAllWorkers(30s);
    std::fprintf(stderr, "tab flood bench: %.1f MB reached the tabs behind while the keys were pressed\n",
                 double(figures.behindBytes) / 1e6);

    const std::vector<Row> rows = {
        {QStringLiteral("%1 tabs flooding: frame interval p99 of the shown tab (ms; %2 frames, p50 %3)")
             .arg(kTabs)
             .arg(figures.frames)
             .arg(figures.frameP50, 0, 'f', 1),
         figures.frameP99, -1, QStringLiteral("<= 20 ms")},
        {QStringLiteral(
             "%1 tabs behind flooding: key press to bytes on the socket p99 (ms; %2 presses, p50 %3)")
             .arg(kTabs - 1)
             .arg(figures.keyPresses)
             .arg(figures.keySocketP50, 0, 'f', 2),
         figures.keySocketP99, -1, QStringLiteral("<= 2 ms")},
        {QStringLiteral("%1 tabs behind flooding: key press to echo in the model p99 (ms; p50 %2)")
             .arg(kTabs - 1)
             .arg(figures.keyEchoP50, 0, 'f', 2),
         figures.keyEchoP99, -1, QStringLiteral("-")},
    };
    printRows(rows, tsv);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return runAgainstSshd(argc, argv, "tab flood bench", measure);
}
