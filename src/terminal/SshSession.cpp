#include "SshSession.h"

#include "AgentForwarding.h"
#include "JumpRelay.h"
#include "PortForwarding.h"
#include "RemoteCommand.h"
#include "SftpClient.h"
#include "SshClient.h"
#include "TcpSSHSocket.h"
#include "core/AppError.h"
#include "core/Clock.h"

#include <QCoroFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <libssh/callbacks.h>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace SshSessionDetail {

using Clock = std::chrono::steady_clock;

// Output handed to the owner but not yet consumed. Above this the worker stops reading the socket, so the
// server is held back by the SSH window instead of the UI's event queue growing without bound. The owner's
// thread handles every queued chunk before it gets to its timers, so this also bounds how long a flood of
// output can hold back the next frame: a few tens of milliseconds of terminal parsing.
//
// The channel's output is taken through libssh's data callback, never with ssh_channel_read(): that call
// tops the window up to its full size whenever the window runs low, however much libssh already holds, so
// a reader slower than the server let megabytes pile up inside libssh (and Ctrl+C took seconds to show).
// Through the callback, libssh tops the window up only once the window and what it holds together run
// low, and the worker stops polling the socket while the owner is behind: at most one window (libssh's
// fixed 1.28 MB) plus this is ever in flight.
constexpr qint64 kMaxOutputInFlight = 128 * 1024;
constexpr qsizetype kMaxChunk = 32 * 1024;

// Counts worker threads that are still running, for waitForAllWorkers().
struct WorkerCount
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};
WorkerCount& workers()
{
    static auto* count = new WorkerCount;
    return *count;
}

// Runs `work` on a thread of its own that waitForAllWorkers() waits for.
void startWorkerThread(std::function<void()> work)
{
    {
        std::lock_guard lock(workers().mutex);
        ++workers().running;
    }
    std::thread([work = std::move(work)]() mutable {
        work();
        work = nullptr; // what it holds goes before the count says the thread is done
        std::lock_guard lock(workers().mutex);
        if (--workers().running == 0)
            workers().idle.notify_all();
    }).detach();
}

// The sessions that exist, for checkAllConnections(); touched on the owners' (UI) thread only.
QSet<SshSession*>& liveSessions()
{
    static QSet<SshSession*> sessions;
    return sessions;
}

struct Cancelled
{
};

// What the owner and the worker share. Everything but the atomics is guarded by the mutex.
struct Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    SshSession* owner = nullptr; // cleared when the owner closes or goes: nothing is delivered after that
    bool stop = false;
    int wakeFd = -1;
    int stopFd = -1;   // readable once the owner asks the worker to stop (the wake-up also has other causes)
    int socketFd = -1; // while the worker sets up the connection with blocking calls
    std::deque<QByteArray> writes;
    std::deque<SshSession::SftpStep> sftpSteps; // new SFTP work for the worker
    QSize ptySize{80, 24};                      // the pty request's size, then the latest window-change's
    bool ptyResizePending = false;              // ptySize waits for the worker to send it
    // A question the worker put to the owner (host key, keyboard-interactive round) and its answer.
    bool answerReady = false;
    QVariant answerValue;
    QString answerFailure; // not empty: the attempt fails with it
    bool probe = false;    // check the link now (checkAllConnections())
    // Worker only: the wake-up was taken inside a libssh call during this round of the shell loop (any
    // call that handles packets polls the whole event), so the round's end must not wait.
    bool wokenInRound = false;
    // Work for the worker beside the shell (runCommand()); each job is called once: with the SSH session
    // while the shell runs, or with null when the worker has ended.
    std::deque<std::function<void(ssh_session)>> jobs;
    bool workerDone = false; // no job is taken any more
    std::atomic<qint64> outputInFlight{0};

    Shared()
    {
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Shared()
    {
        ::close(wakeFd);
        ::close(stopFd);
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }
    void drainWake()
    {
        uint64_t value = 0;
        while (::read(wakeFd, &value, sizeof value) > 0) {
        }
    }
    bool stopped()
    {
        std::lock_guard lock(mutex);
        return stop;
    }
    // Runs `call(owner)` on the owner's thread, unless the owner has closed or gone.
    template <typename Call> void post(Call call)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        SshSession* target = owner;
        QMetaObject::invokeMethod(
            target,
            [target, call = std::move(call), self = this] {
                if (target->m_shared.get() == self && target->m_state != SshSession::State::Closed)
                    call(target);
            },
            Qt::QueuedConnection);
    }
    // Owner side: stop the worker wherever it is. A blocking library call is broken off by shutting the
    // socket down; the worker then releases everything itself.
    void requestStop()
    {
        std::lock_guard lock(mutex);
        owner = nullptr;
        stop = true;
        TcpSSHSocket::shutdownBoth(socketFd);
        changed.notify_all();
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd, &one, sizeof one);
        wake();
    }
    void setSocketFd(int fd)
    {
        std::lock_guard lock(mutex);
        socketFd = fd;
    }
    // Worker side: `start` runs on the owner's thread and ends with answer(); waits for that answer.
    template <typename Start> QVariant ask(Start start)
    {
        {
            std::lock_guard lock(mutex);
            answerReady = false;
        }
        post(std::move(start));
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || answerReady; });
        if (stop)
            throw Cancelled{};
        if (!answerFailure.isEmpty())
            throw AppError::plain(answerFailure);
        return answerValue;
    }
    void answer(const QVariant& value, const QString& failure = QString())
    {
        std::lock_guard lock(mutex);
        answerReady = true;
        answerValue = value;
        answerFailure = failure;
        changed.notify_all();
    }
};

