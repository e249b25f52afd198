/*
 * Runs the server binary as a child process with its output merged into server.log in a temporary
 * directory, then polls that log until the start-up line names the address it listens on. The mail
 * log it keeps in that same directory is polled by latestCode for mailed codes. Both waits sleep
 * on the calling thread and need no event loop. The destructor asks the process to end and kills
 * it if it is still running ten seconds later.
 */
#include "support/CloudServer.h"

#include "support/EnvironmentPath.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThread>
#include <stdexcept>

namespace TestSupport {

CloudServer::CloudServer()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create the server's data directory");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The constructor's readiness check reads this file by name, so the log must go here and not
    // to a pipe.
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
    // Port 0: the server binds a free port itself and names it in its start-up line, so servers of tests
    // running at the same time never race for one.
    m_process.start(environmentPath("ORVELLE_SERVER_BINARY"),
                    {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data-dir"),
                     m_dir.path(), QStringLiteral("--mail"), QStringLiteral("log"),
                     QStringLiteral("--argon2-memory-kib"), QStringLiteral("256"),
                     QStringLiteral("--argon2-iterations"), QStringLiteral("1")});
    if (!m_process.waitForStarted())
        throw std::runtime_error("orvelle-server did not start");
    // Ready once it has logged the address it listens on.
    const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    const QDeadlineTimer deadline(20000);
    // Polls every 50 ms for up to 20 s; a process that has already exited breaks out at once, so a
    // crash fails the test quickly instead of at the deadline.
    while (!deadline.hasExpired()) {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly)) {
            const auto match = listening.match(QString::fromUtf8(log.readAll()));
            if (match.hasMatch()) {
                m_url = QUrl(match.captured(1));
                return;
            }
        }
        if (m_process.state() != QProcess::Running)
            break;
        QThread::msleep(50);
    }
    throw std::runtime_error("orvelle-server did not come up");
}

CloudServer::~CloudServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate(); // SIGTERM to its PID
        // Gives the server 10 s to exit on its own; after that it is killed and awaited again.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
}

QString CloudServer::latestCode(const QString& email, const QString& kind) const
{
    const QRegularExpression code(QStringLiteral("code is (\\d{6})"));
    const QDeadlineTimer deadline(10000);
    // Rereads the whole log on each pass. A line counts only if it holds both the address and the
    // kind, and a later match overwrites an earlier one, so the code on the last matching line is
    // returned.
    do {
        QFile log(m_dir.filePath(QStringLiteral("mail.log")));
        QString found;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
                if (line.contains(email) && line.contains(kind)) {
                    const auto match = code.match(line);
                    if (match.hasMatch())
                        found = match.captured(1);
                }
            }
        }
        if (!found.isEmpty())
            return found;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    // No matching code within 10 s.
    return {};
}

} // namespace TestSupport
