// SFTP throughput (not a test): a file of --mb MiB (default 1024) uploaded and downloaded through the files
// panel of the app window (offscreen, software rendering) and through OpenSSH's `sftp -b`, over the same
// sshd on 127.0.0.1 with the same key, in the same run; the best of --runs passes counts.
//   - the panel's copies go through its transfer queue over the terminal session's SFTP client, on the
//     session's worker thread, as a click on Upload or Download does; timed from the click until the
//     queue says the file is done;
//   - sftp is timed from when the file it writes appears (it has connected and opened it) until it ends;
//     once with its default cipher, once with the cipher and MAC our client negotiates;
//   - while the panel's copies run, the window is asked for a frame every 16 ms (a 60 Hz display with
//     something animating), so the intervals between frames, 99th percentile, show how long the UI
//     thread was kept from drawing.
#include "SshBenchFixture.h"
#include "SshBenchProbes.h"
#include "files/FilesPanel.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalSessions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtQml/qqmlextensionplugin.h>
#include <sys/resource.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(OrvellePlugin)

using namespace std::chrono_literals;
using namespace SshBench;

namespace {

constexpr const char* kFileName = "payload.bin";
constexpr int kFrameMs = 16; // a 60 Hz display

struct Folders
{
    QString local;  // the file to upload
    QString remote; // where uploads go (the same machine, through sshd)
    QString back;   // where downloads go
};

// Writes `bytes` of random data (a 16 MiB random block over and over; the cipher sees no difference).
bool writePayload(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(16 << 20, Qt::Uninitialized);
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        const qint64 piece = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), piece) != piece)
            return false;
    }
    return file.flush();
}

// CPU seconds used so far by this process's threads beside the UI thread, by the UI thread, and by the
// child processes that have ended (sftp with its ssh). On a busy machine these say more than the rates.
struct CpuUse
{
    double workers = 0;
    double ui = 0;
    double children = 0;
};