// The worker's way into the owner's private state; every call runs on the owner's thread.
struct Access
{
    static void connected(SshSession* owner, QSize requested)
    {
        owner->m_state = SshSession::State::Connected;
        // The view may have changed size while the pty was requested.
        if (owner->m_terminalSize != requested)
            owner->sendWindowChange();
        Q_EMIT owner->connected();
    }
    static void failed(SshSession* owner, const QString& description)
    {
        owner->m_state = SshSession::State::Failed;
        Q_EMIT owner->failed(description);
    }
    static void closed(SshSession* owner, const QString& reason)
    {
        owner->m_closeReason = reason;
        owner->finish(SshSession::State::Closed);
    }
    static void stage(SshSession* owner, SshSession::Stage stage) { Q_EMIT owner->stageFinished(stage); }
    static void forwards(SshSession* owner, const QList<ForwardStatus>& statuses)
    {
        owner->m_forwards = statuses;
        Q_EMIT owner->forwardsChanged();
    }
    static void output(SshSession* owner, const QByteArray& chunk)
    {
        Q_EMIT owner->output(chunk);
        owner->releaseOutput(chunk.size());
    }
    static void checkHostKey(SshSession* owner, const HostKeyQuestion& question,
                             const PresentedHostKey& presented)
    {
        owner->checkHostKey(question, presented);
    }
    static void askKeyboardInteractive(SshSession* owner, const KeyboardInteractiveChallenge& challenge)
    {
        owner->askKeyboardInteractive(challenge);
    }
};

// One SSH connection of the way to the host: the jump hosts first, the host itself last.
struct Hop
{
    Json host;
    std::optional<Json> keyRecord;
    QString name; // the record's "name", for questions and failures about a jump host
};

struct Request
{
    std::vector<Hop> hops;
    QString chainFailure; // the jump hosts could not be put together: the attempt fails with it
    std::chrono::milliseconds keepAliveInterval;
    bool keyboardInteractive = false;
    QList<ForwardRule> forwards; // the host's own rules (a jump host's are not used on the way)
};

// A JSON value of the wrong type, reported the way a type error reads.
[[noreturn]] void typeMismatch(const char* key, const char* wanted, const Json& value)
{
    throw AppError::plain(
        QStringLiteral("type mismatch: host \"%1\" is %2, not %3")
            .arg(QLatin1String(key), QLatin1String(value.type_name()), QLatin1String(wanted)));
}

