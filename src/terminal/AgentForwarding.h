#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <list>

// Serves the system's ssh-agent (SSH_AUTH_SOCK) to the remote side of one session: every
// "auth-agent@openssh.com" channel the server opens gets a connection of its own to the local agent,
// and the bytes are relayed both ways. Runs on the session's worker thread, inside its event loop.
class AgentForwarding
{
public:
    // Accepts the server's agent channels from now on (before that, libssh refuses them).
    explicit AgentForwarding(ssh_session session);
    ~AgentForwarding(); // closes every agent channel and agent connection
    AgentForwarding(const AgentForwarding&) = delete;
    AgentForwarding& operator=(const AgentForwarding&) = delete;

    // The event loop that polls the agent connections (channels opened before are added now).
    void attach(ssh_event event);
    void detach();
    // Closes the links whose channel or agent connection has ended. Call after each poll.
    void sweep();

    struct Link;

private:
    static ssh_channel openChannel(ssh_session session, void* self);
    void close(Link& link);

    ssh_session m_session;
    ssh_event m_event = nullptr;
    ssh_callbacks_struct m_callbacks{};
    std::list<Link> m_links;
};
