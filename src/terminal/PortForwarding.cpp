/*
 * Runs one session's forwarding rules: listening sockets for local and dynamic rules,
 * tcpip-forward requests for remote rules, and for each connection a Link that pairs a socket with
 * an SSH channel. Poll and libssh callbacks only record readiness or data in a Listener or Link.
 * service() then accepts channels and connections, moves each Link through its Phase (SOCKS
 * handshake, channel opening or target connect, then copying both ways), updates what each
 * descriptor is polled for, and erases Links that reached Done. Per-rule state, connection counts
 * and byte totals live in m_statuses and go to the report callback. Listeners and Links sit in
 * std::list, so the addresses given to libssh as userdata stay valid while other elements come and
 * go.
 */
#include "PortForwarding.h"

#include "Socks5.h"

#include <QHostAddress>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes waiting in either direction of one connection before that side is not read any more: the peer is
// then held back by TCP or by the channel's window instead of our memory.
constexpr qsizetype kMaxPending = 512 * 1024;
// The largest single read from a socket or from libssh.
constexpr size_t kReadSize = 256 * 1024;
// A SOCKS greeting and request fit in far less; more is not a SOCKS client.
constexpr qsizetype kMaxHandshake = 1024;

// EINTR is grouped with would-block, so callers simply try again on a later service().
bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The text and port of a socket address.
std::pair<QString, int> describe(const sockaddr_storage& address)
{
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = host.toIPv4Address(&mapped);
        if (mapped)
            host = QHostAddress(v4);
    }
    // The port is stored in network byte order in the address, and it stays 0 for any other
    // family.
    int port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return {host.toString(), port};
}

QString bindError(int error, const ForwardRule& rule)
{
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("Port %1 is already in use").arg(rule.bindPort);
    case EACCES:
        return QStringLiteral("Not allowed to listen on port %1").arg(rule.bindPort);
    case EADDRNOTAVAIL:
        return QStringLiteral("Address %1 does not belong to this machine").arg(rule.bindAddress);
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// getaddrinfo() for a rule's addresses; "*" stands for every address.
addrinfo* resolve(const QString& host, int port, bool passive, int* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    const QByteArray name = host == QLatin1String("*") ? QByteArray("0.0.0.0") : host.toUtf8();
    addrinfo* result = nullptr;
    *error = ::getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &result);
    // On failure the getaddrinfo code is left in *error and null is returned; callers free a
    // non-null result with freeaddrinfo.
    return *error == 0 ? result : nullptr;
}

} // namespace

// One listening socket of a local or dynamic rule, and a rule gets one for each address its bind
// address resolves to. rule indexes m_statuses; ready is set by the poll callback and taken back
// by service().
struct PortForwarding::Listener
{
    int rule = -1;
    int fd = -1;
    bool ready = false;
};

// One forwarded connection: a socket and an SSH channel, with a buffer for each direction. libssh
// holds the address of callbacks, which points back at this Link, so a Link must stay in place
// while its channel exists.
struct PortForwarding::Link
{
    enum class Phase
    {
        Greeting,   // SOCKS: waiting for the client's greeting
        Request,    // SOCKS: waiting for the client's request
        Opening,    // the direct-tcpip channel is being opened
        Connecting, // a forwarded channel's connection to the target is being made
        Open,
        Done
    };

    int rule = -1;
    int fd = -1;
    ssh_channel channel = nullptr;
    Phase phase = Phase::Opening;
    QByteArray host; // where the channel leads, and where the connection came from
    int port = 0;
    // For accepted connections, the peer's address and port, passed to ssh_channel_open_forward as
    // the originator.
    QByteArray origin;
    int originPort = 0;
    // SOCKS bytes received but not yet parsed; the link fails once they exceed kMaxHandshake.
    QByteArray socks;
    QByteArray toSocket;  // from the channel, for the socket
    QByteArray toChannel; // from the socket, for the channel
    short ready = 0;      // poll events seen since the last service()
    short registered = 0; // events the descriptor is polled for; 0: not polled
    bool held = false;    // libssh holds channel data that did not fit in toSocket
    bool failed = false;
    bool socketEof = false;
    bool eofSent = false;
    bool channelEof = false;
    bool channelClosed = false;
    bool shutWrite = false;
    bool closeAfterFlush = false; // a refused SOCKS client: the connection ends once the answer is out
    qint64 bytes = 0;             // moved since the last report
    ssh_channel_callbacks_struct callbacks{};
};