QString requiredString(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        typeMismatch(key, "a string", it == object.end() ? Json() : *it);
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalString(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        typeMismatch(key, "a string", *it);
    return QString::fromStdString(it->get<std::string>());
}

bool isKeyMethod(const std::optional<QString>& method)
{
    return method == QLatin1String("ssh_key") || method == QLatin1String("ssh_key_passphrase");
}

struct Address
{
    QString hostname;
    int port = 22;
};

Address addressOf(const Json& host)
{
    Address address;
    if (const auto it = host.find("port"); it != host.end()) {
        if (!it->is_number_integer())
            typeMismatch("port", "an integer", *it);
        const auto value = it->get<qint64>();
        if (value < 0 || value > 65535)
            throw AppError::plain(QStringLiteral("Invalid port %1").arg(value));
        address.port = int(value);
    }
    address.hostname = requiredString(host, "hostname");
    return address;
}

struct Login
{
    QString username;
    SshClient::Credentials credentials;
};

// The user name and credentials of a hop, from its host record and key record.
Login loginFor(const Hop& hop)
{
    const Json& host = hop.host;
    const auto method = optionalString(host, "authMethod");
    Login login;
    if (method == QLatin1String("password")) {
        login.username = requiredString(host, "username");
        login.credentials.password = optionalString(host, "password");
    } else if (isKeyMethod(method)) {
        const auto keyId = host.find("sshKeyId");
        if (keyId == host.end() || keyId->is_null())
            throw AppError::plain(QStringLiteral("SSH key ID not found in host configuration"));
        if (!hop.keyRecord)
            throw AppError::plain(QStringLiteral("SSH key not found in vault"));
        const Json& keyRecord = *hop.keyRecord;
        const auto text = keyRecord.find("privateKey");
        if (text == keyRecord.end() || !text->is_string())
            throw AppError::plain(QStringLiteral("Invalid private key"));
        std::optional<QString> passphrase;
        if (const auto it = keyRecord.find("passphrase");
            it != keyRecord.end() && it->is_string() && !it->get<std::string>().empty())
            passphrase = QString::fromStdString(it->get<std::string>());
        login.credentials.keys =
            SshKeyParser::parse(QString::fromStdString(text->get<std::string>()), passphrase);
        login.username = requiredString(host, "username");
    } else if (method == QLatin1String("ssh_agent")) {
        login.username = requiredString(host, "username");
        login.credentials.agent = true;
    } else {
        throw AppError::plain(QStringLiteral("Failed to create SSH client"));
    }
    return login;
}

bool forwardsAgent(const Json& host)
{
    const auto it = host.find("agentForwarding");
    return it != host.end() && it->is_boolean() && it->get<bool>();
}

// Takes everything libssh has for the channel (standard output and error alike) into `userdata`, a
// QByteArray.
int takeChannelData(ssh_session, ssh_channel, void* data, uint32_t length, int, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(length));
    return int(length);
}

// Waits for the owner's wake-up alone (not the socket) for at most `timeout`.
void waitForWake(Shared& shared, std::chrono::milliseconds timeout)
{
    pollfd wake{shared.wakeFd, POLLIN, 0};
    if (::poll(&wake, 1, int(timeout.count())) > 0)
        shared.drainWake();
}

// One turn of each SFTP step, with libssh blocking meanwhile. The socket is handed to the owner for the
// time being, so that stopping the session breaks off a call that waits for the server.
void runSftpSteps(Shared& shared, ssh_session session, SftpClient& sftp,
                  std::list<SshSession::SftpStep>& steps)
{
    ssh_set_blocking(session, 1);
    shared.setSocketFd(ssh_get_fd(session));
    for (auto it = steps.begin(); it != steps.end() && !shared.stopped();) {
        bool done = true;
        try {
            done = (*it)(sftp);
        } catch (const std::exception&) {
        }
        it = done ? steps.erase(it) : std::next(it);
    }
    shared.setSocketFd(-1);
    ssh_set_blocking(session, 0);
}

