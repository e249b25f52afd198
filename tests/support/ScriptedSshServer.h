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
// refuse the pty or the shell, or leave keep-alives unanswered. It listens on 127.0.0.1 (random port),
// serves one connection at a time and echoes what the client sends on the shell channel.
class ScriptedSshServer
{
public:
    struct Script
    {
        bool acceptNone = false;
        QString acceptPassword; // empty: every password is refused
        bool refusePty = false;
        bool refuseShell = false;
        bool answerKeepAlives = true;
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
        QStringList authAttempts; // "none", "password:<text>", "publickey:<key type>"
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