namespace {

using Link = PortForwarding::Link;

// Only ORs the events into the link; progress() takes and clears them, so events from several
// polls between two service() calls add up.
int linkReady(socket_t, int revents, void* userdata)
{
    static_cast<Link*>(userdata)->ready |= short(revents);
    return 0;
}

// Hands the channel's data straight to the socket while it takes it; what it does not take waits in
// toSocket, and beyond that stays in libssh (which then stops growing the window).
int channelData(ssh_session, ssh_channel, void* data, uint32_t length, int, void* userdata)
{
    auto* link = static_cast<Link*>(userdata);
    // Once the link has failed or ended, the data is reported as taken and dropped, so libssh does
    // not keep it.
    if (link->failed || link->phase == Link::Phase::Done)
        return int(length);
    const char* bytes = static_cast<const char*>(data);
    uint32_t taken = 0;
    // Sending directly only while toSocket is empty keeps the byte order; otherwise new data would
    // overtake data that is already waiting.
    if (link->toSocket.isEmpty()) {
        const ssize_t sent = ::send(link->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && !wouldBlock(errno)) {
            link->failed = true;
            return int(length);
        }
        if (sent > 0)
            taken = uint32_t(sent);
    }
    // Example: with toSocket empty and a socket that takes 10 KiB of a 32 KiB packet, the other 22
    // KiB are queued. With 510 KiB already queued, nothing is sent directly and 2 KiB are queued.
    // The remaining 30 KiB stay in libssh and held is set, so takeHeldData reads them later.
    const qsizetype room = std::max<qsizetype>(0, kMaxPending - link->toSocket.size());
    const uint32_t keep = uint32_t(std::min<qsizetype>(length - taken, room));
    link->toSocket.append(bytes + taken, keep);
    taken += keep;
    link->bytes += taken;
    if (taken < length)
        link->held = true;
    return int(taken);
}

void channelEof(ssh_session, ssh_channel, void* userdata)
{
    static_cast<Link*>(userdata)->channelEof = true;
}

void channelClose(ssh_session, ssh_channel, void* userdata)
{
    static_cast<Link*>(userdata)->channelClosed = true;
}

// The link's channel from now on: its data, end and close come to the link.
void watchChannel(Link& link, ssh_channel channel)
{
    link.channel = channel;
    // userdata is the Link itself, so each callback reaches this link's state. ssh_callbacks_init
    // prepares the struct before it is registered.
    link.callbacks.userdata = &link;
    link.callbacks.channel_data_function = channelData;
    link.callbacks.channel_eof_function = channelEof;
    link.callbacks.channel_close_function = channelClose;
    ssh_callbacks_init(&link.callbacks);
    ssh_set_channel_callbacks(channel, &link.callbacks);
}

} // namespace

// Records one status per rule, in the rules' order; that index is the rule number Listeners and
// Links refer to. Nothing is opened until attach(). m_buffer is the single scratch buffer for
// every read from a socket or channel.
PortForwarding::PortForwarding(ssh_session session, const QList<ForwardRule>& rules, Report report)
    : m_session(session), m_report(std::move(report)), m_buffer(kReadSize)
{
    for (const ForwardRule& rule : rules)
        m_statuses.append(ForwardStatus{rule});
}

PortForwarding::~PortForwarding()
{
    // The event drops its descriptors first, so none of them is still polled after it is closed
    // below.
    detach();
    for (Link& link : m_links)
        finishLink(link);
    for (Listener& listener : m_listeners)
        ::close(listener.fd);
}

