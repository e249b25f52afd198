#pragma once

// What the terminal benchmarks over SSH measure with: percentiles, an event loop that waits on a
// condition without throttling the session, the shell commands that flood a terminal, and a relay that
// tells when a key press's bytes have left the app's socket.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>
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
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace SshBench {

struct Row
{
    QString metric;
    double ours;
    double reference; // < 0: none
    QString aim;
};

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// The calling thread's time on a core and time waiting for one, in ns, from the scheduler's statistics
// (zeros where the kernel keeps none).
inline std::pair<qint64, qint64> threadSchedule()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return {fields.value(0).toLongLong(), fields.value(1).toLongLong()};
}

// Output past the echo of the command that starts a flood: the flood's own output is arriving.
inline constexpr qint64 kFloodUnderWay = 16 * 1024;

// A shell command that prints an `ls -l`-like line without end.
inline const QByteArray endlessFlood =
    "yes 'drwxr-xr-x  2 root root    4096 Dec 16 09:03 some-directory-name/with/a/path'";

// The shell command that prints `mb` MB of text and then a marker computed by the shell.
inline QByteArray floodCommand(int mb)
{
    return endlessFlood + " | head -c " + QByteArray::number(mb) + "000000; echo flood-$((40+2))\r";
}

// Runs the event loop until `predicate` holds or the time is up. QTest::qWaitFor sleeps 10 ms between
// rounds of events, which would throttle the session (its output waits for the owner) and add up to
// 10 ms to every figure; here the handlers that change the state call poke(), which ends the loop at once.
class Waiter
{
public:
    bool wait(std::function<bool()> predicate, int timeoutMs)
    {
        if (predicate())
            return true;
        QEventLoop loop;
        m_predicate = std::move(predicate);
        m_loop = &loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(timeoutMs);
        loop.exec();
        m_loop = nullptr;
        const bool held = m_predicate();
        m_predicate = {};
        return held;
    }

    void poke()
    {
        if (m_loop && m_predicate && m_predicate())
            m_loop->quit();
    }

private:
    std::function<bool()> m_predicate;
    QEventLoop* m_loop = nullptr;
};

// A TCP relay between the app's session and sshd that notes when bytes from the app arrive: the moment a
// key press's bytes have left the app's socket. Runs on a thread of its own; one connection at a time.
class TapProxy
{
public:
    ~TapProxy() { stop(); }

    bool start(int targetPort)
    {
        m_targetPort = targetPort;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(m_stopPipe, O_CLOEXEC) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (m_thread.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const auto written = ::write(m_stopPipe[1], &byte, 1);
            m_thread.join();
        }
        for (int* fd : {&m_listen, &m_stopPipe[0], &m_stopPipe[1]}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int port() const { return m_port; }

    // The first arrival of bytes from the app at or after `since` (steady clock, ns); -1 if none yet.
    qint64 firstUpstreamAfter(qint64 since) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::lower_bound(m_upstream.begin(), m_upstream.end(), since);
        return it == m_upstream.end() ? -1 : *it;
    }

    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    static bool writeAll(int fd, const char* data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size_t(size));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }

    // Reads what the socket holds; `arrivedAt` is when the kernel received it (steady clock, ns) where the
    // socket reports that.
    static ssize_t receive(int fd, std::vector<char>& buffer, qint64& arrivedAt)
    {
        iovec io{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &message, 0);
        for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            // The stamp is wall-clock time: moved onto the steady clock by the two clocks' difference now.
            const auto wallNow = std::chrono::system_clock::now().time_since_epoch();
            const qint64 wall = std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow).count();
            arrivedAt = now() - (wall - (qint64(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec));
        }
        return got;
    }

    void run()
    {
        int app = -1;
        int server = -1;
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            std::vector<pollfd> fds = {{m_stopPipe[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            if (app >= 0)
                fds.push_back({app, POLLIN, 0});
            if (server >= 0)
                fds.push_back({server, POLLIN, 0});
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                const int accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0) {
                    closeBoth(app, server);
                    app = accepted;
                    // The kernel notes when each of the app's packets arrived, so the relay's own wake-up
                    // does not count in the figures.
                    const int on = 1;
                    ::setsockopt(app, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
                    server = connectToTarget();
                    if (server < 0)
                        closeBoth(app, server);
                }
            }
            bool broken = false;
            for (size_t i = 2; i < fds.size() && !broken; ++i) {
                if (!fds[i].revents)
                    continue;
                const bool fromApp = fds[i].fd == app;
                qint64 arrivedAt = -1;
                const ssize_t got = receive(fds[i].fd, buffer, arrivedAt);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    broken = true;
                    break;
                }
                if (fromApp) {
                    std::lock_guard lock(m_mutex);
                    m_upstream.push_back(arrivedAt >= 0 ? arrivedAt : now());
                }
                broken = !writeAll(fromApp ? server : app, buffer.data(), got);
            }
            if (broken)
                closeBoth(app, server);
        }
        closeBoth(app, server);
    }

    int connectToTarget() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(m_targetPort));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }

    static void closeBoth(int& a, int& b)
    {
        for (int* fd : {&a, &b}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int m_targetPort = 0;
    int m_port = 0;
    int m_listen = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<qint64> m_upstream;
};

// Prints the rows: tab-separated for scripts/bench (metric, ours, reference, ratio, aim) or as a table.
inline void printRows(const std::vector<Row>& rows, bool tsv)
{
    for (const Row& row : rows) {
        const QString reference =
            row.reference < 0 ? QStringLiteral("-") : QString::number(row.reference, 'f', 1);
        const QString ratio =
            row.reference <= 0 ? QStringLiteral("-") : QString::number(row.ours / row.reference, 'f', 2);
        if (tsv)
            std::printf("%s\t%.2f\t%s\t%s\t%s\n", qPrintable(row.metric), row.ours, qPrintable(reference),
                        qPrintable(ratio), qPrintable(row.aim));
        else
            std::printf("%-70s %9.2f %10s %7s  %s\n", qPrintable(row.metric), row.ours, qPrintable(reference),
                        qPrintable(ratio), qPrintable(row.aim));
    }
}

} // namespace SshBench
