/*
 * Relays ssh-agent traffic for a libssh session: openChannel connects to the local agent socket
 * for each agent channel the server opens and keeps a Link holding the channel, the socket and
 * their callbacks. fromChannel writes channel data to the socket, and fromAgent reads the socket
 * when the event loop polls it and writes to the channel. The callbacks only set a Link's ended
 * flag, and sweep frees ended links afterwards. Links live in a std::list, so the Link addresses
 * handed to libssh as userdata stay valid as others are added or erased.
 */
#include "AgentForwarding.h"

#include <QByteArray>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct AgentForwarding::Link
{
    AgentForwarding* owner = nullptr;
    ssh_channel channel = nullptr;
    int fd = -1;
    // True while the socket is registered with m_event, so it must be removed from it before the
    // socket is closed.
    bool polled = false;
    // Set by a callback when either direction stops; sweep acts on it.
    bool ended = false;
    ssh_channel_callbacks_struct callbacks{};
};

namespace {

// A new connection to the local agent, or -1.
int connectToAgent()
{
    const QByteArray path = qgetenv("SSH_AUTH_SOCK");
    sockaddr_un address{};
    // The path must leave room for a terminating zero, since sun_path is terminated only by the
    // zero-filling of address.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Agent messages are small: the whole piece goes to the agent before the worker goes on.
bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        // MSG_NOSIGNAL makes a closed agent socket return an error instead of raising SIGPIPE.
        const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= size_t(written);
    }
    return true;
}

int fromChannel(ssh_session, ssh_channel, void* data, uint32_t length, int, void* userdata)
{
    auto* link = static_cast<AgentForwarding::Link*>(userdata);
    // Once the link has ended, further data is dropped, but the full length is still reported as
    // consumed.
    if (!link->ended && !writeAll(link->fd, static_cast<const char*>(data), length))
        link->ended = true;
    return int(length);
}

void channelEnded(ssh_session, ssh_channel, void* userdata)
{
    static_cast<AgentForwarding::Link*>(userdata)->ended = true;
}

int fromAgent(socket_t fd, int, void* userdata)
{
    auto* link = static_cast<AgentForwarding::Link*>(userdata);
    char buffer[16 * 1024];
    // One recv per poll wakeup, up to 16 KiB; a result of zero means the agent closed the
    // connection.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
        link->ended = true;
        return 0;
    }
    if (ssh_channel_write(link->channel, buffer, uint32_t(got)) < 0)
        link->ended = true;
    return 0;
}

} // namespace

AgentForwarding::AgentForwarding(ssh_session session) : m_session(session)
{
    m_callbacks.userdata = this;
    m_callbacks.channel_open_request_auth_agent_function = &AgentForwarding::openChannel;
    // ssh_callbacks_init fills in the size field that libssh reads before using the struct.
    ssh_callbacks_init(&m_callbacks);
    ssh_set_callbacks(m_session, &m_callbacks);
}

AgentForwarding::~AgentForwarding()
{
    detach();
    for (Link& link : m_links)
        close(link);
    m_links.clear();
    // Installing an empty callback set stops libssh from calling openChannel with this destroyed
    // object.
    ssh_callbacks_struct none{};
    ssh_callbacks_init(&none);
    ssh_set_callbacks(m_session, &none);
}

ssh_channel AgentForwarding::openChannel(ssh_session session, void* self)
{
    auto* forwarding = static_cast<AgentForwarding*>(self);
    const int fd = connectToAgent();
    if (fd < 0)
        return nullptr; // refused: the remote side sees no agent
    Link& link = forwarding->m_links.emplace_back();
    link.owner = forwarding;
    link.fd = fd;
    link.channel = ssh_channel_new(session);
    link.callbacks.userdata = &link;
    link.callbacks.channel_data_function = fromChannel;
    link.callbacks.channel_eof_function = channelEnded;
    link.callbacks.channel_close_function = channelEnded;
    ssh_callbacks_init(&link.callbacks);
    ssh_set_channel_callbacks(link.channel, &link.callbacks);
    // Without an event loop yet, the socket is added later by attach.
    if (forwarding->m_event) {
        ssh_event_add_fd(forwarding->m_event, fd, POLLIN, fromAgent, &link);
        link.polled = true;
    }
    return link.channel;
}

void AgentForwarding::attach(ssh_event event)
{
    m_event = event;
    for (Link& link : m_links) {
        if (!link.polled) {
            ssh_event_add_fd(m_event, link.fd, POLLIN, fromAgent, &link);
            link.polled = true;
        }
    }
}

void AgentForwarding::detach()
{
    if (!m_event)
        return;
    for (Link& link : m_links) {
        if (link.polled)
            ssh_event_remove_fd(m_event, link.fd);
        link.polled = false;
    }
    m_event = nullptr;
}

void AgentForwarding::sweep()
{
    for (auto it = m_links.begin(); it != m_links.end();) {
        if (it->ended) {
            close(*it);
            // Links are erased here rather than inside a callback, where the Link is still in use.
            it = m_links.erase(it);
        } else {
            ++it;
        }
    }
}

void AgentForwarding::close(Link& link)
{
    if (link.polled && m_event)
        ssh_event_remove_fd(m_event, link.fd);
    link.polled = false;
    if (link.channel) {
        // The callbacks are removed first, so closing the channel does not call channelEnded on a
        // Link that is being torn down.
        ssh_remove_channel_callbacks(link.channel, &link.callbacks);
        if (ssh_channel_is_open(link.channel)) {
            ssh_channel_send_eof(link.channel);
            ssh_channel_close(link.channel);
        }
        ssh_channel_free(link.channel);
        link.channel = nullptr;
    }
    if (link.fd >= 0)
        ::close(link.fd);
    link.fd = -1;
}