void PortForwarding::attach(ssh_event event)
{
    m_event = event;
    // Rules start only on the first attach. A later attach after detach() registers the existing
    // listeners and links with the new event.
    if (!std::exchange(m_started, true)) {
        for (int i = 0; i < m_statuses.size(); ++i)
            startRule(i);
    }
    // A listener's poll callback only sets ready; acceptConnections runs later, from service().
    for (Listener& listener : m_listeners) {
        ssh_event_add_fd(
            m_event, listener.fd, POLLIN,
            [](socket_t, int, void* userdata) {
                static_cast<Listener*>(userdata)->ready = true;
                return 0;
            },
            &listener);
    }
    for (Link& link : m_links)
        updateRegistration(link);
    // Sends the first queued tcpip-forward request now that an event loop exists, and reports the
    // initial statuses.
    requestRemote();
    report();
}

void PortForwarding::detach()
{
    if (!m_event)
        return;
    for (Listener& listener : m_listeners)
        ssh_event_remove_fd(m_event, listener.fd);
    // registered is zeroed so that updateRegistration adds each descriptor again on the next
    // attach.
    for (Link& link : m_links) {
        if (link.registered)
            ssh_event_remove_fd(m_event, link.fd);
        link.registered = 0;
    }
    m_event = nullptr;
}

bool PortForwarding::requestPending() const
{
    return m_remoteAsked;
}

std::optional<std::chrono::milliseconds> PortForwarding::nextDue() const
{
    // Only unreported byte counts need a timer. 100 ms after the last report this returns 150 ms,
    // and once the interval has passed it returns 0.
    if (!m_bytesChanged)
        return std::nullopt;
    const auto left = m_lastReport + reportInterval - Clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void PortForwarding::startRule(int index)
{
    ForwardStatus& status = m_statuses[index];
    const ForwardRule& rule = status.rule;
    if (rule.type == ForwardRule::Type::Remote) {
        // Remote rules are only queued here; requestRemote sends their requests one at a time.
        m_remoteQueue.push_back(index);
        return;
    }
    int resolveError = 0;
    addrinfo* addresses = resolve(rule.bindAddress, rule.bindPort, true, &resolveError);
    if (!addresses) {
        setFailed(index, QStringLiteral("Cannot resolve %1").arg(rule.bindAddress));
        return;
    }
    int error = 0;
    // Each resolved address gets its own listener. The rule counts as listening if any of them
    // bound, and the errno of the last failure is what a total failure reports.
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // With IPV6_V6ONLY an IPv6 socket takes no IPv4 traffic, so an IPv4 and an IPv6 address of
        // the same rule can both bind the port.
        if (address->ai_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = errno;
            ::close(fd);
            continue;
        }
        // Listeners added here get registered with the event by attach(), which calls startRule
        // before its registration loop.
        m_listeners.push_back(Listener{index, fd});
    }
    ::freeaddrinfo(addresses);
    const bool listening = std::any_of(m_listeners.begin(), m_listeners.end(),
                                       [index](const Listener& listener) { return listener.rule == index; });
    if (listening)
        status.state = ForwardStatus::State::Listening;
    else
        setFailed(index, bindError(error, rule));
    changed();
}

void PortForwarding::setFailed(int rule, const QString& error)
{
    m_statuses[rule].state = ForwardStatus::State::Failed;
    m_statuses[rule].error = error;
    changed();
}

void PortForwarding::requestRemote()
{
    // Requests go out strictly one after another. SSH_AGAIN leaves the index at the front and sets
    // m_remoteAsked, and the next call continues the same request until libssh has the answer.
    while (!m_remoteQueue.empty()) {
        const int index = m_remoteQueue.front();
        const ForwardRule& rule = m_statuses[index].rule;
        const QByteArray address =
            rule.bindAddress == QLatin1String("*") ? QByteArray("0.0.0.0") : rule.bindAddress.toUtf8();
        int bound = 0;
        const int result = ssh_channel_listen_forward(m_session, address.constData(), rule.bindPort, &bound);
        if (result == SSH_AGAIN) {
            m_remoteAsked = true;
            return;
        }
        m_remoteAsked = false;
        m_remoteQueue.erase(m_remoteQueue.begin());
        if (result == SSH_OK) {
            m_statuses[index].state = ForwardStatus::State::Listening;
            changed();
        } else {
            setFailed(index, QStringLiteral("The server refused to listen on port %1").arg(rule.bindPort));
        }
    }
}

