#pragma once

#include "SshSession.h"

#include <QByteArray>
#include <chrono>

struct ssh_session_struct;

namespace RemoteCommand {

// Runs one command in a new channel of a logged-in session and waits for it: `input` to its standard
// input, then end of file; its output and exit status back. The session is switched to blocking mode for
// the time and back to non-blocking after. Fails with an AppError naming the step that failed, or when
// the command has not ended after `timeout`.
SshSession::CommandResult run(ssh_session_struct* session, const QByteArray& command, const QByteArray& input,
                              std::chrono::milliseconds timeout);

} // namespace RemoteCommand
