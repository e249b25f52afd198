// Resident memory of the app with terminal sessions (not a test), in a process of its own with a fresh
// profile: the app window (offscreen, software rendering) at its first screen; with one session to a real
// sshd on 127.0.0.1 whose scrollback is full (10 000 lines at 200 columns); what each further such session
// adds, opened as a tab of the same screen; and what is left after ten tabs were opened, filled and closed
// in a row. Beside them, the time the find bar takes to search that full scrollback.
#include "SshBenchFixture.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalFind.h"
#include "terminal/TerminalSessions.h"
#include "terminal/TerminalTab.h"
#include "terminal/model/TerminalModel.h"

#include <QFile>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

namespace {

constexpr int kScrollbackLines = TerminalModel::kDefaultMaxLines; // screen and scrollback together
constexpr int kColumns = 200;
constexpr int kFurtherSessions = 2;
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

// Lets deferred deletions, the window's frames and a closed tab's release of its memory (a second after
// it goes) run, so that a figure is taken at rest. (Not waiting for the sessions' worker threads: those of
// the sessions still open never end.)
void settle(TestSupport::AppHarness& app)
{
    app.waitSettled();
    QTest::qWait(1500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Fills the tab's scrollback: more lines than it keeps, each as wide as the screen.
bool fillScrollback(TerminalTab* tab)
{
    auto* session = tab->session();
    if (!session)
        return false;
    QByteArray tail;
    const auto connection = QObject::connect(
        session, &SshSession::output, [&](const QByteArray& chunk) { tail = (tail + chunk).right(64); });
    tab->sendText("yes \"$(printf '%0" + QByteArray::number(kColumns) + "d' 7)\" | head -n " +
                  QByteArray::number(TerminalModel::kDefaultMaxLines + 1000) + "; echo fill-$((40+2))\r");
    const bool done = QTest::qWaitFor([&] { return tail.contains("fill-42"); }, 120000);
    QObject::disconnect(connection);
    // The tab may still be feeding the last of it to the model.
    return done && QTest::qWaitFor(
                       [&] {
                           const auto reader = tab->model()->read();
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

// Brings the shown tab's screen to the columns asked for, then fills its scrollback. The window is
// narrowed until the screen has them (the view keeps a margin, so the width per column is only known
// afterwards). The reader holds the model's lock: it goes at once.
void fillShownTab(TestSupport::AppHarness& app, TerminalTab* tab)
{
    const auto columns = [&] { return tab->model()->read().columns(); };
    for (int round = 0; round < 4 && columns() != kColumns; ++round) {
        QQuickWindow* window = app.window();
        window->resize(window->width() + (kColumns - columns()) * window->width() / std::max(1, columns()),
                       window->height());
        app.waitSettled();
    }
    if (columns() != kColumns)
        std::fprintf(stderr, "terminal memory bench: the screen has %d columns, not %d\n", columns(),
                     kColumns);
    if (!fillScrollback(tab)) {
        const auto reader = tab->model()->read();
        std::fprintf(stderr, "terminal memory bench: the model holds %d lines, not %d\n",
                     reader.scrollbackLines() + reader.rows(), TerminalModel::kDefaultMaxLines);
    }
}

// A further session to the host as a new tab of the terminal screen, as the screen's host picker opens
// it, connected and filled; none when it never connects.
TerminalTab* openFilledTab(TestSupport::AppHarness& app, const Json& host)
{
    TerminalTab* tab = TerminalSessions::instance().open(JsonUtil::toVariant(host).toMap());
    app.waitSettled();
    if (QTest::qWaitFor([&] { return Dialogs::instance().confirmOpen() || tab->connected(); }, 20000) &&
        Dialogs::instance().confirmOpen())
        Dialogs::instance().answer(true);
    if (!QTest::qWaitFor([&] { return tab->connected(); }, 30000)) {
        std::fprintf(stderr, "terminal memory bench: no session in a new tab: %s\n",
                     qPrintable(tab->screenText()));
        return nullptr;
    }
    QTest::qWait(500); // the prompt
    fillShownTab(app, tab);
    return tab;
}

// Closes the tab as the screen does once the close is confirmed, and waits until it and its session
// are gone.
void closeTab(TestSupport::AppHarness& app, TerminalTab* tab)
{
    const QPointer<TerminalTab> going(tab);
    const QPointer<SshSession> session(tab->session());
    TerminalSessions& sessions = TerminalSessions::instance();
    sessions.closeTab(int(sessions.tabs().indexOf(tab)));
    if (!QTest::qWaitFor([&] { return !going && !session; }, 10000))
        std::fprintf(stderr, "terminal memory bench: a closed tab stays\n");
    settle(app);
}

// The fixture is a fresh profile that holds nothing but the vault with the key for the sshd.
int measure(Fixture& fixture, const QStringList& arguments)
{
    const bool tsv = arguments.contains(QStringLiteral("--tsv"));
    // A desktop-sized window; the first session narrows it to 200 columns of the terminal.
    TestSupport::AppHarness app(QSize(1920, 1080));
    if (!app.ok())
        return 1;
    settle(app);
    const double atStart = residentMb();
    std::fprintf(stderr, "terminal memory bench: %.1f MB at the first screen\n", atStart);
    fixture.unlock(app);
    const OpenTerminal screen = openTerminalPage(app, fixture.host);
    if (!screen.page) {
        std::fprintf(stderr, "terminal memory bench: no session\n");
        return 1;
    }
    fillShownTab(app, screen.page->currentTab());
    settle(app);
    const double oneSession = residentMb();
    std::fprintf(stderr, "terminal memory bench: %.1f MB with one session\n", oneSession);

    // Further sessions as tabs of the same screen, each filled in turn while it is the one shown.
    std::vector<TerminalTab*> further;
    std::vector<double> added;
    for (double before = oneSession; int(further.size()) < kFurtherSessions;) {
        TerminalTab* tab = openFilledTab(app, fixture.host);
        if (!tab)
            return 1;
        further.push_back(tab);
        settle(app);
        const double now = residentMb();
        added.push_back(now - before);
        before = now;
    }
    const double mostAdded = *std::max_element(added.begin(), added.end());

    // Every line of the filled scrollback ends in a 7: one match per line, and none at all.
    const FindFigure onEveryLine = timeFind(screen.view, QStringLiteral("07"));
    const FindFigure nowhere = timeFind(screen.view, QStringLiteral("x"));
    for (TerminalTab* tab : further)
        closeTab(app, tab);

    // With the first session still open, ten more come and go.
    const double beforeRow = residentMb();
    std::vector<double> afterEach;
    for (int i = 0; i < kSessionsInARow; ++i) {
        TerminalTab* tab = openFilledTab(app, fixture.host);
        if (!tab)
            return 1;
        closeTab(app, tab);
        afterEach.push_back(residentMb());
    }
    screen.page->close();
    const double afterRow = afterEach.back();
    std::fprintf(stderr, "terminal memory bench: resident after each closed session (MB):");
    for (const double mb : afterEach)
        std::fprintf(stderr, " %.1f", mb);
    std::fprintf(stderr, "\n");
    QStringList eachAdded;
    for (const double mb : added)
        eachAdded << QString::number(mb, 'f', 1);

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
        {QStringLiteral("resident added by each further such session, as a tab (MB; most of %1)")
             .arg(eachAdded.join(QStringLiteral(", "))),
         mostAdded, QStringLiteral("<= 32")},
        {QStringLiteral("resident left after %1 tabs opened, filled and closed (MB; from %2)")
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

} // namespace

int main(int argc, char** argv)
{
    return runAgainstSshd(argc, argv, "terminal memory bench", measure);
}
