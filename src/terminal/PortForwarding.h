#pragma once

#include "ForwardRule.h"

#include <QByteArray>
#include <QList>
#include <chrono>
#include <functional>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <list>
#include <optional>
#include <vector>

// The port forwarding rules of one session, run on the session's worker thread inside its event loop
// (libssh allows one thread per session). Local and dynamic rules listen on our side and carry each
// connection over a direct-tcpip channel; remote rules ask the server to listen (tcpip-forward) and
// connect each forwarded channel to the target. Dynamic rules speak SOCKS5 first.
//
// Nothing here blocks: sockets are non-blocking, libssh runs non-blocking, and the descriptors are polled
// by the session's ssh_event together with the SSH socket. Callbacks only note readiness; the work
// happens in service(), after each poll. One rule failing ("Port 8080 is already in use") leaves the
// others and the session alone.
class PortForwarding
{
public:
    using Report = std::function<void(const QList<ForwardStatus>&)>;

    // The statuses go out through `report` when a rule starts or fails or a connection comes or goes,
    // and at most every reportInterval while bytes flow.
    static constexpr std::chrono::milliseconds reportInterval{250};

    PortForwarding(ssh_session session, const QList<ForwardRule>& rules, Report report);
    ~PortForwarding(); // closes every connection, channel and listening socket
    PortForwarding(const PortForwarding&) = delete;
    PortForwarding& operator=(const PortForwarding&) = delete;

    // Starts the rules and has `event` poll their descriptors. The session must be non-blocking.
    void attach(ssh_event event);
    void detach();
    // After each poll: new connections and channels, moves the bytes that can move, ends finished links.
    void service();
    // A global request (tcpip-forward) waits for its answer; replies are matched by order, so no other
    // global request (keep-alive) may go out meanwhile.
    bool requestPending() const;
    // How long until service() must run again without any descriptor becoming ready, if at all.
    std::optional<std::chrono::milliseconds> nextDue() const;

    QList<ForwardStatus> statuses() const { return m_statuses; }

    struct Link;
    struct Listener;

private:
    using Clock = std::chrono::steady_clock;

    void startRule(int index);
    void acceptConnections(Listener& listener);
    void acceptForwardedChannels();
    void requestRemote();
    void progress(Link& link);
    void progressSocks(Link& link);
    void openChannel(Link& link);
    void readSocket(Link& link);
    void flushToSocket(Link& link);
    void takeHeldData(Link& link);
    void finishLink(Link& link);
    short wantedEvents(const Link& link) const;
    void updateRegistration(Link& link);
    void setFailed(int rule, const QString& error);
    void changed() { m_changed = true; }
    void report();

    ssh_session m_session;
    ssh_event m_event = nullptr;
    Report m_report;
    QList<ForwardStatus> m_statuses;
    std::list<Listener> m_listeners;
    std::list<Link> m_links;
    std::vector<int> m_remoteQueue; // remote rules whose tcpip-forward has not been answered yet
    bool m_remoteAsked = false;     // the front of the queue was sent
    bool m_started = false;
    bool m_changed = true;
    bool m_bytesChanged = false;
    Clock::time_point m_lastReport{};
    std::vector<char> m_buffer;
};
