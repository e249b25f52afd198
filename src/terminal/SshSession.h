#pragma once

#include "HostKeyCheck.h"
#include "KnownHostStore.h"
#include "core/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace SshSessionDetail {
struct Shared;
struct Access;
} // namespace SshSessionDetail

// One interactive SSH session to one host: the connection steps for a host record (TCP connection,
// credentials from the record and its key record, SSH client, host key check, authentication, pty and
// shell), then the shell's byte streams.
//
// The SSH transport runs on a worker thread of its own; the session object lives on its owner's thread
// (the UI thread) and talks to the worker only through queued calls, so the owner never blocks on the
// network. The key lookup and the trusted host keys the owner hands in are used on the owner's thread.
//
// Signals, in order: at most one of connected() or failed(); after connected(), output() chunks and at
// most one closed(). After close() (or destruction) no signal follows.
class SshSession : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Idle,
        Connecting,
        Connected,
        Closed,
        Failed
    };
    Q_ENUM(State)

    // Asked when the host has no trusted host key yet; true trusts (and stores) the key.
    using HostKeyPrompt = std::function<QCoro::Task<bool>(HostKeyQuestion)>;
    // The key record ("privateKey", "passphrase") stored under a key id, or none.
    using KeyLookup = std::function<std::optional<Json>(const QString& keyId)>;

    static constexpr std::chrono::milliseconds defaultKeepAliveInterval{10000};
    static constexpr std::chrono::milliseconds defaultWindowChangeInterval{50};

    SshSession(KeyLookup keys, std::shared_ptr<KnownHostStore> knownHosts, QObject* parent = nullptr);
    ~SshSession() override; // closes; never waits for the network

    // Without a prompt, an unknown host key is declined.
    void setHostKeyPrompt(HostKeyPrompt prompt) { m_prompt = std::move(prompt); }
    // Takes effect for the next connectToHost(). Tests shorten it.
    void setKeepAliveInterval(std::chrono::milliseconds interval) { m_keepAliveInterval = interval; }
    // The shortest time between two window-change requests. Tests lengthen it.
    void setWindowChangeInterval(std::chrono::milliseconds interval) { m_windowChange.setInterval(interval); }

    // The terminal's size in cells (80x24 until set). Set before the shell opens, it is the size the pty
    // is requested with; after, each change sends a window-change, at most one per interval: a burst of
    // changes sends its first size at once and its last when the interval ends.
    void setTerminalSize(int columns, int rows);
    QSize terminalSize() const { return m_terminalSize; }

    // Starts connecting to the host record ("hostname", "port", "username", "authMethod", "password",
    // "sshKeyId"). The key record is looked up now; everything else happens on the worker.
    // Only the first call has an effect.
    void connectToHost(const Json& host);

    // Sends bytes to the shell's standard input; chunks leave in the order written. Ignored unless connected.
    void write(const QByteArray& bytes);

    // Flow control of output: the worker stops reading from the channel while too much delivered output is
    // not yet consumed. A chunk counts as consumed when the output() signal returns, unless a receiver holds
    // it, and then once the receiver releases it.
    void holdOutput(qint64 bytes);
    void releaseOutput(qint64 bytes);

    // Closes the channel and the connection (or abandons a connection attempt). No signal follows.
    void close();

    State state() const { return m_state; }

    // Waits until every worker thread of every session has finished (for orderly test and program ends).
    static bool waitForAllWorkers(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void connected();
    // Standard output and standard error, interleaved as they arrive.
    void output(const QByteArray& chunk);
    // The channel ended after connected(): the shell exited, the server closed it, or the connection broke.
    void closed();
    // The attempt failed before the shell was open; the text goes after "Connection failed: ".
    void failed(const QString& description);

private:
    friend struct SshSessionDetail::Shared;
    friend struct SshSessionDetail::Access;

    QCoro::Task<> checkHostKey(QString hostname, int port, PresentedHostKey presented);
    void finish(State state);
    void sendWindowChange();

    std::shared_ptr<SshSessionDetail::Shared> m_shared;
    KeyLookup m_keys;
    std::shared_ptr<KnownHostStore> m_knownHosts;
    HostKeyPrompt m_prompt;
    std::chrono::milliseconds m_keepAliveInterval = defaultKeepAliveInterval;
    State m_state = State::Idle;
    QSize m_terminalSize{80, 24};
    QTimer m_windowChange;
    bool m_windowChangeWaiting = false; // a size changed while the timer ran
};
