#pragma once

#include <QString>
#include <functional>

// The TCP connection beneath one SSH client. It opens the socket itself (name resolution by the system,
// Nagle's algorithm off, no connect time-out beyond the operating system's own), owns it, and hands the
// SSH library a duplicate descriptor of the same socket, so tearing it down from another thread
// (shutdown) never races with the library closing its own descriptor.
//
// Blocking: open() runs on the session's worker thread, never on the UI thread.
class TcpSSHSocket
{
public:
    TcpSSHSocket() = default;
    // Resolves `host` and connects to the first address that accepts. Gives up early (with a plain
    // "Connection cancelled" error) when `cancelFd` becomes readable, during the name lookup too; -1
    // means no cancellation.
    // Fails with a plain error carrying the system's description of the socket error. `onResolved` is
    // called once the name has been resolved, before the first connection attempt.
    static TcpSSHSocket open(const QString& host, int port, int cancelFd = -1,
                             const std::function<void()>& onResolved = {});
    // Takes over a connected stream socket made elsewhere (one end of a socket pair whose other end is
    // relayed through a jump host's channel).
    static TcpSSHSocket adopt(int fd) { return TcpSSHSocket(fd); }

    TcpSSHSocket(TcpSSHSocket&& other) noexcept;
    TcpSSHSocket& operator=(TcpSSHSocket&& other) noexcept;
    TcpSSHSocket(const TcpSSHSocket&) = delete;
    TcpSSHSocket& operator=(const TcpSSHSocket&) = delete;
    ~TcpSSHSocket();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // A new descriptor of the same socket for the SSH library (close-on-exec). The library may close it
    // itself; the socket lives until both it and this object let go.
    int duplicateForLibrary() const;

    // Stops traffic in both directions at once; safe to call from another thread while the socket is in use.
    static void shutdownBoth(int fd);

    // Closes after the data already written has gone out (the normal end of the SSH transport).
    void close();

    // Tears the connection down at once in both directions, dropping unsent data, and closes the descriptor.
    void destroy();

private:
    explicit TcpSSHSocket(int fd) : m_fd(fd) {}
    int m_fd = -1;
};
