/*
 * start makes an ED25519 host key and a libssh bind, opens a listening socket on a free loopback
 * port and starts a thread running serve. serve polls that socket every 50 ms and handles each
 * accepted connection to its end on the same thread, so a second client waits until the first is
 * done. serveConnection wires libssh callbacks with a stack Connection as their userdata, runs the
 * key exchange and then an event loop that sends queued greeting and echo bytes. Everything the
 * server observes goes into m_record under m_mutex, which record() copies out for the test thread.
 * The destructor sets m_stop, joins the thread and frees the socket and the bind.
 */
#include "support/ScriptedSshServer.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

// Per-connection state, touched only on the server thread (the record goes through the mutex).
struct ScriptedSshServer::Connection
{
    ScriptedSshServer* server = nullptr;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct channelCallbacks{};
    QByteArray toSend;
    bool authenticated = false;
    // Index into the script's keyboardInteractive rounds, reset when a new keyboard-interactive
    // attempt starts.
    int round = 0; // the keyboard-interactive round asked last
    // Answers from every round of the current attempt, in order, compared as a whole against
    // acceptAnswers.
    QStringList answers;

    // Each change to the shared record holds the mutex, so record() on another thread never copies
    // it halfway through a change.
    template <typename Change> void note(Change change)
    {
        std::lock_guard lock(server->m_mutex);
        change(server->m_record);
    }
};

namespace {

using Connection = ScriptedSshServer::Connection;

int onChannelData(ssh_session, ssh_channel, void* bytes, uint32_t length, int, void* data)
{
    // Each byte is recorded and queued to be echoed by the connection loop; returning the full
    // length tells libssh that all of it was consumed.
    auto* c = static_cast<Connection*>(data);
    const QByteArray chunk(static_cast<const char*>(bytes), qsizetype(length));
    c->note([&](auto& r) { r.received += chunk; });
    c->toSend += chunk; // echo
    return int(length);
}

// Asks one keyboard-interactive round.
void askRound(ssh_message message, const ScriptedSshServer::Round& round)
{
    // The byte arrays are kept in texts because prompts only points into them; prompts and echo
    // run in parallel, one entry per prompt.
    QList<QByteArray> texts;
    std::vector<const char*> prompts;
    std::vector<char> echo;
    for (const auto& [text, echoed] : round.prompts)
        texts.append(text.toUtf8());
    for (const QByteArray& text : texts)
        prompts.push_back(text.constData());
    for (const auto& prompt : round.prompts)
        echo.push_back(prompt.second ? 1 : 0);
    ssh_message_auth_interactive_request(message, round.name.toUtf8().constData(),
                                         round.instruction.toUtf8().constData(), unsigned(prompts.size()),
                                         prompts.data(), echo.data());
}

// Keyboard-interactive logins (libssh's server callbacks have none): returns 0 when handled.
int onMessage(ssh_session session, ssh_message message, void* data)
{
    auto* c = static_cast<Connection*>(data);
    // Returning 1 leaves every other message to libssh's default handling.
    const auto& rounds = c->server->script().keyboardInteractive;
    if (ssh_message_type(message) != SSH_REQUEST_AUTH ||
        ssh_message_subtype(message) != SSH_AUTH_METHOD_INTERACTIVE || rounds.isEmpty())
        return 1;
    // A fresh request, not a response, starts over at round 0 with no answers, so a retry after a
    // refusal asks every round again.
    if (!ssh_message_auth_kbdint_is_response(message)) {
        c->note([](auto& r) { r.authAttempts << QStringLiteral("keyboard-interactive"); });
        c->round = 0;
        c->answers.clear();
        askRound(message, rounds.front());
        return 0;
    }
    // For example, two rounds with one prompt each gather two answers, and only the second
    // response reaches the acceptAnswers check.
    const int count = ssh_userauth_kbdint_getnanswers(session);
    for (int i = 0; i < count; ++i) {
        const QString answer = QString::fromUtf8(ssh_userauth_kbdint_getanswer(session, unsigned(i)));
        c->answers << answer;
        c->note([&](auto& r) { r.answers << answer; });
    }
    // Another round remains: ask it and wait for its answers.
    if (++c->round < rounds.size()) {
        askRound(message, rounds[c->round]);
        return 0;
    }
    if (c->answers == c->server->script().acceptAnswers) {
        ssh_message_auth_reply_success(message, 0);
        return 0;
    }
    return 1; // refused: the default reply lists the methods again
}

} // namespace