// The shell's streams until the channel ends or the owner stops the session. Returns the reason the
// session ended: empty, or SshSession::connectionLostText when the server stopped answering.
QString runShell(Shared& shared, SshClient& client, std::chrono::milliseconds keepAliveInterval,
                 Clock::time_point authenticatedAt, AgentForwarding* agent, PortForwarding* forwarding)
{
    ssh_session session = client.session();
    ssh_channel channel = client.channel();
    ssh_set_blocking(session, 0);

    // Filled by libssh whenever it handles packets: while polling, and while writing.
    QByteArray chunk;
    ssh_channel_callbacks_struct callbacks{};
    callbacks.userdata = &chunk;
    callbacks.channel_data_function = takeChannelData;
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel, &callbacks);

    ssh_event event = ssh_event_new();
    ssh_event_add_session(event, session);
    ssh_event_add_fd(
        event, shared.wakeFd, POLLIN,
        [](socket_t, int, void* data) {
            auto* shared = static_cast<Shared*>(data);
            shared->drainWake();
            shared->wokenInRound = true;
            return 0;
        },
        &shared);
    if (agent)
        agent->attach(event);
    if (forwarding)
        forwarding->attach(event);

    std::deque<QByteArray> pending;
    qsizetype offset = 0;
    std::optional<SftpClient> sftp; // opened with the first SFTP step
    std::list<SshSession::SftpStep> sftpSteps;
    auto nextKeepAlive = authenticatedAt + keepAliveInterval;
    // Keep-alives sent since a packet last came from the server. A keep-alive counts as unanswered once
    // the next one is due and nothing has come meanwhile.
    uint64_t packetsSeen = client.packetsReceived();
    int unanswered = 0;
    bool keepAliveOut = false;
    constexpr auto noProbe = Clock::time_point::max();
    auto probeDeadline = noProbe; // while a check of the link waits for an answer, when it gives up
    QString reason;
    const auto hasRoom = [&] { return shared.outputInFlight.load() + chunk.size() < kMaxOutputInFlight; };

    for (;;) {
        std::optional<QSize> resize;
        bool probe = false;
        shared.wokenInRound = false;
        std::deque<std::function<void(ssh_session)>> jobs;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.stop)
                break;
            jobs.swap(shared.jobs);
            probe = std::exchange(shared.probe, false);
            while (!shared.writes.empty()) {
                pending.push_back(std::move(shared.writes.front()));
                shared.writes.pop_front();
            }
            while (!shared.sftpSteps.empty()) {
                sftpSteps.push_back(std::move(shared.sftpSteps.front()));
                shared.sftpSteps.pop_front();
            }
            if (shared.ptyResizePending) {
                resize = shared.ptySize;
                shared.ptyResizePending = false;
            }
        }
        if (resize)
            client.resizePty(resize->width(), resize->height());
        for (auto& job : jobs)
            job(session); // the shell's output meanwhile collects in `chunk`

        bool broken = false;
        while (!pending.empty()) {
            const QByteArray& front = pending.front();
            const int written =
                ssh_channel_write(channel, front.constData() + offset, uint32_t(front.size() - offset));
            if (written < 0) {
                broken = true;
                break;
            }
            offset += written;
            if (offset < front.size())
                break; // the server's window is full; the rest goes once it grows
            pending.pop_front();
            offset = 0;
        }

        // What arrived, in pieces of up to kMaxChunk: one poll hands over what one read of the socket held.
        while (!broken && !chunk.isEmpty() && chunk.size() < kMaxChunk && hasRoom()) {
            const qsizetype before = chunk.size();
            if (ssh_event_dopoll(event, 0) == SSH_ERROR && !ssh_is_connected(session))
                broken = true;
            if (chunk.size() == before)
                break;
        }
        if (!chunk.isEmpty()) {
            shared.outputInFlight += chunk.size();
            shared.post([piece = std::move(chunk)](SshSession* owner) { Access::output(owner, piece); });
            chunk = QByteArray();
        }
        if (!broken && !sftpSteps.empty()) {
            if (!sftp)
                sftp.emplace(session);
            runSftpSteps(shared, session, *sftp, sftpSteps);
            broken = !ssh_is_connected(session);
        }
        if (agent)
            agent->sweep();
        if (forwarding && !broken)
            forwarding->service();
        if (broken || ssh_channel_is_closed(channel))
            break;

        const auto now = Clock::now();
        if (client.packetsReceived() != packetsSeen) {
            packetsSeen = client.packetsReceived();
            unanswered = 0;
            keepAliveOut = false;
            probeDeadline = noProbe;
        }
        if (now >= probeDeadline) {
            reason = SshSession::connectionLostText;
            break;
        }
        // A keep-alive's answer would be taken for the answer to a pending tcpip-forward: it waits.
        const bool requestPending = forwarding && forwarding->requestPending();
        if ((now >= nextKeepAlive || probe) && !requestPending) {
            if (keepAliveOut && ++unanswered >= SshSession::maxUnansweredKeepAlives) {
                reason = SshSession::connectionLostText;
                break;
            }
            client.sendKeepAlive();
            keepAliveOut = true;
            nextKeepAlive = now + keepAliveInterval;
            if (probe && probeDeadline == noProbe)
                probeDeadline = now + keepAliveInterval;
        }
        auto due = requestPending ? probeDeadline : std::min(nextKeepAlive, probeDeadline);
        if (const auto report = forwarding ? forwarding->nextDue() : std::nullopt)
            due = std::min(due, Clock::now() + *report);
        if (shared.wokenInRound || !sftpSteps.empty())
            due = Clock::now(); // what the owner asked for meanwhile is taken at the top of the loop
        const auto wait = std::chrono::milliseconds(std::clamp<qint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count(), 0, 60'000));
        // While the owner is behind, the socket is left alone: the server stops once the window is used up.
        if (!hasRoom())
            waitForWake(shared, wait);
        else if (ssh_event_dopoll(event, int(wait.count())) == SSH_ERROR && !ssh_is_connected(session))
            break;
    }

    if (agent)
        agent->detach();
    if (forwarding)
        forwarding->detach();
    ssh_event_remove_fd(event, shared.wakeFd);
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
    ssh_remove_channel_callbacks(channel, &callbacks);
    return reason;
}

