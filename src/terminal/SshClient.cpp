#include "SshClient.h"

#include "core/AppError.h"

#include <QByteArray>
#include <libssh/server.h> // ssh_send_keepalive() is declared there, though clients use it too
#include <mutex>
#include <unistd.h>

namespace {

void ensureLibraryInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

void setOption(ssh_session session, ssh_options_e option, const void* value, const char* name)
{
    if (ssh_options_set(session, option, value) != SSH_OK)
        throw AppError::plain(QStringLiteral("Failed to create SSH client: option %1 (%2)")
                                  .arg(QLatin1String(name), QString::fromUtf8(ssh_get_error(session))));
}

} // namespace

SshClient::SshClient(TcpSSHSocket socket, const QString& hostname, int port, const QString& username)
    : m_socket(std::move(socket))
{
    ensureLibraryInitialised();
    m_session = ssh_new();
    if (!m_session)
        throw AppError::plain(QStringLiteral("Failed to create SSH client"));
    ssh_set_counters(m_session, nullptr, &m_counters);

    const int noLog = SSH_LOG_NOLOG;
    const bool no = false;
    setOption(m_session, SSH_OPTIONS_LOG_VERBOSITY, &noLog, "log level");
    // Nothing from ~/.ssh/config or /etc/ssh/ssh_config: every value that reaches the server is ours.
    setOption(m_session, SSH_OPTIONS_PROCESS_CONFIG, &no, "config");
    const QByteArray host = hostname.toUtf8();
    const QByteArray user = username.toUtf8();
    const unsigned int portValue = unsigned(port);
    setOption(m_session, SSH_OPTIONS_HOST, host.constData(), "host");
    setOption(m_session, SSH_OPTIONS_PORT, &portValue, "port");
    setOption(m_session, SSH_OPTIONS_USER, user.constData(), "user");
    setOption(m_session, SSH_OPTIONS_KEY_EXCHANGE, SshAlgorithms::keyExchange, "key exchange");
    setOption(m_session, SSH_OPTIONS_HOSTKEYS, SshAlgorithms::hostKeys, "host keys");
    setOption(m_session, SSH_OPTIONS_CIPHERS_C_S, SshAlgorithms::ciphers, "ciphers");
    setOption(m_session, SSH_OPTIONS_CIPHERS_S_C, SshAlgorithms::ciphers, "ciphers");
    setOption(m_session, SSH_OPTIONS_HMAC_C_S, SshAlgorithms::macs, "MACs");
    setOption(m_session, SSH_OPTIONS_HMAC_S_C, SshAlgorithms::macs, "MACs");
    setOption(m_session, SSH_OPTIONS_COMPRESSION_C_S, SshAlgorithms::compression, "compression");
    setOption(m_session, SSH_OPTIONS_COMPRESSION_S_C, SshAlgorithms::compression, "compression");
    setOption(m_session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, SshAlgorithms::userKeySignatures,
              "key signatures");

    const socket_t fd = m_socket.duplicateForLibrary();
    if (fd < 0)
        throw AppError::plain(QStringLiteral("Failed to create SSH client: no socket"));
    if (ssh_options_set(m_session, SSH_OPTIONS_FD, &fd) != SSH_OK) {
        ::close(fd);
        throw AppError::plain(QStringLiteral("Failed to create SSH client: socket option"));
    }
}

SshClient::~SshClient()
{
    close();
}

QString SshClient::libraryError() const
{
    return QString::fromUtf8(ssh_get_error(m_session));
}

void SshClient::failTransport(const QString& what) const
{
    QString reason = libraryError();
    if (reason.contains(QLatin1String("Failed to verify server hostkey signature")))
        throw AppError::plain(QStringLiteral("Signature verification failed"));
    if (reason.isEmpty())
        reason = QStringLiteral("connection closed");
    throw AppError::plain(QStringLiteral("SSH connection failed while %1: %2").arg(what, reason));
}

void SshClient::handshake()
{
    if (ssh_connect(m_session) != SSH_OK)
        failTransport(QStringLiteral("exchanging keys"));
}

PresentedHostKey SshClient::serverHostKey() const
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK || !key)
        failTransport(QStringLiteral("reading the host key"));
    char* base64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(key, &base64);
    const QString algorithm = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    ssh_key_free(key);
    if (rc != SSH_OK || !base64)
        failTransport(QStringLiteral("reading the host key"));
    const QByteArray bytes = QByteArray::fromBase64(QByteArray(base64));
    ssh_string_free_char(base64);
    return PresentedHostKey::fromBlob(algorithm, bytes);
}