void PortForwarding::acceptConnections(Listener& listener)
{
    const ForwardRule& rule = m_statuses[listener.rule].rule;
    // Accepts until accept4 fails, EAGAIN included, which empties the backlog on each ready event.
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        setNoDelay(fd);
        // emplace_back into the std::list leaves the existing Links, and the userdata pointers to
        // them, where they are.
        Link& link = m_links.emplace_back();
        link.rule = listener.rule;
        link.fd = fd;
        const auto [origin, originPort] = describe(peer);
        link.origin = origin.toUtf8();
        link.originPort = originPort;
        ++m_statuses[link.rule].connections;
        changed();
        // A dynamic rule first waits for the SOCKS greeting; a local rule opens its channel to the
        // fixed target at once.
        if (rule.type == ForwardRule::Type::Dynamic) {
            link.phase = Link::Phase::Greeting;
        } else {
            link.host = rule.targetHost.toUtf8();
            link.port = rule.targetPort;
            openChannel(link);
        }
        updateRegistration(link);
    }
}

void PortForwarding::acceptForwardedChannels()
{
    // When no remote rule is listening, no forwarded channel is expected and the check is skipped.
    const bool remoteListening =
        std::any_of(m_statuses.begin(), m_statuses.end(), [](const ForwardStatus& s) {
            return s.rule.type == ForwardRule::Type::Remote && s.state == ForwardStatus::State::Listening;
        });
    if (!remoteListening)
        return;
    for (;;) {
        int port = 0;
        char* originator = nullptr;
        int originPort = 0;
        // A timeout of 0 makes this a check that does not wait; null means that no forwarded
        // channel is pending.
        ssh_channel channel = ssh_channel_open_forward_port(m_session, 0, &port, &originator, &originPort);
        if (!channel)
            return;
        // The originator string is freed at once; only the port is used to find the rule.
        ssh_string_free_char(originator);
        // A channel for a port with no listening remote rule is closed and freed straight away.
        const auto rule = std::find_if(m_statuses.begin(), m_statuses.end(), [port](const ForwardStatus& s) {
            return s.rule.type == ForwardRule::Type::Remote && s.state == ForwardStatus::State::Listening &&
                   s.rule.bindPort == port;
        });
        if (rule == m_statuses.end()) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            continue;
        }
        Link& link = m_links.emplace_back();
        link.rule = int(rule - m_statuses.begin());
        watchChannel(link, channel);
        ++rule->connections;
        changed();

        int error = 0;
        // Only the first resolved address is tried. If resolving, socket or connect fails, the
        // link is marked failed and the next progress() closes the channel.
        addrinfo* addresses = resolve(rule->rule.targetHost, rule->rule.targetPort, false, &error);
        if (addresses) {
            link.fd = ::socket(addresses->ai_family, addresses->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               addresses->ai_protocol);
            if (link.fd >= 0) {
                setNoDelay(link.fd);
                // A non-blocking connect normally gives EINPROGRESS. The link then waits in
                // Connecting for POLLOUT, and SO_ERROR tells the outcome.
                if (::connect(link.fd, addresses->ai_addr, addresses->ai_addrlen) == 0)
                    link.phase = Link::Phase::Open;
                else if (errno == EINPROGRESS)
                    link.phase = Link::Phase::Connecting;
                else
                    link.failed = true;
            } else {
                link.failed = true;
            }
            ::freeaddrinfo(addresses);
        } else {
            link.failed = true;
        }
        updateRegistration(link);
    }
}