// Nothing listens until start is called.
ScriptedSshServer::ScriptedSshServer(Script script) : m_script(std::move(script)) {}

ScriptedSshServer::~ScriptedSshServer()
{
    // The accept loop and the connection loop check m_stop at least every 50 ms, so join returns
    // soon after.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_bind)
        ssh_bind_free(static_cast<ssh_bind>(m_bind));
}

ScriptedSshServer::Record ScriptedSshServer::record() const
{
    std::lock_guard lock(m_mutex);
    return m_record;
}

// Returns an empty string on success or a message saying what failed; on failure no thread is
// started, and the destructor still frees what was made.
QString ScriptedSshServer::start()
{
    ssh_init();
    ssh_key hostKey = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey) != SSH_OK)
        return QStringLiteral("cannot generate a host key");
    ssh_bind bind = ssh_bind_new();
    m_bind = bind;
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey) != SSH_OK)
        return QStringLiteral("cannot load the host key: ") + QString::fromUtf8(ssh_get_error(bind));

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the system picks a free port and getsockname reads it back.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 8) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QStringLiteral("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    // Started only once the port is known and listening.
    m_thread = std::thread([this] { serve(); });
    return QString();
}

void ScriptedSshServer::serve()
{
    while (!m_stop) {
        pollfd listening{m_listenFd, POLLIN, 0};
        // A 50 ms poll timeout lets the loop see m_stop even when no client connects.
        if (::poll(&listening, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Handled synchronously: the next accept waits until this connection ends.
        if (fd >= 0)
            serveConnection(fd);
    }
}

void ScriptedSshServer::serveConnection(int fd)
{
    // The Connection and the callback structs live on this stack frame, so the session must be
    // freed before this function returns.
    Connection c;
    c.server = this;
    c.session = ssh_new();
    // On failure the session is freed and the socket closed here, since no loop will run for them.
    if (ssh_bind_accept_fd(static_cast<ssh_bind>(m_bind), c.session, fd) != SSH_OK) {
        ssh_free(c.session);
        ::close(fd);
        return;
    }

    ssh_callbacks_struct sessionCallbacks{};
    sessionCallbacks.userdata = &c;
    sessionCallbacks.global_request_function = [](ssh_session, ssh_message message, void* data) {
        auto* c = static_cast<Connection*>(data);
        // Only keepalive requests are counted; without answerKeepAlives they get no reply.
        if (ssh_message_subtype(message) != SSH_GLOBAL_REQUEST_KEEPALIVE)
            return;
        c->note([](auto& r) { ++r.keepAlives; });
        if (c->server->m_script.answerKeepAlives)
            ssh_message_global_request_reply_success(message, 0);
    };
    ssh_callbacks_init(&sessionCallbacks);
    ssh_set_callbacks(c.session, &sessionCallbacks);

    ssh_server_callbacks_struct serverCallbacks{};
    serverCallbacks.userdata = &c;
    serverCallbacks.auth_none_function = [](ssh_session, const char*, void* data) -> int {
        auto* c = static_cast<Connection*>(data);
        c->note([](auto& r) { r.authAttempts << QStringLiteral("none"); });
        return c->server->m_script.acceptNone ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    };
    serverCallbacks.auth_password_function = [](ssh_session, const char*, const char* password,
                                                void* data) -> int {
        auto* c = static_cast<Connection*>(data);
        const QString text = QString::fromUtf8(password);
        c->note([&](auto& r) { r.authAttempts << QStringLiteral("password:") + text; });
        const QString& wanted = c->server->m_script.acceptPassword;
        // An empty acceptPassword refuses every password.
        return !wanted.isEmpty() && text == wanted ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    };
    serverCallbacks.auth_pubkey_function = [](ssh_session, const char*, ssh_key key, char,
                                              void* data) -> int {
        auto* c = static_cast<Connection*>(data);
        const QString type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
        c->note([&](auto& r) { r.authAttempts << QStringLiteral("publickey:") + type; });
        // Public keys are always refused; only their type is recorded.
        return SSH_AUTH_DENIED;
    };
    serverCallbacks.channel_open_request_session_function = [](ssh_session session,
                                                               void* data) -> ssh_channel {
        auto* c = static_cast<Connection*>(data);
        // A second session channel on the same connection is refused by returning null.
        if (c->channel)
            return nullptr;
        c->channel = ssh_channel_new(session);
        auto& cb = c->channelCallbacks;
        cb = {};
        cb.userdata = c;
        cb.channel_data_function = onChannelData;
        cb.channel_pty_request_function = [](ssh_session, ssh_channel, const char* term, int width,
                                             int height, int pxwidth, int pxheight, void* data) {
            auto* c = static_cast<Connection*>(data);
            ScriptedSshServer::PtyRequest pty{QString::fromUtf8(term), width, height, pxwidth, pxheight};
            c->note([&](auto& r) { r.pty = pty; });
            // The request is recorded even when refusePty makes the reply a refusal.
            return c->server->m_script.refusePty ? -1 : 0;
        };
        cb.channel_shell_request_function = [](ssh_session, ssh_channel, void* data) {
            auto* c = static_cast<Connection*>(data);
            if (c->server->m_script.refuseShell)
                return -1;
            c->note([](auto& r) { r.shellStarted = true; });
            // The greeting is only queued here; the connection loop writes it.
            c->toSend += c->server->m_script.greeting;
            return 0;
        };
        cb.channel_pty_window_change_function = [](ssh_session, ssh_channel, int width, int height, int, int,
                                                   void* data) {
            static_cast<Connection*>(data)->note(
                [&](auto& r) { r.windowChanges.append(QSize(width, height)); });
            return 0;
        };
        ssh_callbacks_init(&cb);
        ssh_set_channel_callbacks(c->channel, &cb);
        return c->channel;
    };
    ssh_callbacks_init(&serverCallbacks);
    ssh_set_server_callbacks(c.session, &serverCallbacks);
    ssh_set_message_callback(c.session, onMessage, &c);
    // Keyboard-interactive is offered only when the script has rounds for it.
    ssh_set_auth_methods(c.session,
                         SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY |
                             (m_script.keyboardInteractive.isEmpty() ? 0 : SSH_AUTH_METHOD_INTERACTIVE));

    // If the key exchange fails, the connection goes straight to cleanup.
    if (ssh_handle_key_exchange(c.session) == SSH_OK) {
        ssh_event event = ssh_event_new();
        ssh_event_add_session(event, c.session);
        while (!m_stop && ssh_is_connected(c.session)) {
            // A poll error ends the connection only once the session is no longer connected.
            if (ssh_event_dopoll(event, 50) == SSH_ERROR && !ssh_is_connected(c.session))
                break;
            if (c.channel && !c.toSend.isEmpty() && ssh_channel_is_open(c.channel)) {
                // A partial write leaves the rest in toSend for a later pass.
                const int written =
                    ssh_channel_write(c.channel, c.toSend.constData(), uint32_t(c.toSend.size()));
                if (written > 0)
                    c.toSend.remove(0, written);
            }
            // A closed channel ends the connection, since each connection allows only one channel.
            if (c.channel && ssh_channel_is_closed(c.channel))
                break;
        }
        ssh_event_remove_session(event, c.session);
        ssh_event_free(event);
    }
    if (c.channel)
        ssh_channel_free(c.channel);
    ssh_disconnect(c.session);
    ssh_free(c.session);
}

} // namespace TestSupport