CpuUse cpuUse()
{
    CpuUse use;
    const QString self = QString::number(::getpid());
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const double seconds = double(file.readAll().split(' ').value(0).toLongLong()) / 1e9;
        (task == self ? use.ui : use.workers) += seconds;
    }
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    use.children = double(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
                   double(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
    return use;
}

// The cipher and MAC our client negotiates with sshd, for a like-for-like figure.
QStringList sameCipher()
{
    return {QStringLiteral("-c"), QStringLiteral("aes128-ctr"), QStringLiteral("-o"),
            QStringLiteral("MACs=hmac-sha2-256-etm@openssh.com")};
}

// Seconds that `sftp -b` takes for the batch of commands, from when `target` appears (sftp has connected
// and opened it) until sftp has ended; negative when it fails. How long sftp takes to connect (the server
// starts sftp-server through the user's login shell) is left out, as the panel's session is connected.
double sftpSeconds(const Fixture& fixture, const QStringList& commands, const QStringList& options,
                   const QString& target)
{
    QTemporaryFile batch;
    if (!batch.open())
        return -1;
    batch.write(commands.join(QLatin1Char('\n')).toUtf8() + '\n');
    batch.flush();
    QProcess sftp;
    sftp.setStandardInputFile(QProcess::nullDevice());
    sftp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    sftp.start(QStringLiteral("sftp"),
               options + QStringList{QStringLiteral("-b"), batch.fileName(), QStringLiteral("-P"),
                                     QString::number(fixture.sshd.port()), QStringLiteral("-i"),
                                     fixture.keyFile, QStringLiteral("-o"),
                                     QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                                     QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                                     QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                                     QStringLiteral("LogLevel=ERROR"), QStringLiteral("-o"),
                                     QStringLiteral("IdentitiesOnly=yes"),
                                     fixture.sshd.userName() + QStringLiteral("@127.0.0.1")});
    qint64 openedAt = -1;
    while (!sftp.waitForFinished(2)) {
        if (sftp.state() == QProcess::NotRunning)
            break;
        if (openedAt < 0 && QFileInfo::exists(target))
            openedAt = timer.nsecsElapsed();
    }
    if (openedAt < 0 || sftp.exitStatus() != QProcess::NormalExit || sftp.exitCode() != 0) {
        std::fprintf(stderr, "files bench: sftp failed (%s)\n",
                     qPrintable(commands.join(QStringLiteral("; "))));
        return -1;
    }
    return double(timer.nsecsElapsed() - openedAt) / 1e9;
}

QString quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

// The files panel of the terminal screen in the app window, and the window's frames while it copies.
class Panel
{
public:
    Panel(TestSupport::AppHarness& app, FilesPanel& panel) : m_app(app), m_panel(panel)
    {
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { m_waiter.poke(); });
        m_ticker.start(20);
        QObject::connect(m_panel.transfers(), &TransferQueue::activeChanged, &m_ticker,
                         [this] { m_waiter.poke(); });
        QObject::connect(&m_panel, &FilesPanel::pathChanged, &m_ticker, [this] { m_waiter.poke(); });
    }

    bool goTo(const QString& folder)
    {
        m_panel.goTo(folder);
        return m_waiter.wait([&] { return m_panel.path() == folder && !m_panel.loading(); }, 20000);
    }

    int rowOf(const QString& name) const
    {
        for (int row = 0; row < m_panel.entries()->rowCount(); ++row) {
            if (m_panel.entries()->entryAt(row).name == name)
                return row;
        }
        return -1;
    }

    // Seconds from `click` until the copy it queued is done, with the window's frame intervals meanwhile
    // added to `intervals`; negative when the copy fails.
    double copy(const std::function<void()>& click, std::vector<double>& intervals)
    {
        TransferQueue& queue = *m_panel.transfers();
        const int row = queue.rowCount();
        qint64 lastFrame = -1;
        QQuickWindow* window = m_app.window();
        const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, &m_ticker, [&] {
            const qint64 now = TapProxy::now();
            if (lastFrame >= 0)
                intervals.push_back((now - lastFrame) / 1e6);
            lastFrame = now;
        });
        // A frame asked for at the display's pace, as an animation would (the offscreen window has no
        // display to hold it back).
        QTimer vsync;
        vsync.setTimerType(Qt::PreciseTimer);
        QObject::connect(&vsync, &QTimer::timeout, window, &QQuickWindow::update);
        vsync.start(kFrameMs);
        QElapsedTimer timer;
        timer.start();
        click();
        if (!m_screenshot.isEmpty()) {
            const auto under = [&] {
                return queue.rowCount() > row &&
                       queue.data(queue.index(row), TransferQueue::ProgressRole).toDouble() > 0;
            };
            if (m_waiter.wait(under, 60000))
                window->grabWindow().save(m_screenshot);
            m_screenshot.clear();
        }
        const bool over = m_waiter.wait([&] { return queue.rowCount() > row && !queue.active(); }, 600000);
        const double seconds = timer.nsecsElapsed() / 1e9;
        QObject::disconnect(frames);
        if (!over || queue.stateAt(row) != TransferQueue::State::Done) {
            std::fprintf(stderr, "files bench: the panel's copy did not finish: %s\n",
                         over ? qPrintable(queue.errorAt(row)) : "time is up");
            return -1;
        }
        return seconds;
    }

    // The next copy saves a picture of the window once it is under way.
    void setScreenshot(const QString& path) { m_screenshot = path; }
    FilesPanel& controller() { return m_panel; }
    Waiter& waiter() { return m_waiter; }

private:
    TestSupport::AppHarness& m_app;
    FilesPanel& m_panel;
    Waiter m_waiter;
    QTimer m_ticker;
    QString m_screenshot;
};

FilesPanel* openFilesPanel(TestSupport::AppHarness& app)
{
    QQuickItem* button = app.item(QStringLiteral("filesButton"));
    if (!button || !QTest::qWaitFor([&] { return button->isEnabled(); }, 30000))
        return nullptr;
    app.click(button);
    QQuickItem* panel = app.waitStill(QStringLiteral("filesPanel"));
    return panel ? qobject_cast<FilesPanel*>(panel->property("controller").value<QObject*>()) : nullptr;
}