void PortForwarding::openChannel(Link& link)
{
    // The first call creates the channel; calls from progress() while Opening reuse it.
    if (!link.channel) {
        ssh_channel channel = ssh_channel_new(m_session);
        if (!channel) {
            link.failed = true;
            return;
        }
        watchChannel(link, channel);
        link.phase = Link::Phase::Opening;
    }
    // Called again while pending: libssh goes on with the same request.
    const int result = ssh_channel_open_forward(link.channel, link.host.constData(), link.port,
                                                link.origin.constData(), link.originPort);
    if (result == SSH_AGAIN)
        return;
    // On success a SOCKS client gets the success reply, queued after its greeting answer. On
    // failure it gets a general failure and the connection ends once that reply is sent, while a
    // local rule's link simply fails.
    const bool socks = m_statuses[link.rule].rule.type == ForwardRule::Type::Dynamic;
    if (result == SSH_OK) {
        link.phase = Link::Phase::Open;
        if (socks)
            link.toSocket += Socks5::reply(Socks5::Reply::Succeeded); // after the greeting's answer
        return;
    }
    if (socks) {
        // Going back to Request lets progress() just flush the reply and then close, with only
        // POLLOUT polled meanwhile.
        link.phase = Link::Phase::Request;
        link.toSocket += Socks5::reply(Socks5::Reply::GeneralFailure);
        link.closeAfterFlush = true;
    } else {
        link.failed = true;
    }
}

void PortForwarding::service()
{
    // Forwarded channels and the remote queue come first, then new connections, then each link's
    // progress and poll mask; Done links are erased only after all of that.
    acceptForwardedChannels();
    requestRemote();
    for (Listener& listener : m_listeners) {
        if (std::exchange(listener.ready, false))
            acceptConnections(listener);
    }
    for (Link& link : m_links) {
        progress(link);
        updateRegistration(link);
    }
    for (auto it = m_links.begin(); it != m_links.end();) {
        Link& link = *it;
        // Each link's bytes move into its rule's total on every pass, and an ended link's bytes
        // move before it is erased.
        m_statuses[link.rule].bytes += link.bytes;
        m_bytesChanged = m_bytesChanged || link.bytes > 0;
        link.bytes = 0;
        if (link.phase == Link::Phase::Done)
            it = m_links.erase(it);
        else
            ++it;
    }
    // A status change is reported at once. Byte counts are reported only once reportInterval has
    // passed since the last report, and nextDue() tells the loop when that is.
    if (m_changed || (m_bytesChanged && Clock::now() - m_lastReport >= reportInterval))
        report();
}

void PortForwarding::report()
{
    m_changed = false;
    m_bytesChanged = false;
    m_lastReport = Clock::now();
    m_report(m_statuses);
}

void PortForwarding::progress(Link& link)
{
    // Events are taken and cleared first, so a link that ends here drops them.
    const short ready = std::exchange(link.ready, 0);
    if (link.failed) {
        finishLink(link);
        return;
    }
    switch (link.phase) {
    case Link::Phase::Greeting:
    case Link::Phase::Request:
        // SOCKS phases read only when ready but flush on every pass. A refused client is marked
        // failed, and so closed, once its answer has left.
        if (ready & (POLLIN | POLLHUP | POLLERR))
            progressSocks(link);
        flushToSocket(link);
        if (link.closeAfterFlush && link.toSocket.isEmpty())
            link.failed = true;
        break;
    case Link::Phase::Opening:
        // Opening has no descriptor to poll, so the pending channel open is continued on each
        // service().
        openChannel(link);
        break;
    case Link::Phase::Connecting:
        if (ready & (POLLOUT | POLLERR | POLLHUP)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            // SO_ERROR holds the outcome of the non-blocking connect; 0 means connected.
            if (error == 0)
                link.phase = Link::Phase::Open;
            else
                link.failed = true;
        }
        break;
    case Link::Phase::Open:
    case Link::Phase::Done:
        break;
    }
    // Copying goes in this order: socket into toChannel, toChannel into the channel, then EOF to
    // the channel once the socket ended and everything was written. After that toSocket goes out
    // to the socket and held channel data comes in. Last, the socket's write side is shut after
    // the channel ended and everything reached the socket.
    if (link.phase == Link::Phase::Open && !link.failed) {
        if (ready & (POLLIN | POLLHUP | POLLERR))
            readSocket(link);
        if (!link.toChannel.isEmpty() && !link.channelClosed) {
            // Callbacks may run inside the write, but they never touch toChannel.
            const int written =
                ssh_channel_write(link.channel, link.toChannel.constData(), uint32_t(link.toChannel.size()));
            if (written < 0) {
                link.failed = true;
            } else {
                // Whatever the write did not take stays at the front of toChannel for the next
                // pass.
                link.toChannel.remove(0, written);
                link.bytes += written;
            }
        }
        if (link.socketEof && link.toChannel.isEmpty() && !link.eofSent && !link.channelClosed) {
            ssh_channel_send_eof(link.channel);
            link.eofSent = true;
        }
        flushToSocket(link);
        if (link.held && link.toSocket.size() < kMaxPending)
            takeHeldData(link);
        if ((link.channelEof || link.channelClosed) && link.toSocket.isEmpty() && !link.held &&
            !link.shutWrite) {
            ::shutdown(link.fd, SHUT_WR);
            link.shutWrite = true;
        }
        // The link ends once our writing side is shut and the channel has either closed or been
        // sent our EOF. For example, a channel EOF after a socket EOF, with both buffers drained,
        // ends it here.
        if (link.shutWrite && (link.channelClosed || link.eofSent))
            finishLink(link);
    }
    // Catches failures set anywhere in this pass, including those from SOCKS, connect or channel
    // writes.
    if (link.failed && link.phase != Link::Phase::Done)
        finishLink(link);
}

