/*
 * Runs one remote command over a new libssh channel in blocking mode. It opens a session channel,
 * starts the command, writes all the input and sends EOF. It then reads standard output to its end
 * and then standard error, each read bounded by the time left before one shared deadline. Failures
 * throw AppErrors that carry the step and libssh's error text.
 */
#include "RemoteCommand.h"

#include "core/AppError.h"

#include <libssh/libssh.h>
#include <memory>

namespace RemoteCommand {

namespace {

[[noreturn]] void fail(const QString& step, ssh_session session)
{
    throw AppError::plain(QStringLiteral("%1: %2").arg(step, QString::fromUtf8(ssh_get_error(session))));
}

} // namespace

SshSession::CommandResult run(ssh_session session, const QByteArray& command, const QByteArray& input,
                              std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    ssh_set_blocking(session, 1);
    struct NonBlockingAgain
    {
        ssh_session session;
        // This destructor runs on normal return and on every throw, so the session always goes
        // back to non-blocking mode.
        ~NonBlockingAgain() { ssh_set_blocking(session, 0); }
    } restore{session};

    const auto close = [](ssh_channel channel) {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    };
    // Declared after `restore`, so it is destroyed first: the channel is closed and freed while
    // the session is still blocking. A null channel skips the deleter.
    std::unique_ptr<ssh_channel_struct, decltype(close)> channel(ssh_channel_new(session), close);
    if (!channel)
        fail(QStringLiteral("Failed to open a channel"), session);
    if (ssh_channel_open_session(channel.get()) != SSH_OK)
        fail(QStringLiteral("Failed to open a channel"), session);
    if (ssh_channel_request_exec(channel.get(), command.constData()) != SSH_OK)
        fail(QStringLiteral("Failed to run the command"), session);

    // ssh_channel_write may take only part of the data, so the loop resumes at `sent` until every
    // byte is written.
    for (qsizetype sent = 0; sent < input.size();) {
        const int written =
            ssh_channel_write(channel.get(), input.constData() + sent, uint32_t(input.size() - sent));
        if (written < 0)
            fail(QStringLiteral("Failed to send the command's input"), session);
        sent += written;
    }
    // Without EOF, a command that reads standard input until its end would never finish.
    ssh_channel_send_eof(channel.get());

    SshSession::CommandResult result;
    char buffer[4096];
    // Stream 0 is standard output and stream 1 is standard error; they are drained one after the
    // other, not interleaved.
    for (int stream : {0, 1}) {
        QByteArray& into = stream == 0 ? result.output : result.errors;
        for (;;) {
            // Both streams share one deadline. For example, with a 10 s timeout and standard
            // output taking 7 s, standard error gets at most about 3 s.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                throw AppError::plain(QStringLiteral("The command did not finish in time"));
            const int read =
                ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer, stream, int(left.count()));
            if (read == SSH_ERROR)
                fail(QStringLiteral("Failed to read the command's output"), session);
            if (read > 0) {
                into.append(buffer, read);
                continue;
            }
            // A zero read means no data arrived in the wait. Only EOF or a closed channel ends the
            // stream; otherwise the loop checks the deadline again.
            if (ssh_channel_is_eof(channel.get()) || ssh_channel_is_closed(channel.get()))
                break;
        }
    }
    // The exit status is read only after both streams are drained, by which point the channel has
    // reached EOF or closed.
    result.exitStatus = ssh_channel_get_exit_status(channel.get());
    return result;
}

} // namespace RemoteCommand