// Hands a jump host's client, whose channel leads to the next hop, to a thread of its own that relays
// that channel to `fd` until either side ends.
void startRelay(std::shared_ptr<Shared> shared, std::unique_ptr<SshClient> jumpHost, int fd)
{
    startWorkerThread(
        [shared = std::move(shared), jumpHost = std::shared_ptr<SshClient>(std::move(jumpHost)), fd] {
            relayJumpChannel(*jumpHost, fd, [&] { return shared->stopped(); });
            ::close(fd);
            jumpHost->close();
        });
}

// Connects one hop over `socket`: key exchange, host key check, and for a jump host the login and the
// channel to the next hop. Failures of a jump host name it.
std::unique_ptr<SshClient> connectHop(const std::shared_ptr<Shared>& shared, const Request& request,
                                      size_t index, TcpSSHSocket socket, Login& login)
{
    const Hop& hop = request.hops[index];
    const bool jump = index + 1 < request.hops.size();
    const QString jumpName = jump ? hop.name : QString();
    try {
        const Address address = addressOf(hop.host);
        login = loginFor(hop);
        if (request.keyboardInteractive) {
            login.credentials.keyboardInteractive = [shared, jumpName](KeyboardInteractiveChallenge round) {
                round.jumpHost = jumpName;
                const QVariant answers =
                    shared->ask([round](SshSession* owner) { Access::askKeyboardInteractive(owner, round); });
                return answers.isNull() ? std::nullopt : std::optional<QStringList>(answers.toStringList());
            };
        }

        auto client =
            std::make_unique<SshClient>(std::move(socket), address.hostname, address.port, login.username);
        client->handshake();
        if (shared->stopped())
            throw Cancelled{};

        // The host key is checked on the owner's thread (trusted keys, question); no credential leaves
        // before.
        const PresentedHostKey presented = client->serverHostKey();
        const HostKeyQuestion question{jumpName, address.hostname, address.port, presented.algorithm,
                                       presented.fingerprint};
        shared->ask(
            [question, presented](SshSession* owner) { Access::checkHostKey(owner, question, presented); });

        if (jump) {
            client->authenticate(login.credentials);
            const Address next = addressOf(request.hops[index + 1].host);
            client->openDirectTcpip(next.hostname, next.port);
        }
        return client;
    } catch (const AppError& error) {
        if (jumpName.isEmpty() || error.kind() != AppError::Kind::Plain)
            throw;
        throw AppError::plain(QStringLiteral("Jump host \"%1\": %2").arg(jumpName, error.message()));
    }
}