// One direction's best rates over the passes (MB/s): ours, sftp, and sftp with our cipher and MAC.
struct Rates
{
    double ours = 0;
    double sftp = 0;
    double sftpSameCipher = 0;
};

struct Figures
{
    Rates upload;
    Rates download;
    std::vector<double> frameIntervals; // ms
};

bool sameSize(const QString& path, qint64 bytes)
{
    if (QFileInfo(path).size() == bytes)
        return true;
    std::fprintf(stderr, "files bench: %s has %lld bytes, not %lld\n", qPrintable(path),
                 (long long)QFileInfo(path).size(), (long long)bytes);
    return false;
}

// One direction of a pass: `sftpCommand` (which writes `sftpTarget`) with sftp's default cipher and with
// ours, then `click` in the panel (which writes `panelTarget`). Keeps the best rates; false on failure.
bool measure(const char* direction, const Fixture& fixture, Panel& panel, qint64 bytes,
             const QString& sftpCommand, const QString& sftpTarget, const std::function<void()>& click,
             const QString& panelTarget, Rates& best, std::vector<double>& frameIntervals)
{
    const double mb = double(bytes) / 1e6;
    double sftpCpu[2] = {0, 0};
    double sftpRate[2] = {0, 0};
    const QStringList options[2] = {{}, sameCipher()};
    for (int i = 0; i < 2; ++i) {
        const CpuUse before = cpuUse();
        const double seconds = sftpSeconds(fixture, {sftpCommand}, options[i], sftpTarget);
        sftpCpu[i] = cpuUse().children - before.children;
        if (seconds < 0 || !sameSize(sftpTarget, bytes))
            return false;
        QFile::remove(sftpTarget);
        sftpRate[i] = mb / seconds;
    }
    const CpuUse before = cpuUse();
    const double seconds = panel.copy(click, frameIntervals);
    const CpuUse after = cpuUse();
    if (seconds < 0 || !sameSize(panelTarget, bytes))
        return false;
    std::fprintf(
        stderr,
        "files bench: %s: %.1f MB/s (sftp %.1f, same cipher %.1f); CPU s: ours %.2f + UI thread %.2f, "
        "sftp and ssh %.2f (same cipher %.2f)\n",
        direction, mb / seconds, sftpRate[0], sftpRate[1], after.workers - before.workers,
        after.ui - before.ui, sftpCpu[0], sftpCpu[1]);
    best.ours = std::max(best.ours, mb / seconds);
    best.sftp = std::max(best.sftp, sftpRate[0]);
    best.sftpSameCipher = std::max(best.sftpSameCipher, sftpRate[1]);
    return true;
}

// One pass: up, then down. False when something failed.
bool pass(const Fixture& fixture, Panel& panel, const Folders& folders, qint64 bytes, Figures& figures)
{
    const QString source = folders.local + QLatin1Char('/') + QLatin1String(kFileName);
    const QString uploaded = folders.remote + QLatin1Char('/') + QLatin1String(kFileName);
    const QString downloaded = folders.back + QLatin1Char('/') + QLatin1String(kFileName);
    const QString sftpUploaded = folders.remote + QStringLiteral("/sftp-copy.bin");
    const QString sftpDownloaded = folders.back + QStringLiteral("/sftp-copy.bin");

    if (!measure(
            "up", fixture, panel, bytes,
            QStringLiteral("put ") + quoted(source) + QLatin1Char(' ') + quoted(sftpUploaded), sftpUploaded,
            [&] { panel.controller().upload({QUrl::fromLocalFile(source)}); }, uploaded, figures.upload,
            figures.frameIntervals))
        return false;
    // The panel lists the folder again after the upload; the file's row is downloaded.
    if (!panel.waiter().wait([&] { return panel.rowOf(QLatin1String(kFileName)) >= 0; }, 20000)) {
        std::fprintf(stderr, "files bench: the uploaded file is not listed\n");
        return false;
    }
    if (!measure(
            "down", fixture, panel, bytes,
            QStringLiteral("get ") + quoted(uploaded) + QLatin1Char(' ') + quoted(sftpDownloaded),
            sftpDownloaded, [&] { panel.controller().download(panel.rowOf(QLatin1String(kFileName))); },
            downloaded, figures.download, figures.frameIntervals))
        return false;
    QFile::remove(downloaded);
    QFile::remove(uploaded);
    panel.controller().refresh();
    return true;
}

