// Resident memory of the app with terminal sessions (not a test), in a process of its own with a fresh
// profile: the app window (offscreen, software rendering) at its first screen; with one session to a real
// sshd on 127.0.0.1 whose scrollback is full (10 000 lines at 200 columns); the cost of a second such
// session; and what is left after ten sessions were opened, filled and closed in a row. Beside them, the
// time the find bar takes to search that full scrollback.
#include "SshBenchFixture.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalFind.h"
#include "terminal/model/TerminalModel.h"

#include <QFile>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;

namespace {

constexpr int kScrollbackLines = TerminalModel::kDefaultMaxLines; // screen and scrollback together
constexpr int kColumns = 200;
constexpr int kSessionsInARow = 10;

// VmRSS of this process, in MB (10^6 bytes).
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toDouble() * 1024 / 1e6;
    }
    return 0;
}

// Lets deferred deletions, the window's frames and a closed screen's release of its memory (a second
// after it goes) run, so that a figure is taken at rest.
void settle(TestSupport::AppHarness& app)
{
    app.waitSettled();
    QTest::qWait(1500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SshSession::waitForAllWorkers(30s);
}

// Fills the page's scrollback: more lines than it keeps, each as wide as the screen.
bool fillScrollback(TerminalPage* page)
{
    auto* session = page->findChild<SshSession*>();
    if (!session)
        return false;
    QByteArray tail;
    const auto connection = QObject::connect(
        session, &SshSession::output, [&](const QByteArray& chunk) { tail = (tail + chunk).right(64); });
    page->_handleSnipInsert(QString::fromLatin1(
        "yes \"$(printf '%0" + QByteArray::number(kColumns) + "d' 7)\" | head -n " +
        QByteArray::number(TerminalModel::kDefaultMaxLines + 1000) + "; echo fill-$((40+2))\r"));
    const bool done = QTest::qWaitFor([&] { return tail.contains("fill-42"); }, 120000);
    QObject::disconnect(connection);
    // The page may still be feeding the last of it to the model.
    return done && QTest::qWaitFor(
                       [&] {
                           const auto reader = page->model()->read();
                           return reader.scrollbackLines() + reader.rows() >= TerminalModel::kDefaultMaxLines;
                       },
                       10000);
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct FindFigure
{
    double ms = 0; // CPU time of the UI thread, best of three
    int matches = 0;
};

// A fresh search of the find bar over the view's whole scrollback and screen, as the bar runs it when its
// text changes (the matches found, the newest one scrolled into view).
FindFigure timeFind(TerminalView* view, const QString& text)
{
    FindFigure figure{1e9, 0};
    for (int round = 0; round < 3; ++round) {
        TerminalFind find;
        find.setView(view);
        find.setActive(true);
        find.setText(text);
        const double start = threadCpuMs();
        find.refresh();
        figure.ms = std::min(figure.ms, threadCpuMs() - start);
        figure.matches = find.count();
    }
    return figure;
}

OpenTerminal openFilledSession(TestSupport::AppHarness& app, const Json& host)
{
    const OpenTerminal terminal = openTerminalPage(app, host);
    if (!terminal.page) {
        std::fprintf(stderr, "terminal memory bench: no session\n");
        return {};
    }
    // The window is narrowed until the screen has the columns asked for (the view keeps a margin, so the
    // width per column is only known afterwards). The reader holds the model's lock: it goes at once.
    const auto columns = [&] { return terminal.page->model()->read().columns(); };
    for (int round = 0; round < 4 && columns() != kColumns; ++round) {
        QQuickWindow* window = app.window();
        window->resize(window->width() + (kColumns - columns()) * window->width() / std::max(1, columns()),
                       window->height());
        app.waitSettled();
    }
    if (columns() != kColumns)
        std::fprintf(stderr, "terminal memory bench: the screen has %d columns, not %d\n", columns(),
                     kColumns);
    if (!fillScrollback(terminal.page)) {
        const auto reader = terminal.page->model()->read();
        std::fprintf(stderr, "terminal memory bench: the model holds %d lines, not %d\n",
                     reader.scrollbackLines() + reader.rows(), TerminalModel::kDefaultMaxLines);
    }
    return terminal;
}

void closePage(TestSupport::AppHarness& app, TerminalPage* page)
{
    if (page)
        page->close();
    settle(app);
}

} // namespace

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    MainApp::prepareApplication();
    const bool tsv = application.arguments().contains(QStringLiteral("--tsv"));

    // A fresh profile that holds nothing but the vault with the key for the sshd.
    Fixture fixture;
    if (const QString error = fixture.start(); !error.isEmpty()) {
        std::fprintf(stderr, "terminal memory bench: no sshd: %s\n", qPrintable(error));
        return tsv ? 0 : 1;
    }
    // A desktop-sized window; the first session narrows it to 200 columns of the terminal.
    TestSupport::AppHarness app(QSize(1920, 1080));
    if (!app.ok())
        return 1;
    settle(app);
    const double atStart = residentMb();
    std::fprintf(stderr, "terminal memory bench: %.1f MB at the first screen\n", atStart);
    fixture.unlock(app);
    const OpenTerminal first = openFilledSession(app, fixture.host);
    settle(app);
    const double oneSession = residentMb();
    std::fprintf(stderr, "terminal memory bench: %.1f MB with one session\n", oneSession);
    const OpenTerminal second = openFilledSession(app, fixture.host);
    settle(app);
    const double twoSessions = residentMb();
    closePage(app, second.page);

    // Every line of the filled scrollback ends in a 7: one match per line, and none at all.
    const FindFigure onEveryLine = first.view ? timeFind(first.view, QStringLiteral("07")) : FindFigure{};
    const FindFigure nowhere = first.view ? timeFind(first.view, QStringLiteral("x")) : FindFigure{};
    closePage(app, first.page);

    const double beforeRow = residentMb();
    std::vector<double> afterEach;
    for (int i = 0; i < kSessionsInARow; ++i) {
        closePage(app, openFilledSession(app, fixture.host).page);
        afterEach.push_back(residentMb());
    }
    const double afterRow = afterEach.back();
    std::fprintf(stderr, "terminal memory bench: resident after each closed session (MB):");
    for (const double mb : afterEach)
        std::fprintf(stderr, " %.1f", mb);
    std::fprintf(stderr, "\n");

    struct Row
    {
        QString metric;
        double ours;
        QString aim;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("resident at the first screen, fresh profile (MB)"), atStart,
         QStringLiteral("<= 110")},
        {QStringLiteral("resident with one session, %1 lines of scrollback at %2 columns (MB)")
             .arg(kScrollbackLines)
             .arg(kColumns),
         oneSession, QStringLiteral("<= 140")},
        {QStringLiteral("resident added by a second such session (MB)"), twoSessions - oneSession,
         QStringLiteral("<= 32")},
        {QStringLiteral("resident left after %1 sessions opened, filled and closed (MB; from %2)")
             .arg(kSessionsInARow)
             .arg(beforeRow, 0, 'f', 1),
         afterRow - beforeRow, QStringLiteral("<= 10")},
        {QStringLiteral("find in a full scrollback at %1 columns, %2 matches (CPU ms; none found: %3)")
             .arg(kColumns)
             .arg(onEveryLine.matches)
             .arg(nowhere.ms, 0, 'f', 1),
         onEveryLine.ms, QStringLiteral("-")},
    };
    for (const Row& row : rows) {
        if (tsv)
            std::printf("%s\t%.1f\t-\t-\t%s\n", qPrintable(row.metric), row.ours, qPrintable(row.aim));
        else
            std::printf("%-70s %9.1f %10s %7s  %s\n", qPrintable(row.metric), row.ours, "-", "-",
                        qPrintable(row.aim));
    }
    return 0;
}