void PortForwarding::progressSocks(Link& link)
{
    // At most kMaxHandshake bytes per read go into the shared buffer; 0 means the client closed
    // before the handshake finished.
    const ssize_t got = ::recv(link.fd, m_buffer.data(), kMaxHandshake, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && !wouldBlock(errno))) {
        link.failed = true;
        return;
    }
    if (got > 0)
        link.socks.append(m_buffer.data(), qsizetype(got));
    // A client that sends more than a handshake's worth without completing one is dropped.
    if (link.socks.size() > kMaxHandshake) {
        link.failed = true;
        return;
    }
    if (link.phase == Link::Phase::Greeting) {
        const Socks5::Greeting greeting = Socks5::parseGreeting(link.socks);
        if (greeting.parse == Socks5::Parse::BadVersion) {
            link.failed = true;
            return;
        }
        if (greeting.parse == Socks5::Parse::Incomplete)
            return;
        // The greeting's bytes are removed and its answer queued. A request sent together with the
        // greeting is parsed right after, in the same call.
        link.socks.remove(0, greeting.consumed);
        link.toSocket += greeting.answer;
        if (!greeting.acceptable) {
            link.closeAfterFlush = true;
            return;
        }
        link.phase = Link::Phase::Request;
    }
    const Socks5::Request request = Socks5::parseRequest(link.socks);
    if (request.parse == Socks5::Parse::BadVersion) {
        link.failed = true;
        return;
    }
    if (request.parse == Socks5::Parse::Incomplete)
        return;
    // A request the SOCKS code refuses gets its reply code, and the connection closes once that
    // reply is sent.
    if (request.reply != Socks5::Reply::Succeeded) {
        link.toSocket += Socks5::reply(request.reply);
        link.closeAfterFlush = true;
        return;
    }
    // Whatever the client sent after its request goes through the channel once it is open.
    link.toChannel = link.socks.mid(request.consumed);
    link.socks.clear();
    link.host = request.host.toUtf8();
    link.port = request.port;
    openChannel(link);
}

void PortForwarding::readSocket(Link& link)
{
    // Reading stops while toChannel is full, so TCP holds the client back; wantedEvents drops
    // POLLIN in the same case.
    if (link.socketEof || link.toChannel.size() >= kMaxPending)
        return;
    // Example: with 400 KiB waiting, room is min(256 KiB, 112 KiB) = 112 KiB.
    const size_t room = std::min(kReadSize, size_t(kMaxPending - link.toChannel.size()));
    const ssize_t got = ::recv(link.fd, m_buffer.data(), room, MSG_DONTWAIT);
    if (got > 0)
        link.toChannel.append(m_buffer.data(), qsizetype(got));
    else if (got == 0)
        link.socketEof = true;
    else if (!wouldBlock(errno))
        link.failed = true;
}