void runWorker(std::shared_ptr<Shared> shared, Request request)
{
    std::optional<TcpSSHSocket> socket;
    std::unique_ptr<SshClient> client;
    std::optional<AgentForwarding> agent;
    std::optional<PortForwarding> forwarding;
    bool open = false;
    const auto finishStage = [&shared](SshSession::Stage stage) {
        shared->post([stage](SshSession* owner) { Access::stage(owner, stage); });
    };
    try {
        if (!request.chainFailure.isEmpty())
            throw AppError::plain(request.chainFailure);
        const Address first = addressOf(request.hops.front().host);
        socket = TcpSSHSocket::open(first.hostname, first.port, shared->stopFd,
                                    [&] { finishStage(SshSession::Stage::Resolving); });
        shared->setSocketFd(socket->fd());
        if (shared->stopped())
            throw Cancelled{};

        // Every jump host's channel carries the next hop's transport through a socket pair.
        Login login;
        for (size_t i = 0;; ++i) {
            client = connectHop(shared, request, i, std::move(*socket), login);
            socket.reset();
            if (i + 1 == request.hops.size())
                break;
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                throw AppError::plain(QStringLiteral("Failed to create SSH client: no socket"));
            socket = TcpSSHSocket::adopt(pair[0]);
            shared->setSocketFd(pair[0]);
            startRelay(shared, std::move(client), pair[1]);
            if (shared->stopped())
                throw Cancelled{};
        }
        finishStage(SshSession::Stage::Connecting);

        client->authenticate(login.credentials);
        const auto authenticatedAt = Clock::now();
        finishStage(SshSession::Stage::Authenticating);
        QSize ptySize;
        {
            std::lock_guard lock(shared->mutex);
            ptySize = shared->ptySize;
        }
        const bool forwardAgent = forwardsAgent(request.hops.back().host);
        if (forwardAgent)
            agent.emplace(client->session());
        client->openShell(ptySize.width(), ptySize.height(), forwardAgent);
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stop)
                throw Cancelled{};
            shared->socketFd = -1; // from here on the worker never blocks: stopping goes through the wake-up
        }
        open = true;
        finishStage(SshSession::Stage::OpeningSession);
        shared->post([ptySize](SshSession* owner) { Access::connected(owner, ptySize); });
        if (!request.forwards.isEmpty()) {
            forwarding.emplace(client->session(), request.forwards,
                               [&shared](const QList<ForwardStatus>& now) {
                                   shared->post([now](SshSession* owner) { Access::forwards(owner, now); });
                               });
        }
        const QString reason = runShell(*shared, *client, request.keepAliveInterval, authenticatedAt,
                                        agent ? &*agent : nullptr, forwarding ? &*forwarding : nullptr);
        shared->post([reason](SshSession* owner) { Access::closed(owner, reason); });
    } catch (const Cancelled&) {
    } catch (const std::exception& error) {
        const QString description = errorText(error);
        if (open) {
            shared->post([](SshSession* owner) { Access::closed(owner, QString()); });
        } else {
            shared->post([description](SshSession* owner) { Access::failed(owner, description); });
        }
    }
    forwarding.reset();
    std::deque<std::function<void(ssh_session)>> jobs;
    {
        std::lock_guard lock(shared->mutex);
        shared->workerDone = true;
        jobs.swap(shared->jobs);
    }
    for (auto& job : jobs)
        job(nullptr);
    agent.reset();
    shared->setSocketFd(-1);
    if (client) {
        if (shared->stopped() && !open)
            client->abort();
        else
            client->close();
    }
    client.reset();
    socket.reset();
}

} // namespace SshSessionDetail

using namespace SshSessionDetail;

