#pragma once

#include "HostKeyCheck.h"
#include "KeyboardInteractive.h"
#include "SshKeyParser.h"
#include "TcpSSHSocket.h"

#include <QList>
#include <QString>
#include <libssh/libssh.h>
#include <optional>

// The SSH wire parameters this client offers, most preferred first.
//
// libssh 0.10 does not implement the MACs hmac-sha2-256-96, hmac-sha2-512-96 and hmac-md5; the rest of
// our MAC list is offered in its order. Key exchange names curve25519 by its pre-RFC 8731 name.
namespace SshAlgorithms {
inline constexpr const char* keyExchange =
    "curve25519-sha256@libssh.org,ecdh-sha2-nistp521,ecdh-sha2-nistp384,ecdh-sha2-nistp256,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
    "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1";
inline constexpr const char* hostKeys = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp521,"
                                        "ecdsa-sha2-nistp384,ecdsa-sha2-nistp256";
inline constexpr const char* ciphers = "aes128-ctr,aes128-cbc,aes256-ctr,aes256-cbc";
inline constexpr const char* macs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1,hmac-sha2-256,hmac-sha2-512";
inline constexpr const char* compression = "none";
// Signature algorithms for our own keys: RSA keys sign with rsa-sha2-256 only (never SHA-1 "ssh-rsa").
inline constexpr const char* userKeySignatures =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-256";
inline constexpr const char* terminalType = "xterm-256color";
} // namespace SshAlgorithms

// One SSH client connection, driven with blocking calls from the session's worker thread (never the UI
// thread). Every failure is a plain AppError whose message is what the terminal shows after
// "Connection failed: Exception: ".
class SshClient
{
public:
    SshClient(TcpSSHSocket socket, const QString& hostname, int port, const QString& username);
    ~SshClient(); // closes the channel and the transport, then the socket
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Our own descriptor of the TCP socket, for shutting it down from another thread.
    int socketFd() const { return m_socket.fd(); }

    // Identification, key exchange and the check of the server's signature over the exchange hash.
    void handshake();
    PresentedHostKey serverHostKey() const;

    // What a host logs in with.
    struct Credentials
    {
        QList<SshKeyPair> keys;
        bool agent = false; // the keys of the system's ssh-agent (SSH_AUTH_SOCK), in the agent's order
        std::optional<QString> password;
        // Keyboard-interactive rounds; without it that method is not tried.
        KeyboardInteractiveAnswerer keyboardInteractive;
    };

    // "publickey" with each key in order, then the agent's keys, then "password" (when given), then
    // "none", then "keyboard-interactive" when the server offers it. A cancelled keyboard-interactive
    // round fails with "Authentication cancelled".
    void authenticate(const Credentials& credentials);

    // A session channel with an "xterm-256color" pty of the given size in cells (no modes) and a shell;
    // with `forwardAgent`, an agent forwarding request on the channel before the shell.
    void openShell(int columns, int rows, bool forwardAgent = false);
    // A "direct-tcpip" channel to host:port, opened by the server (a jump host's way to the next hop).
    // The client keeps it as its channel.
    void openDirectTcpip(const QString& host, int port);
    // A window-change request for the open channel (no reply is asked for).
    void resizePty(int columns, int rows);

    ssh_session session() const { return m_session; }
    ssh_channel channel() const { return m_channel; }

    // One "keepalive@openssh.com" global request with want-reply. Nobody waits for the answer.
    void sendKeepAlive();
    // Packets received from the server so far: any of them shows the link is alive.
    uint64_t packetsReceived() const { return m_counters.in_packets; }

    // Sends channel close and disconnect without waiting, then closes the socket. Idempotent.
    void close();
    // Drops the connection at once (a reset), without any goodbye.
    void abort();

    QString libraryError() const;

private:
    [[noreturn]] void failTransport(const QString& what) const;
    bool keyboardInteractive(const KeyboardInteractiveAnswerer& answer);

    TcpSSHSocket m_socket;
    ssh_session m_session = nullptr;
    ssh_channel m_channel = nullptr;
    ssh_counter_struct m_counters{};
};
