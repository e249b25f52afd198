#pragma once

#include "ForwardRule.h"
#include "HostKeyCheck.h"
#include "KeyboardInteractive.h"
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

class SftpClient;

namespace SshSessionDetail {
struct Shared;
struct Access;
} // namespace SshSessionDetail

// One interactive SSH session to one host: the connection steps for a host record (TCP connection,
// credentials from the record and its key record, SSH client, host key check, authentication, pty and
// shell), then the shell's byte streams. A host with a jump host ("jumpHostId") is reached through it:
// the jump host's session opens a direct-tcpip channel to the host, and that channel carries the host's
// own SSH transport (chains of jump hosts work the same way, hop by hop).
//
// The SSH transport runs on a worker thread of its own; the session object lives on its owner's thread
// (the UI thread) and talks to the worker only through queued calls, so the owner never blocks on the
// network. The key lookup and the trusted host keys the owner hands in are used on the owner's thread.
//
// Signals, in order: stageFinished() for each step that has finished, then at most one of connected()
// or failed(); after connected(), output() chunks and at most one closed(). After close() (or
// destruction) no signal follows.
//
// Keep-alives go out every interval once logged in; when three in a row go unanswered (nothing at all
// came from the server meanwhile) the session ends with closeReason() "Connection lost (no answer from
// the server)".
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

    // The steps of connecting, in order. A jump host chain belongs to Connecting: the first hop's name
    // is resolved, then every hop up to the host's own key exchange is Connecting.
    enum class Stage
    {
        Resolving,
        Connecting,
        Authenticating,
        OpeningSession
    };
    Q_ENUM(Stage)

    // Asked when the host has no trusted host key yet; true trusts (and stores) the key.
    using HostKeyPrompt = std::function<QCoro::Task<bool>(HostKeyQuestion)>;
    // The key record ("privateKey", "passphrase") stored under a key id, or none.
    using KeyLookup = std::function<std::optional<Json>(const QString& keyId)>;
    // The host record stored under a host id (for jump hosts), or none.
    using HostLookup = std::function<std::optional<Json>(const QString& hostId)>;
    // Asked for each keyboard-interactive round; none cancels the attempt.
    using KeyboardInteractivePrompt =
        std::function<QCoro::Task<std::optional<QStringList>>(KeyboardInteractiveChallenge)>;

    static constexpr std::chrono::milliseconds defaultKeepAliveInterval{10000};
    static constexpr std::chrono::milliseconds defaultWindowChangeInterval{50};
    // Keep-alives left unanswered in a row before the link counts as dead.
    static constexpr int maxUnansweredKeepAlives = 3;
    static inline const QString jumpLoopText = QStringLiteral("This would connect through itself");
    static inline const QString connectionLostText =
        QStringLiteral("Connection lost (no answer from the server)");

    SshSession(KeyLookup keys, std::shared_ptr<KnownHostStore> knownHosts, QObject* parent = nullptr);
    ~SshSession() override; // closes; never waits for the network

    // Without a prompt, an unknown host key is declined.
    void setHostKeyPrompt(HostKeyPrompt prompt) { m_prompt = std::move(prompt); }
    // Without a prompt, keyboard-interactive authentication is not tried.
    void setKeyboardInteractivePrompt(KeyboardInteractivePrompt prompt) { m_kbdPrompt = std::move(prompt); }
    // Without a lookup, a host with a jump host fails to connect.
    void setHostLookup(HostLookup hosts) { m_hosts = std::move(hosts); }
    // Takes effect for the next connectToHost(). Tests shorten it.
    void setKeepAliveInterval(std::chrono::milliseconds interval) { m_keepAliveInterval = interval; }
    // The shortest time between two window-change requests. Tests lengthen it.
    void setWindowChangeInterval(std::chrono::milliseconds interval) { m_windowChange.setInterval(interval); }

    // The terminal's size in cells (80x24 until set). Set before the shell opens, it is the size the pty
    // is requested with; after, each change sends a window-change, at most one per interval: a burst of
    // changes sends its first size at once and its last when the interval ends.
    void setTerminalSize(int columns, int rows);
    QSize terminalSize() const { return m_terminalSize; }

    // Starts connecting to the host record ("hostname", "port", "username", "authMethod" ("password",
    // "ssh_key", "ssh_key_passphrase" or "ssh_agent"), "password", "sshKeyId", "agentForwarding",
    // "jumpHostId"). Jump hosts and key records are looked up now; everything else happens on the
    // worker. Only the first call has an effect.
    void connectToHost(const Json& host);

    // Sends bytes to the shell's standard input; chunks leave in the order written. Ignored unless connected.
    void write(const QByteArray& bytes);

    // What a command run beside the shell gave back.
    struct CommandResult
    {
        int exitStatus = -1;
        QByteArray output; // standard output
        QByteArray errors; // standard error
    };
    // Runs `command` in a channel of its own on this session's connection, on the worker thread beside
    // the shell: `input` goes to its standard input, then end of file. Fails (AppError) when the session
    // is not connected or ends first, the server refuses the channel or the command, or it does not end
    // within `timeout`.
    QCoro::Task<CommandResult> runCommand(QByteArray command, QByteArray input,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Flow control of output: the worker stops reading from the channel while too much delivered output is
    // not yet consumed. A chunk counts as consumed when the output() signal returns, unless a receiver holds
    // it, and then once the receiver releases it.
    void holdOutput(qint64 bytes);
    void releaseOutput(qint64 bytes);

    // The host record's port forwarding rules ("portForwards") and how each is doing: they start once the
    // shell is open and run until the session ends; a rule that fails leaves the session up.
    QList<ForwardStatus> forwards() const { return m_forwards; }

    // Work for the session's SFTP client, done on the worker thread inside the session's loop: `step` runs
    // once each round (with libssh blocking for the call) until it returns true, so a long transfer cut
    // into slices leaves the shell and the forwards their turns. Steps given meanwhile take turns. A step
    // that raises is dropped; steps not finished when the session ends are destroyed without running
    // again. Steps given before the shell is open wait for it.
    using SftpStep = std::function<bool(SftpClient&)>;
    void runSftp(SftpStep step);

    // Closes the channel and the connection (or abandons a connection attempt). No signal follows.
    void close();

    State state() const { return m_state; }
    // Why the session ended after connected(): empty for a normal end (the shell exited, the server
    // closed the channel or the connection broke), else connectionLostText.
    QString closeReason() const { return m_closeReason; }

    // Checks every connected session's link at once (after the machine resumed from suspend): each sends
    // a keep-alive now and ends as lost when nothing comes back within one keep-alive interval.
    static void checkAllConnections();

    // Waits until every worker thread of every session has finished (for orderly test and program ends).
    static bool waitForAllWorkers(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void stageFinished(SshSession::Stage stage);
    void connected();
    // Standard output and standard error, interleaved as they arrive.
    void output(const QByteArray& chunk);
    // The channel ended after connected(): the shell exited, the server closed it, or the connection broke.
    void closed();
    // The attempt failed before the shell was open; the text goes after "Connection failed: ".
    void failed(const QString& description);
    // forwards() changed: a rule started or failed, a connection came or went, or bytes moved.
    void forwardsChanged();

private:
    friend struct SshSessionDetail::Shared;
    friend struct SshSessionDetail::Access;

    QCoro::Task<> checkHostKey(HostKeyQuestion question, PresentedHostKey presented);
    QCoro::Task<> askKeyboardInteractive(KeyboardInteractiveChallenge challenge);
    void checkConnection();
    void finish(State state);
    void sendWindowChange();

    std::shared_ptr<SshSessionDetail::Shared> m_shared;
    KeyLookup m_keys;
    std::shared_ptr<KnownHostStore> m_knownHosts;
    HostKeyPrompt m_prompt;
    KeyboardInteractivePrompt m_kbdPrompt;
    HostLookup m_hosts;
    QString m_closeReason;
    QList<ForwardStatus> m_forwards;
    std::chrono::milliseconds m_keepAliveInterval = defaultKeepAliveInterval;
    State m_state = State::Idle;
    QSize m_terminalSize{80, 24};
    QTimer m_windowChange;
    bool m_windowChangeWaiting = false; // a size changed while the timer ran
};