SshSession::SshSession(KeyLookup keys, std::shared_ptr<KnownHostStore> knownHosts, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_keys(std::move(keys)),
      m_knownHosts(std::move(knownHosts))
{
    m_shared->owner = this;
    liveSessions().insert(this);
    m_windowChange.setSingleShot(true);
    m_windowChange.setInterval(defaultWindowChangeInterval);
    connect(&m_windowChange, &QTimer::timeout, this, [this] {
        if (m_windowChangeWaiting && m_state == State::Connected)
            sendWindowChange();
    });
}

SshSession::~SshSession()
{
    liveSessions().remove(this);
    close();
}

void SshSession::connectToHost(const Json& host)
{
    if (m_state != State::Idle)
        return;
    m_state = State::Connecting;

    Request request;
    request.keepAliveInterval = m_keepAliveInterval;
    request.keyboardInteractive = bool(m_kbdPrompt);
    if (host.is_object())
        request.forwards = ForwardRule::listOf(host);
    m_forwards.clear();
    for (const ForwardRule& rule : std::as_const(request.forwards))
        m_forwards.append(ForwardStatus{rule});
    // The way to the host, from the host back through its jump hosts; the first hop is connected first.
    QStringList seen;
    Json record = host.is_object() ? host : Json::object();
    for (;;) {
        Hop hop{record, std::nullopt, QString()};
        if (const auto name = record.find("name"); name != record.end() && name->is_string())
            hop.name = QString::fromStdString(name->get<std::string>());
        const auto method = record.find("authMethod");
        const auto keyId = record.find("sshKeyId");
        if (method != record.end() && method->is_string() &&
            (*method == "ssh_key" || *method == "ssh_key_passphrase") && keyId != record.end() &&
            keyId->is_string())
            hop.keyRecord = m_keys(QString::fromStdString(keyId->get<std::string>()));
        request.hops.insert(request.hops.begin(), std::move(hop));

        const auto jump = record.find("jumpHostId");
        if (jump == record.end() || !jump->is_string() || jump->get<std::string>().empty())
            break;
        const QString jumpId = QString::fromStdString(jump->get<std::string>());
        if (const auto id = record.find("id"); id != record.end() && id->is_string())
            seen << QString::fromStdString(id->get<std::string>());
        if (seen.contains(jumpId)) {
            request.chainFailure = jumpLoopText;
            break;
        }
        const std::optional<Json> next = m_hosts ? m_hosts(jumpId) : std::nullopt;
        if (!next || !next->is_object()) {
            request.chainFailure = QStringLiteral("Jump host not found in vault");
            break;
        }
        record = *next;
    }

    startWorkerThread([shared = m_shared, request = std::move(request)]() mutable {
        runWorker(std::move(shared), std::move(request));
    });
}

void SshSession::checkAllConnections()
{
    for (SshSession* session : std::as_const(liveSessions()))
        session->checkConnection();
}

void SshSession::checkConnection()
{
    if (m_state != State::Connected)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->probe = true;
    }
    m_shared->wake();
}

void SshSession::holdOutput(qint64 bytes)
{
    m_shared->outputInFlight.fetch_add(bytes);
}

void SshSession::releaseOutput(qint64 bytes)
{
    const qint64 before = m_shared->outputInFlight.fetch_sub(bytes);
    if (before >= kMaxOutputInFlight && before - bytes < kMaxOutputInFlight)
        m_shared->wake();
}

void SshSession::write(const QByteArray& bytes)
{
    if (m_state != State::Connected || bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->writes.push_back(bytes);
    }
    m_shared->wake();
}

QCoro::Task<SshSession::CommandResult> SshSession::runCommand(QByteArray command, QByteArray input,
                                                              std::chrono::milliseconds timeout)
{
    struct Outcome
    {
        CommandResult result;
        std::exception_ptr error;
    };
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> running = promise->future();
    promise->start();
    auto job = [promise, command = std::move(command), input = std::move(input),
                timeout](ssh_session session) {
        Outcome outcome;
        try {
            if (!session)
                throw AppError::plain(QStringLiteral("The session has ended"));
            outcome.result = RemoteCommand::run(session, command, input, timeout);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    };
    bool queued = false;
    {
        std::lock_guard lock(m_shared->mutex);
        queued = m_state == State::Connected && !m_shared->workerDone && !m_shared->stop;
        if (queued)
            m_shared->jobs.push_back(job);
    }
    if (queued)
        m_shared->wake();
    else
        job(nullptr);
    const Outcome outcome = co_await running;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.result;
}

void SshSession::runSftp(SftpStep step)
{
    if (m_state == State::Closed || m_state == State::Failed)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->sftpSteps.push_back(std::move(step));
    }
    m_shared->wake();
}

