#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace TestSupport {

// An in-process SSH server built on libssh's server API, for what a real sshd cannot show: it records the
// authentication attempts, the pty and window-change requests, counts keep-alive requests, and can
// refuse the pty or the shell, leave keep-alives unanswered, or ask keyboard-interactive rounds. It listens
// on 127.0.0.1 (random port), serves one connection at a time and echoes what the client sends on the shell
// channel.
class ScriptedSshServer
{
public:
    // One keyboard-interactive round: prompts with their echo flags.
    struct Round
    {
        QString name;
        QString instruction;
        QList<QPair<QString, bool>> prompts;
    };

    struct Script
    {
        bool acceptNone = false;
        QString acceptPassword; // empty: every password is refused
        bool refusePty = false;
        bool refuseShell = false;
        bool answerKeepAlives = true;
        // Offered when not empty: the rounds in order; the login succeeds when the answers of all of
        // them, joined in order, equal `acceptAnswers`.
        QList<Round> keyboardInteractive;
        QStringList acceptAnswers;
        QByteArray greeting = "ready\n"; // sent once the shell has started
    };

    struct PtyRequest
    {
        QString term;
        int columns = 0;
        int rows = 0;
        int pixelWidth = -1;
        int pixelHeight = -1;
    };

    struct Record
    {
        // "none", "password:<text>", "publickey:<key type>", "keyboard-interactive"
        QStringList authAttempts;
        QStringList answers; // keyboard-interactive answers, in order
        std::optional<PtyRequest> pty;
        QList<QSize> windowChanges; // columns x rows of each, in order
        int keepAlives = 0;
        bool shellStarted = false;
        QByteArray received;
    };

    explicit ScriptedSshServer(Script script);
    ~ScriptedSshServer();
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

    // Returns an error text, empty on success.
    QString start();
    int port() const { return m_port; }
    Record record() const;
    const Script& script() const { return m_script; }

    struct Connection; // internal

private:
    void serve();
    void serveConnection(int fd);

    Script m_script;
    int m_listenFd = -1;
    int m_port = 0;
    void* m_bind = nullptr; // ssh_bind
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    Record m_record;
};

} // namespace TestSupport
