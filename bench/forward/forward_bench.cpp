// Throughput of a local port forward: N MiB (default 1024) from a TCP source on 127.0.0.1 through a real
// sshd to a reader on our side, once through the session's local forward and once through `ssh -L` in
// the same run; the best of --runs passes of each counts. Prints the figures in MB/s and their ratio.

#include "core/Json.h"
#include "support/SshdFixture.h"
#include "terminal/KnownHostStore.h"
#include "terminal/SshSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A host-key store that knows no host and ignores trust and remove. Together with the prompt that
// always answers true, the session accepts whatever key the test sshd presents.
class AnyHostKey : public KnownHostStore
{
public:
    std::optional<Json> lookup(const QString&) const override { return std::nullopt; }
    QCoro::Task<> trust(const QString&, Json) override { co_return; }
    QCoro::Task<> remove(const QString&) override { co_return; }
};

// Listening on port 0 makes the kernel pick an unused loopback port, and the number is returned.
// The listener closes when probe is destroyed, so the caller binds that port afresh.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A TCP server on 127.0.0.1 that sends `bytes` to each connection, then closes it.
class Source
{
public:
    explicit Source(qint64 bytes) : m_bytes(bytes)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // On Linux, shutting down the listening socket makes the blocked accept4 in serve fail, so the
    // thread returns and join completes. The descriptor is closed after join, so serve never uses
    // a closed fd.
    ~Source()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        // One 1 MiB block of 'x' is sent over and over. Clients are served one at a time on this
        // thread, and each gets exactly m_bytes unless a send fails.
        std::vector<char> block(1 << 20, 'x');
        for (;;) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // A negative return ends the thread, as after shutdown in the destructor.
            if (client < 0)
                return;
            for (qint64 left = m_bytes; left > 0;) {
                const ssize_t sent = ::send(
                    client, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))), MSG_NOSIGNAL);
                // A zero or failed send abandons this client and moves on to the next accept.
                // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
                if (sent <= 0)
                    break;
                left -= sent;
            }
            ::close(client);
        }
    }

    qint64 m_bytes;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Connects to 127.0.0.1:port and reads until the end; MB/s, or 0 when fewer than `bytes` arrived. Retries
// the connection for a while (the forward may still be setting up).
double readAll(int port, qint64 bytes)
{
    int fd = -1;
    // Up to 200 attempts with a 50 ms wait between them, about 10 s in all. This covers ssh -L,
    // whose port may not be listening yet when this starts.
    for (int attempt = 0; attempt < 200; ++attempt) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        ::close(fd);
        fd = -1;
        // qWait processes Qt events while it waits rather than blocking the thread outright.
        QTest::qWait(50);
    }
    if (fd < 0)
        return 0;
    std::vector<char> buffer(1 << 20);
    qint64 received = 0;
    QElapsedTimer timer;
    // The timer starts only after connect succeeds, so connection setup is left out. Reading goes
    // on until the peer closes (recv returns 0) or an error occurs.
    timer.start();
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        received += got;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::close(fd);
    // A short transfer yields 0, which the callers' max never picks over a good pass. Example:
    // 1073741824 bytes in 2 s gives 536.9, in decimal MB/s.
    if (received < bytes) {
        std::fprintf(stderr, "forward bench: only %lld of %lld bytes arrived\n", (long long)received,
                     (long long)bytes);
        return 0;
    }
    return double(received) / 1e6 / seconds;
}

Json rule(int bindPort, int targetPort)
{
    Json entry = Json::object();
    entry["type"] = "local";
    entry["bindAddress"] = "127.0.0.1";
    entry["bindPort"] = bindPort;
    entry["targetHost"] = "127.0.0.1";
    entry["targetPort"] = targetPort;
    return entry;
}

double throughOurs(TestSupport::SshdFixture& sshd, const QString& privateKey, int sourcePort, qint64 bytes)
{
    // The lookup lambda returns this record for any key id, so the sshKeyId "1" below only has to
    // be present.
    const Json keyRecord = {{"privateKey", privateKey.trimmed().toStdString()}};
    SshSession session([&](const QString&) { return std::optional<Json>(keyRecord); },
                       std::make_shared<AnyHostKey>());
    session.setHostKeyPrompt([](HostKeyQuestion) -> QCoro::Task<bool> { co_return true; });
    const int port = freePort();
    Json host = Json::object();
    host["hostname"] = "127.0.0.1";
    host["port"] = sshd.port();
    host["username"] = sshd.userName().toStdString();
    host["authMethod"] = "ssh_key";
    host["sshKeyId"] = "1";
    host["portForwards"] = Json::array({rule(port, sourcePort)});
    session.connectToHost(host);
    // Waits up to 30 s until the session fails or the first forward leaves Starting. The check
    // after it requires Listening, so any other outcome returns 0.
    const bool listening = QTest::qWaitFor(
        [&] {
            return session.state() == SshSession::State::Failed ||
                   (!session.forwards().isEmpty() &&
                    session.forwards().first().state != ForwardStatus::State::Starting);
        },
        30000);
    if (!listening || session.forwards().isEmpty() ||
        session.forwards().first().state != ForwardStatus::State::Listening) {
        std::fprintf(stderr, "forward bench: the forward did not start\n");
        return 0;
    }
    const double rate = readAll(port, bytes);
    session.close();
    return rate;
}