int copyBothWays(Fixture& fixture, const QStringList& args)
{
    bool tsv = false;
    qint64 mib = 1024;
    int runs = 1;
    QString screenshot;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--tsv")) {
            tsv = true;
        } else if (args[i] == QLatin1String("--mb") && i + 1 < args.size()) {
            mib = std::max<qint64>(1, args[++i].toLongLong());
        } else if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
            screenshot = args[++i];
        } else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: %s [--tsv] [--mb N] [--runs N] [--screenshot FILE]\n",
                         qPrintable(args.first()));
            return 2;
        }
    }

    QTemporaryDir work;
    const QString base = QFileInfo(work.path()).canonicalFilePath();
    const Folders folders{base + QStringLiteral("/local"), base + QStringLiteral("/remote"),
                          base + QStringLiteral("/back")};
    for (const QString& folder : {folders.local, folders.remote, folders.back})
        QDir().mkpath(folder);
    const qint64 bytes = mib << 20;
    if (!writePayload(folders.local + QLatin1Char('/') + QLatin1String(kFileName), bytes)) {
        std::fprintf(stderr, "files bench: could not write the file to copy\n");
        return 1;
    }

    Figures figures;
    bool ok = false;
    {
        TestSupport::AppHarness app(QSize(1400, 900));
        if (!app.ok())
            return 1;
        fixture.unlock(app);
        const OpenTerminal terminal = openTerminalPage(app, fixture.host);
        FilesPanel* controller = terminal.page ? openFilesPanel(app) : nullptr;
        if (controller) {
            controller->setDownloadFolder(QUrl::fromLocalFile(folders.back));
            Panel panel(app, *controller);
            ok = panel.goTo(folders.remote);
            panel.setScreenshot(screenshot);
            for (int run = 0; ok && run < runs; ++run) {
                std::fprintf(stderr, "files bench: pass %d, %lld MiB each way\n", run + 1, (long long)mib);
                ok = pass(fixture, panel, folders, bytes, figures);
            }
        } else {
            std::fprintf(stderr, "files bench: the files panel did not open\n");
        }
        TerminalSessions::instance().closeAll();
        app.waitSettled();
    }
    work.remove();
    SshSession::waitForAllWorkers(30s);
    if (!ok)
        return 1;

    const std::vector<Row> rows = {
        {QStringLiteral("%1 MiB upload through the files panel vs sftp (MB/s)").arg(mib), figures.upload.ours,
         figures.upload.sftp, QStringLiteral(">= 0.8")},
        {QStringLiteral("%1 MiB download through the files panel vs sftp (MB/s)").arg(mib),
         figures.download.ours, figures.download.sftp, QStringLiteral(">= 0.8")},
        {QStringLiteral("%1 MiB upload vs sftp, aes128-ctr + hmac-sha2-256-etm (MB/s)").arg(mib),
         figures.upload.ours, figures.upload.sftpSameCipher, QStringLiteral("-")},
        {QStringLiteral("%1 MiB download vs sftp, aes128-ctr + hmac-sha2-256-etm (MB/s)").arg(mib),
         figures.download.ours, figures.download.sftpSameCipher, QStringLiteral("-")},
        {QStringLiteral("frame interval p99 while the panel copies (ms; %1 frames, p50 %2)")
             .arg(figures.frameIntervals.size())
             .arg(percentile(figures.frameIntervals, 0.5), 0, 'f', 1),
         percentile(figures.frameIntervals, 0.99), -1, QStringLiteral("<= 33 ms")},
    };
    printRows(rows, tsv);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return runAgainstSshd(argc, argv, "files bench", copyBothWays);
}
