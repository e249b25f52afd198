/*
 * Drives the real application process for end-to-end tests. start launches the binary, optionally
 * behind a wrapper command, with its own home directory, test hook socket and cloud URL, then
 * waits until the hook answers with routes. Each query opens a fresh local-socket connection,
 * writes one line of compact JSON and reads one JSON line back; items, routes, terminal text and
 * screenshots all go through request. Input goes to the real X server through xdotool, at the
 * coordinates the hook reports for each item. The wait helpers poll every 100 ms while processing
 * events, and stop, which the destructor also calls, ends the process.
 */
#include "AppDriver.h"

#include "app/StandsStill.h"
#include "support/EnvironmentPath.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>

namespace E2e {

AppDriver::AppDriver(QString label, QString home, QString cloudUrl, QString screenshotDir)
    : m_label(std::move(label)), m_home(std::move(home)), m_cloudUrl(std::move(cloudUrl)),
      m_screenshotDir(std::move(screenshotDir))
{
    // The socket lives inside this driver's home, so two drivers with different homes never share
    // a hook.
    m_socketPath = QDir(m_home).filePath(QStringLiteral("hook.sock"));
}

AppDriver::~AppDriver()
{
    stop();
}

// Returns an empty string on success and otherwise a reason, with the app log appended once the
// process is up. The wrapper's first element becomes the program and the app binary is its last
// argument; with an empty wrapper, the binary itself is the program.
QString AppDriver::start(const QStringList& wrapper)
{
    QDir().mkpath(m_home);
    QDir().mkpath(m_screenshotDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and the XDG directories point into m_home, so settings and caches from separate runs or
    // drivers stay apart.
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(m_home).filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(m_home).filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("ORVELLE_TEST_HOOK_SOCKET"), m_socketPath);
    env.insert(QStringLiteral("ORVELLE_CLOUD_URL"), m_cloudUrl);
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the real X server, not offscreen
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Output and errors are both written to app.log, which log() reads back for failure messages.
    m_process.setStandardOutputFile(QDir(m_home).filePath(QStringLiteral("app.log")));
    QStringList command = wrapper;
    command << TestSupport::environmentPath("ORVELLE_APP_BINARY");
    m_process.start(command.takeFirst(), command);
    if (!m_process.waitForStarted())
        return QStringLiteral("the app did not start");
    // The socket file can exist before the hook answers; a non-empty route list shows that it
    // replies.
    if (!waitFor([this] { return QFile::exists(m_socketPath) && !routes().isEmpty(); }))
        return QStringLiteral("the app's window did not come up: ") + log();
    return {};
}

void AppDriver::stop()
{
    // Returns at once when nothing is running, so the destructor's call after an explicit stop
    // does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM to its PID
    // The app gets 10 s to exit on its own before it is killed, followed by a further 5 s wait.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString AppDriver::log() const
{
    QFile file(QDir(m_home).filePath(QStringLiteral("app.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QJsonObject AppDriver::request(const QJsonObject& request)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    // On a failed connection, or when no full line arrives within 10 s, the result is an empty
    // object. Callers then see missing fields, and items() returns an empty list.
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    const QDeadlineTimer deadline(10000);
    while (!socket.canReadLine() && !deadline.hasExpired())
        socket.waitForReadyRead(100);
    return QJsonDocument::fromJson(socket.readLine()).object();
}

QList<Item> AppDriver::items()
{
    QList<Item> list;
    const QJsonArray array = request({{"cmd", "items"}}).value("items").toArray();
    for (const auto& value : array) {
        const QJsonObject o = value.toObject();
        Item entry;
        entry.name = o.value("name").toString();
        // The visible band comes from visibleY and visibleH: visibleY 100 with visibleH 400 gives
        // a band from 100 to 500.
        entry.rect = QRectF(o.value("x").toDouble(), o.value("y").toDouble(), o.value("w").toDouble(),
                            o.value("h").toDouble());
        entry.visibleTop = o.value("visibleY").toDouble();
        entry.visibleBottom = entry.visibleTop + o.value("visibleH").toDouble();
        entry.text = o.value("text").toString();
        // An item that reports no enabled field counts as enabled.
        entry.enabled = o.value("enabled").toBool(true);
        list.append(entry);
    }
    return list;
}

std::optional<Item> AppDriver::item(const QString& name)
{
    // The topmost of several items with one name is the last drawn.
    std::optional<Item> found;
    // Later matches overwrite earlier ones, so the result is the last one listed.
    for (const Item& candidate : items())
        if (candidate.name == name)
            found = candidate;
    return found;
}

bool AppDriver::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
    // One final check after the deadline lets a condition that became true during the last sleep
    // still count.
    return condition();
}

std::optional<Item> AppDriver::waitForItem(const QString& name, int timeoutMs)
{
    // An item counts as shown once it is enabled and stands still between two looks.
    std::optional<Item> found;
    TestSupport::StillnessWatch watch;
    const bool settled = waitFor(
        [&] {
            // found is refreshed on every poll. On success it holds the item from the final look,
            // and on timeout nullopt is returned even if an item was seen.
            found = item(name);
            return watch.look(found && found->enabled ? std::optional(found->rect) : std::nullopt);
        },
        timeoutMs);
    return settled ? found : std::nullopt;
}

std::optional<Item> AppDriver::waitForText(const QString& name, const QString& text, int timeoutMs)
{
    std::optional<Item> found;
    // waitFor's result is ignored: found is set only by a match, so a timeout leaves it empty.
    // Within one poll, the last matching item wins.
    waitFor(
        [&] {
            for (const Item& candidate : items())
                if (candidate.name == name && candidate.text == text)
                    found = candidate;
            return found.has_value();
        },
        timeoutMs);
    return found;
}

bool AppDriver::waitForGone(const QString& name, int timeoutMs)
{
    // This also succeeds when the hook does not answer, since a failed request yields no items.
    return waitFor([&] { return !item(name).has_value(); }, timeoutMs);
}

QString AppDriver::describeItems()
{
    QStringList parts;
    for (const Item& shown : items()) {
        // Gives, for example, "save@10,20 80x30" with the item's text appended in quotes.
        QString part = QStringLiteral("%1@%2,%3 %4x%5")
                           .arg(shown.name)
                           .arg(shown.rect.x())
                           .arg(shown.rect.y())
                           .arg(shown.rect.width())
                           .arg(shown.rect.height());
        if (!shown.text.isEmpty())
            part += QStringLiteral(" \"%1\"").arg(shown.text.left(40));
        if (!shown.enabled)
            part += QStringLiteral(" (disabled)");
        parts << part;
    }
    return parts.join(QStringLiteral("; "));
}

QString AppDriver::terminalText()
{
    return request({{"cmd", "terminal"}}).value("text").toString();
}

QStringList AppDriver::routes()
{
    QStringList list;
    for (const auto& value : request({{"cmd", "routes"}}).value("routes").toArray())
        list << value.toString();
    return list;
}

bool AppDriver::xdotool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    // Fails if xdotool does not finish within 10 s or exits with a nonzero code.
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

bool AppDriver::clickAt(QPointF point)
{
    // Coordinates are rounded to whole pixels, and button 1 is the left button.
    return xdotool({QStringLiteral("mousemove"), QString::number(qRound(point.x())),
                    QString::number(qRound(point.y())), QStringLiteral("click"), QStringLiteral("1")});
}

std::optional<Item> AppDriver::scrollIntoView(const QString& name)
{
    auto found = waitForItem(name);
    const QList<Item> shown = items();
    if (!found || shown.isEmpty())
        return found;
    // What lies outside the open band of a scrolled area is reached with the wheel, as a person would:
    // turned at the window's middle height, in the margin just left of the item, where no field of its
    // own (a text box scrolls its own text) takes the wheel.
    const double middleY = shown.first().rect.center().y(); // the first item is the window's root
    // The loop makes at most 40 wheel turns and stops early once the item can no longer be found.
    for (int turn = 0; turn < 40 && found; ++turn) {
        const double y = found->rect.center().y();
        // The item's centre must lie more than 8 px inside its visible band. With a band from 100
        // to 500, a centre at 495 does not count, so the wheel turns down.
        if (y > found->visibleTop + 8 && y < found->visibleBottom - 8)
            return found;
        // Clamped to x = 1 so that an item at the left edge still gets a point on screen.
        const double x = std::max(1.0, found->rect.left() - 8);
        xdotool({QStringLiteral("mousemove"), QString::number(qRound(x)), QString::number(qRound(middleY)),
                 QStringLiteral("click"),
                 y >= found->visibleBottom - 8 ? QStringLiteral("5") : QStringLiteral("4")});
        // After each turn the item is looked up again and allowed to settle, because its rect and
        // band have moved.
        found = waitForItem(name);
    }
    return found;
}

bool AppDriver::click(const QString& name)
{
    const auto found = scrollIntoView(name);
    // False when the item never settles or cannot be found.
    if (!found)
        return false;
    return clickAt(found->rect.center());
}

bool AppDriver::typeInto(const QString& name, const QString& text)
{
    if (!click(name))
        return false;
    // Selecting everything first makes the typed text replace what the field held.
    key(QStringLiteral("ctrl+a"));
    type(text);
    return true;
}

void AppDriver::type(const QString& text)
{
    // xdotool types a line feed as a key the toolkit ignores; line ends are pressed as Return instead.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // For "a\n\nb" the lines are "a", "" and "b", so this types a, presses Return twice, then
    // types b.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            key(QStringLiteral("Return"));
        if (!lines[i].isEmpty())
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                     QStringLiteral("--"), lines[i]});
    }
}

void AppDriver::key(const QString& keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"), keys});
}

QString AppDriver::screenshot(const QString& step)
{
    const QString path =
        QDir(m_screenshotDir)
            .filePath(
                QStringLiteral("%1-%2-%3.png").arg(m_label).arg(++m_shot, 2, 10, QLatin1Char('0')).arg(step));
    // The hook's reply is not checked, so the path is returned even if no file was written.
    request({{"cmd", "screenshot"}, {"path", path}});
    return path;
}

} // namespace E2e