// -N runs no remote command. ExitOnForwardFailure makes ssh end if it cannot bind the port.
// waitForStarted only means the process launched, so readAll's retries cover the wait until the
// forward listens.
double throughOpenSsh(TestSupport::SshdFixture& sshd, const QString& keyFile, int sourcePort, qint64 bytes,
                      const QStringList& options = {})
{
    const int port = freePort();
    QProcess ssh;
    ssh.setStandardInputFile(QProcess::nullDevice());
    ssh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ssh.start(QStringLiteral("ssh"),
              options + QStringList{QStringLiteral("-N"), QStringLiteral("-L"),
                                    QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(port).arg(sourcePort),
                                    QStringLiteral("-p"), QString::number(sshd.port()), QStringLiteral("-i"),
                                    keyFile, QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                                    QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                                    QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                                    QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                                    QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                                    sshd.userName() + QStringLiteral("@127.0.0.1")});
    if (!ssh.waitForStarted())
        return 0;
    const double rate = readAll(port, bytes);
    // kill followed by waitForFinished reaps ssh, so no forward from this pass lingers into the
    // next.
    ssh.kill();
    ssh.waitForFinished();
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool tsv = false;
    qint64 mib = 1024;
    // Two passes by default. --runs is clamped to at least 1, while --mb is taken as given.
    int runs = 2;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--tsv") {
            tsv = true;
        } else if (arg == "--mb" && i + 1 < argc) {
            mib = QByteArray(argv[++i]).toLongLong();
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, QByteArray(argv[++i]).toInt());
        } else {
            std::fprintf(stderr, "usage: %s [--tsv] [--mb N] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    TestSupport::SshdFixture sshd;
    // sshd must permit TCP forwarding for either client's -L to carry data.
    sshd.setExtraConfig(QStringLiteral("AllowTcpForwarding yes"));
    const auto key = sshd.generateKey(QStringLiteral("bench-ed25519"), QStringLiteral("ed25519"));
    sshd.authorize(key.publicKey);
    if (const QString error = sshd.start(); !error.isEmpty()) {
        std::fprintf(stderr, "forward bench: no sshd: %s\n", qPrintable(error));
        return 1;
    }
    // MiB to bytes by shifting: 1024 << 20 = 1073741824.
    const qint64 bytes = mib << 20;
    // A single source serves every connection of every pass, and each connection gets the full
    // byte count.
    Source source(bytes);
    const QString keyFile = sshd.directory() + QStringLiteral("/bench-ed25519");
    double ours = 0;
    double openssh = 0;
    double opensshSameCipher = 0;
    // The cipher and MAC our client negotiates with sshd, for a like-for-like figure.
    const QStringList sameCipher = {QStringLiteral("-c"), QStringLiteral("aes128-ctr"), QStringLiteral("-m"),
                                    QStringLiteral("hmac-sha2-256-etm@openssh.com")};
    // Each figure keeps its best over the passes. A failed measurement returns 0 and so never
    // lowers a figure already reached.
    for (int run = 0; run < runs; ++run) {
        std::fprintf(stderr, "forward bench: pass %d, %lld MiB through each forward\n", run + 1,
                     (long long)mib);
        ours = std::max(ours, throughOurs(sshd, key.privateKey, source.port(), bytes));
        openssh = std::max(openssh, throughOpenSsh(sshd, keyFile, source.port(), bytes));
        opensshSameCipher =
            std::max(opensshSameCipher, throughOpenSsh(sshd, keyFile, source.port(), bytes, sameCipher));
    }
    // Waits up to 30 s for the sessions' worker threads to end before the process exits.
    SshSession::waitForAllWorkers(std::chrono::seconds(30));
    // A zero here means every pass of that kind failed; then nothing is printed and the exit code
    // is 1.
    if (ours <= 0 || openssh <= 0 || opensshSameCipher <= 0)
        return 1;
    const struct
    {
        QString metric;
        double reference;
        const char* aim;
    } rows[] = {
        {QStringLiteral("%1 MiB through a local forward vs ssh -L (MB/s)").arg(mib), openssh, ">= 0.7"},
        {QStringLiteral("%1 MiB through a local forward vs ssh -L, aes128-ctr + hmac-sha2-256-etm (MB/s)")
             .arg(mib),
         opensshSameCipher, "-"},
    };
    // Both rows share the same ours and differ only in the reference. The ratio is ours /
    // reference, e.g. 700 against 1000 gives 0.70, which meets ">= 0.7".
    for (const auto& row : rows) {
        if (tsv)
            std::printf("%s\t%.1f\t%.1f\t%.2f\t%s\n", qPrintable(row.metric), ours, row.reference,
                        ours / row.reference, row.aim);
        else
            std::printf("%-80s %9.1f %9.1f %6.2f  %s\n", qPrintable(row.metric), ours, row.reference,
                        ours / row.reference, row.aim);
    }
    return 0;
}
