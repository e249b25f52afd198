#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

class SshSession;

// Adds a public key line to the remote user's ~/.ssh/authorized_keys over an open session, in a channel
// of its own beside the shell. ~/.ssh is made 0700 and the file 0600 when they do not exist yet (modes
// of existing ones are left alone), a file that does not end in a line break gets one first, and a key
// already listed (the same type and Base64, whatever its comment and options) is not added again. The
// line travels on the command's standard input; the command text is fixed, so nothing of the key can
// reach a shell as code.
namespace AuthorizedKeysInstall {

enum class Outcome
{
    Added,
    AlreadyThere
};

// The fixed command (run by `sh`, whatever the user's login shell is).
QByteArray command();

// Fails with an AppError: the session's own failures, a line that is not "<type> <Base64> [comment]", or
// the command's standard error when it failed on the server.
QCoro::Task<Outcome> install(SshSession& session, QString publicKeyLine);

} // namespace AuthorizedKeysInstall
