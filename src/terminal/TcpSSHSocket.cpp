/*
 * Opens the TCP socket beneath an SSH client. The host name is resolved first, and the lookup can
 * be cancelled. Each address is then tried in turn with a non-blocking connect that a readable
 * cancel descriptor can interrupt, and the connected socket is switched back to blocking mode.
 * Failures become plain AppErrors carrying the system's text; when every address fails, the error
 * of the last one tried is reported. The move operations and the destructor keep a single owner of
 * the descriptor, using -1 for none. destroy() resets the connection, while close() lets data
 * already written drain out.
 */
#include "TcpSSHSocket.h"

#include "core/AppError.h"
#include "terminal/NameLookup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    // The strerror text in the local 8-bit encoding, e.g. for ECONNREFUSED or a lookup's
    // EAI_SYSTEM error.
    return QString::fromLocal8Bit(std::strerror(error));
}

// Waits for a non-blocking connect to finish; returns 0 or the socket error, or -1 when cancelled.
int finishConnect(int fd, int cancelFd)
{
    pollfd fds[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    // With no cancel descriptor only the socket entry is passed to poll, so the -1 entry is never
    // watched.
    const nfds_t count = cancelFd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, -1); // no time-out of our own: the system's applies
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Cancellation is checked before readiness, so a cancel arriving together with completion
        // still wins.
        if (count == 2 && fds[1].revents != 0)
            return -1;
        // POLLOUT, POLLERR and POLLHUP all end the wait; the connect's real outcome is read from
        // SO_ERROR below.
        if (fds[0].revents != 0)
            break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR yields 0 when the connect succeeded, else its pending error such as ECONNREFUSED or
    // ETIMEDOUT.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

TcpSSHSocket TcpSSHSocket::open(const QString& host, int port, int cancelFd,
                                const std::function<void()>& onResolved)
{
    // Only the range is checked here, so port 0 passes through to the lookup.
    if (port < 0 || port > 65535)
        throw AppError::plain(QStringLiteral("Invalid port %1 for %2").arg(port).arg(host));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV; // no AI_ADDRCONFIG: it hides 127.0.0.1 on hosts with loopback only
    const NameLookup::Addresses found =
        NameLookup::resolve(host.toUtf8(), QByteArray::number(port), hints, cancelFd);
    if (found.cancelled)
        throw AppError::plain(QStringLiteral("Connection cancelled"));
    if (found.status != 0) {
        const QString reason = found.status == EAI_SYSTEM
                                   ? systemError(found.systemError)
                                   : QString::fromLocal8Bit(gai_strerror(found.status));
        throw AppError::plain(QStringLiteral("Failed host lookup: '%1' (%2)").arg(host, reason));
    }
    if (onResolved)
        onResolved();

    // This default is reported only if the loop tries no address at all.
    int lastError = ECONNREFUSED;
    for (const addrinfo* address = found.first.get(); address; address = address->ai_next) {
        // SOCK_NONBLOCK makes connect return EINPROGRESS, so the cancel descriptor can be watched
        // while it completes.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        int error = 0;
        // Immediate success leaves error at 0; any errno other than EINPROGRESS moves on to the
        // next address.
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0)
            error = errno == EINPROGRESS ? finishConnect(fd, cancelFd) : errno;
        // No object owns the descriptor yet, so it is closed here before throwing.
        if (error == -1) {
            ::close(fd);
            throw AppError::plain(QStringLiteral("Connection cancelled"));
        }
        if (error == 0) {
            // Back to blocking mode; the SSH library polls before every read and write.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return TcpSSHSocket(fd);
        }
        // Each failure overwrites the last. For example, if the first address gives EHOSTUNREACH
        // and the second ECONNREFUSED, the message says connection refused.
        lastError = error;
        ::close(fd);
    }
    throw AppError::plain(QStringLiteral("Connection to %1 port %2 failed: %3")
                              .arg(host)
                              .arg(port)
                              .arg(systemError(lastError)));
}

// The source is left at -1 so that its destructor closes nothing.
TcpSSHSocket::TcpSSHSocket(TcpSSHSocket&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

TcpSSHSocket& TcpSSHSocket::operator=(TcpSSHSocket&& other) noexcept
{
    // Without this guard, a self-move would destroy the very descriptor it is meant to keep.
    if (this != &other) {
        destroy();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

TcpSSHSocket::~TcpSSHSocket()
{
    destroy();
}

int TcpSSHSocket::duplicateForLibrary() const
{
    // Returns -1 when there is no socket; otherwise a new close-on-exec descriptor of the same
    // socket, or -1 if fcntl fails.
    return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

void TcpSSHSocket::shutdownBoth(int fd)
{
    // shutdown stops traffic but keeps the descriptor number valid, so other holders never see it
    // reused.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void TcpSSHSocket::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

void TcpSSHSocket::destroy()
{
    if (m_fd < 0)
        return;
    // A linger of on with a zero time makes close send a reset instead of the normal ending.
    const linger abortive{1, 0}; // close with a reset: unsent data is dropped
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
}
