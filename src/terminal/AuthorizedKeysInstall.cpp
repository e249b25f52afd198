#include "AuthorizedKeysInstall.h"

#include "SshSession.h"
#include "core/AppError.h"

#include <QRegularExpression>

namespace AuthorizedKeysInstall {

QByteArray command()
{
    // Single-quoted as a whole for the login shell, so the script holds no single quote. `read` splits the
    // line into type, Base64 and the rest (the comment); grep -F looks for "type Base64" literally.
    static const QByteArray script =
        "umask 077 && mkdir -p \"$HOME/.ssh\" || exit 1; "
        "f=\"$HOME/.ssh/authorized_keys\"; "
        "read -r t b c || [ -n \"$b\" ] || exit 2; "
        "if [ -f \"$f\" ] && grep -qF -- \"$t $b\" \"$f\"; then echo present; exit 0; fi; "
        "if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then echo >> \"$f\" || exit 1; fi; "
        "printf \"%s %s%s\\n\" \"$t\" \"$b\" \"${c:+ $c}\" >> \"$f\" && echo added";
    return "sh -c '" + script + "'";
}

QCoro::Task<Outcome> install(SshSession& session, QString publicKeyLine)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9@.-]+ [A-Za-z0-9+/]+=*( [^\\r\\n]*)?$"));
    const QString line = publicKeyLine.trimmed();
    if (!shape.match(line).hasMatch())
        throw AppError::plain(QStringLiteral("Invalid public key"));
    QCoro::Task<SshSession::CommandResult> running = session.runCommand(command(), line.toUtf8() + '\n');
    const SshSession::CommandResult result = co_await std::move(running);
    const QByteArray said = result.output.trimmed();
    if (result.exitStatus == 0 && said == "added")
        co_return Outcome::Added;
    if (result.exitStatus == 0 && said == "present")
        co_return Outcome::AlreadyThere;
    QString reason = QString::fromUtf8(result.errors).trimmed();
    if (reason.isEmpty())
        reason = QStringLiteral("the command ended with status %1").arg(result.exitStatus);
    throw AppError::plain(QStringLiteral("Could not update ~/.ssh/authorized_keys: ") + reason);
}

} // namespace AuthorizedKeysInstall
