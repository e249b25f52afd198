#include "JumpRelay.h"

#include "SshClient.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Above this much waiting in either direction, that side is not read until it drains.
constexpr qsizetype kMaxPending = 256 * 1024;

} // namespace

void relayJumpChannel(SshClient& jumpHost, int fd, const std::function<bool()>& stopped)
{
    ssh_session session = jumpHost.session();
    ssh_channel channel = jumpHost.channel();
    ssh_set_blocking(session, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    QByteArray toSocket;  // from the channel, for the next hop
    QByteArray toChannel; // from the next hop, for the channel
    char buffer[32 * 1024];
    while (!stopped()) {
        pollfd fds[2] = {{ssh_get_fd(session), POLLIN, 0}, {fd, 0, 0}};
        if (toChannel.size() < kMaxPending)
            fds[1].events |= POLLIN;
        if (!toSocket.isEmpty())
            fds[1].events |= POLLOUT;
        // The time-out only bounds how long a stop request waits.
        if (::poll(fds, 2, 100) < 0 && errno != EINTR)
            break;

        // Reading the channel also lets libssh handle the jump host's other packets and send what it
        // could not send before.
        bool ended = false;
        while (toSocket.size() < kMaxPending) {
            const int got = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0);
            if (got == SSH_ERROR) {
                ended = true;
                break;
            }
            if (got <= 0)
                break;
            toSocket.append(buffer, got);
        }
        while (!toSocket.isEmpty()) {
            const ssize_t sent =
                ::send(fd, toSocket.constData(), size_t(toSocket.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (sent <= 0) {
                ended = true;
                break;
            }
            toSocket.remove(0, sent);
        }
        if (ended || (toSocket.isEmpty() && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))))
            break;

        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break; // the next hop's client closed its socket
            if (got > 0)
                toChannel.append(buffer, qsizetype(got));
        }
        if (!toChannel.isEmpty()) {
            const int written = ssh_channel_write(channel, toChannel.constData(), uint32_t(toChannel.size()));
            if (written < 0)
                break;
            toChannel.remove(0, written);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
}