void PortForwarding::flushToSocket(Link& link)
{
    while (!link.toSocket.isEmpty()) {
        const ssize_t sent = ::send(link.fd, link.toSocket.constData(), size_t(link.toSocket.size()),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            link.toSocket.remove(0, qsizetype(sent));
        } else if (sent < 0 && errno == EINTR) {
            // EINTR retries at once. This test comes before wouldBlock, which also matches EINTR
            // and would return instead.
            continue;
        } else if (sent < 0 && wouldBlock(errno)) {
            return;
        } else {
            // Any other error, or a send of zero bytes, drops the queued data and fails the link.
            link.failed = true;
            link.toSocket.clear();
            return;
        }
    }
}

void PortForwarding::takeHeldData(Link& link)
{
    // held is cleared first and set again only if the loop stopped because toSocket filled, so an
    // empty read leaves it clear.
    link.held = false;
    while (link.toSocket.size() < kMaxPending) {
        const size_t room = std::min(kReadSize, size_t(kMaxPending - link.toSocket.size()));
        const int got = ssh_channel_read_nonblocking(link.channel, m_buffer.data(), uint32_t(room), 0);
        if (got == SSH_ERROR) {
            link.failed = true;
            return;
        }
        if (got <= 0)
            return;
        link.toSocket.append(m_buffer.data(), got);
        link.bytes += got;
        // Flushing after each read frees room, so more than kMaxPending can pass in one call while
        // the socket keeps up.
        flushToSocket(link);
    }
    link.held = true; // there may be more
}

short PortForwarding::wantedEvents(const Link& link) const
{
    // A link without a descriptor, such as a forwarded channel whose socket could not be made, has
    // nothing to poll.
    if (link.fd < 0)
        return 0;
    const short out = link.toSocket.isEmpty() ? 0 : POLLOUT;
    switch (link.phase) {
    case Link::Phase::Greeting:
    case Link::Phase::Request:
        // A refused SOCKS client is polled only for writing out its answer; otherwise POLLIN, plus
        // POLLOUT while toSocket has bytes.
        return link.closeAfterFlush ? POLLOUT : short(POLLIN | out);
    case Link::Phase::Connecting:
        return POLLOUT;
    case Link::Phase::Open:
        // POLLIN stops after socket EOF or while toChannel is full; POLLOUT is wanted only while
        // toSocket holds data.
        return short(((link.socketEof || link.toChannel.size() >= kMaxPending) ? 0 : POLLIN) | out);
    case Link::Phase::Opening:
    case Link::Phase::Done:
        return 0;
    }
    return 0;
}

void PortForwarding::updateRegistration(Link& link)
{
    if (!m_event)
        return;
    const short wanted = wantedEvents(link);
    // An unchanged mask costs nothing; a changed one is applied by removing the descriptor and
    // adding it again with the new events.
    if (wanted == link.registered)
        return;
    if (link.registered)
        ssh_event_remove_fd(m_event, link.fd);
    link.registered = wanted;
    if (wanted)
        ssh_event_add_fd(m_event, link.fd, wanted, linkReady, &link);
}

void PortForwarding::finishLink(Link& link)
{
    // Done marks a link that has already finished, so its rule's connection count drops only once,
    // although several paths reach finishLink.
    if (link.phase == Link::Phase::Done)
        return;
    if (link.registered && m_event)
        ssh_event_remove_fd(m_event, link.fd);
    link.registered = 0;
    if (link.channel) {
        // The callbacks are removed before the channel is freed, so libssh no longer calls into
        // this Link.
        ssh_remove_channel_callbacks(link.channel, &link.callbacks);
        if (ssh_channel_is_open(link.channel))
            ssh_channel_close(link.channel);
        ssh_channel_free(link.channel);
        link.channel = nullptr;
    }
    if (link.fd >= 0)
        ::close(link.fd);
    link.fd = -1;
    link.phase = Link::Phase::Done;
    --m_statuses[link.rule].connections;
    changed();
}