void SshClient::authenticate(const Credentials& credentials)
{
    auto settle = [this](int rc) {
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        if (rc == SSH_AUTH_ERROR)
            failTransport(QStringLiteral("authenticating"));
        return false; // denied or partial: try the next method
    };
    for (const SshKeyPair& key : credentials.keys) {
        if (settle(ssh_userauth_publickey(m_session, nullptr, key.key())))
            return;
    }
    if (credentials.agent) {
        if (qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"))
            throw AppError::plain(QStringLiteral("No SSH agent is running (SSH_AUTH_SOCK is not set)"));
        if (settle(ssh_userauth_agent(m_session, nullptr)))
            return;
    }
    if (credentials.password) {
        QByteArray secret = credentials.password->toUtf8();
        const int rc = ssh_userauth_password(m_session, nullptr, secret.constData());
        secret.fill('\0');
        if (settle(rc))
            return;
    }
    if (settle(ssh_userauth_none(m_session, nullptr)))
        return;
    // The methods the server still offers are known from its last refusal.
    if (credentials.keyboardInteractive &&
        (ssh_userauth_list(m_session, nullptr) & SSH_AUTH_METHOD_INTERACTIVE) &&
        keyboardInteractive(credentials.keyboardInteractive))
        return;
    throw AppError::plain(QStringLiteral("All authentication methods failed"));
}

bool SshClient::keyboardInteractive(const KeyboardInteractiveAnswerer& answer)
{
    int rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) {
        KeyboardInteractiveChallenge challenge;
        challenge.name = QString::fromUtf8(ssh_userauth_kbdint_getname(m_session));
        challenge.instruction = QString::fromUtf8(ssh_userauth_kbdint_getinstruction(m_session));
        const int count = ssh_userauth_kbdint_getnprompts(m_session);
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(m_session, unsigned(i), &echo);
            challenge.prompts.append({QString::fromUtf8(text), echo != 0});
        }
        // A round without prompts (servers end with one) is answered without asking anybody.
        if (count > 0) {
            const std::optional<QStringList> answers = answer(challenge);
            if (!answers)
                throw AppError::plain(QStringLiteral("Authentication cancelled"));
            for (int i = 0; i < count; ++i) {
                QByteArray text = answers->value(i).toUtf8();
                ssh_userauth_kbdint_setanswer(m_session, unsigned(i), text.constData());
                text.fill('\0');
            }
        }
        rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_ERROR)
        failTransport(QStringLiteral("authenticating"));
    return rc == SSH_AUTH_SUCCESS;
}

void SshClient::openShell(int columns, int rows, bool forwardAgent)
{
    m_channel = ssh_channel_new(m_session);
    if (!m_channel)
        failTransport(QStringLiteral("opening the session channel"));
    if (ssh_channel_open_session(m_channel) != SSH_OK)
        failTransport(QStringLiteral("opening the session channel"));

    auto refused = [this] {
        return ssh_get_error_code(m_session) == SSH_REQUEST_DENIED && ssh_is_connected(m_session);
    };
    // libssh writes the terminal modes as the bare TTY_OP_END terminator: no mode is set.
    if (ssh_channel_request_pty_size(m_channel, SshAlgorithms::terminalType, columns, rows) != SSH_OK) {
        if (refused())
            throw AppError::plain(QStringLiteral("Failed to start pty"));
        failTransport(QStringLiteral("requesting the pty"));
    }
    // A server that refuses forwarding still gives the shell: the session goes on without it.
    if (forwardAgent && ssh_channel_request_auth_agent(m_channel) != SSH_OK && !ssh_is_connected(m_session))
        failTransport(QStringLiteral("requesting agent forwarding"));
    if (ssh_channel_request_shell(m_channel) != SSH_OK) {
        if (refused())
            throw AppError::plain(QStringLiteral("Failed to start shell"));
        failTransport(QStringLiteral("starting the shell"));
    }
}

void SshClient::openDirectTcpip(const QString& host, int port)
{
    m_channel = ssh_channel_new(m_session);
    if (!m_channel)
        failTransport(QStringLiteral("opening a forwarding channel"));
    const QByteArray target = host.toUtf8();
    if (ssh_channel_open_forward(m_channel, target.constData(), port, "127.0.0.1", 0) != SSH_OK) {
        if (ssh_is_connected(m_session))
            throw AppError::plain(QStringLiteral("The jump host refused to connect to %1 port %2: %3")
                                      .arg(host)
                                      .arg(port)
                                      .arg(libraryError()));
        failTransport(QStringLiteral("opening a forwarding channel"));
    }
}

void SshClient::resizePty(int columns, int rows)
{
    // libssh 0.10 sends the pixel size as 0 both here and with the pty request.
    ssh_channel_change_pty_size(m_channel, columns, rows);
}

void SshClient::sendKeepAlive()
{
    // libssh keeps one global request outstanding: when the previous keep-alive's answer has arrived,
    // the first call only collects it and sends nothing, so a second call is needed. While an answer is
    // still missing, libssh sends nothing new (it waits for that answer, without acting on its absence).
    const uint64_t before = m_counters.out_packets;
    ssh_send_keepalive(m_session);
    if (m_counters.out_packets == before)
        ssh_send_keepalive(m_session);
}

void SshClient::close()
{
    if (!m_session)
        return;
    ssh_set_blocking(m_session, 0); // the goodbye never waits for the peer
    if (m_channel) {
        if (ssh_get_fd(m_session) != SSH_INVALID_SOCKET && ssh_is_connected(m_session))
            ssh_channel_close(m_channel);
        ssh_channel_free(m_channel);
        m_channel = nullptr;
    }
    // libssh leaves a descriptor it was given open on disconnect; close ours after it let go of it.
    const socket_t libraryFd = ssh_get_fd(m_session);
    if (libraryFd != SSH_INVALID_SOCKET) {
        ssh_disconnect(m_session);
        ::close(libraryFd);
    }
    ssh_free(m_session);
    m_session = nullptr;
    m_socket.close();
}

void SshClient::abort()
{
    TcpSSHSocket::shutdownBoth(m_socket.fd());
    close();
    m_socket.destroy();
}