void SshSession::setTerminalSize(int columns, int rows)
{
    const QSize size(columns, rows);
    if (size == m_terminalSize)
        return;
    m_terminalSize = size;
    if (m_state == State::Idle || m_state == State::Connecting) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->ptySize = size; // read when the pty is requested; connected() sends a later change
        return;
    }
    if (m_state != State::Connected)
        return;
    if (m_windowChange.isActive())
        m_windowChangeWaiting = true;
    else
        sendWindowChange();
}

void SshSession::sendWindowChange()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->ptySize = m_terminalSize;
        m_shared->ptyResizePending = true;
    }
    m_shared->wake();
    m_windowChangeWaiting = false;
    m_windowChange.start();
}

void SshSession::close()
{
    m_shared->requestStop();
    m_windowChange.stop();
    if (m_state != State::Failed)
        m_state = State::Closed;
}

void SshSession::finish(State state)
{
    if (m_state == State::Closed || m_state == State::Failed)
        return;
    m_state = state;
    if (state == State::Closed)
        Q_EMIT closed();
}

QCoro::Task<> SshSession::checkHostKey(HostKeyQuestion question, PresentedHostKey presented)
{
    // Runs on the owner's thread. The shared state outlives this object, so the answer can always be given.
    const std::shared_ptr<Shared> shared = m_shared;
    const std::shared_ptr<KnownHostStore> knownHosts = m_knownHosts;
    QPointer<SshSession> self(this);
    QString failure;
    try {
        const QString id = HostKeyCheck::hostId(question.hostname, question.port);
        const std::optional<Json> stored = knownHosts->lookup(id);
        switch (HostKeyCheck::compare(stored, presented)) {
        case HostKeyCheck::Match::Trusted:
            break;
        case HostKeyCheck::Match::Changed:
            throw AppError::plain(HostKeyCheck::changedMessage(id, *stored, presented));
        case HostKeyCheck::Match::Unknown: {
            // No temporaries inside co_await expressions: GCC 12 destroys some of them twice.
            const HostKeyPrompt prompt = m_prompt;
            bool trusted = false;
            if (prompt) {
                QCoro::Task<bool> asking = prompt(question);
                trusted = co_await std::move(asking);
            }
            if (!self || shared->stopped())
                co_return; // the session was closed while the user was asked: nothing is stored
            if (!trusted)
                throw AppError::plain(HostKeyCheck::declinedMessage(id, presented));
            QCoro::Task<> storing =
                knownHosts->trust(id, HostKeyCheck::entryFor(presented, ::Clock::nowMs()));
            co_await std::move(storing);
            break;
        }
        }
    } catch (const std::exception& error) {
        failure = errorText(error);
        // errorText() adds the "Exception: " prefix; the worker raises the message as a plain error again.
        if (failure.startsWith(QLatin1String("Exception: ")))
            failure = failure.mid(11);
        if (failure.isEmpty())
            failure = QStringLiteral("Host key check failed");
    }
    shared->answer(QVariant(), failure);
}

QCoro::Task<> SshSession::askKeyboardInteractive(KeyboardInteractiveChallenge challenge)
{
    const std::shared_ptr<Shared> shared = m_shared;
    const KeyboardInteractivePrompt prompt = m_kbdPrompt;
    std::optional<QStringList> answers;
    if (prompt) {
        QCoro::Task<std::optional<QStringList>> asking = prompt(std::move(challenge));
        answers = co_await std::move(asking);
    }
    shared->answer(answers ? QVariant(*answers) : QVariant());
}

bool SshSession::waitForAllWorkers(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(workers().mutex);
    return workers().idle.wait_for(lock, timeout, [] { return workers().running == 0; });
}
