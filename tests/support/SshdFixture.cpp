/*
 * Runs a real OpenSSH sshd as a child process for tests, keeping its config, host keys,
 * authorized_keys, per-start logs and the optional PAM check script in one temporary directory.
 * The constructor creates that directory and the first host key. start() picks a loopback port,
 * then launch() writes a fresh sshd_config, starts sshd (through unshare as root) and polls the
 * log until sshd reports that it listens. The counters m_instance and m_hostKeyGeneration name
 * each start's log and pid file and each host key, so log(), hostKeyFingerprint() and
 * hostPublicKey() read the current ones. setExtraConfig() and askOneTimeCode() take effect only at
 * the next start, because writeConfig() and launch() read them then.
 */
#include "support/SshdFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// An unreadable or missing file gives an empty string; launch() relies on that emptiness to tell
// that sshd never wrote its log.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a tool and returns its standard output; throws with its error output when it fails.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A timeout after 60 s, a crash and a nonzero exit code all throw, with the command line and
    // the tool's error output in the message.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error((program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                                  QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

SshdFixture::SshdFixture()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary directory for sshd");
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Created empty so sshd finds the file before any authorize() call, which only appends to it.
    QFile keys(m_dir.filePath(QStringLiteral("authorized_keys")));
    if (!keys.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write authorized_keys");
    keys.close();
    QFile::setPermissions(keys.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    // This makes generation 1; a failing ssh-keygen throws through run(), so the constructor
    // throws too.
    generateHostKey();
}

SshdFixture::~SshdFixture()
{
    stop();
    // m_pamService is set only once askOneTimeCode() has opened the file in /etc/pam.d, so only
    // such a file is removed.
    if (!m_pamService.isEmpty())
        QFile::remove(QStringLiteral("/etc/pam.d/") + m_pamService);
}

QString SshdFixture::askOneTimeCode(const QString& code)
{
    if (::geteuid() != 0)
        return QStringLiteral("a PAM service for sshd needs root");
    // Only the existence of one of these paths is checked; the PAM config below names the module
    // without a path.
    const QStringList modules{QStringLiteral("/lib/x86_64-linux-gnu/security/pam_exec.so"),
                              QStringLiteral("/usr/lib/x86_64-linux-gnu/security/pam_exec.so"),
                              QStringLiteral("/lib/security/pam_exec.so"),
                              QStringLiteral("/usr/lib/security/pam_exec.so")};
    if (std::none_of(modules.begin(), modules.end(),
                     [](const QString& path) { return QFileInfo::exists(path); }))
        return QStringLiteral("PAM's pam_exec module is not installed");
    // OpenSSH names its PAM service after the program: sshd runs through a link of that name. PAM looks
    // the service up in lower case.
    const QString service = QStringLiteral("orvelle-test-sshd-%1-%2")
                                .arg(::getpid())
                                .arg(QFileInfo(m_dir.path()).fileName().section(QLatin1Char('-'), -1))
                                .toLower();
    // The name combines the process id with the lowercased last dash-separated part of the
    // temporary directory's name, so fixtures in parallel processes or in one process get distinct
    // /etc/pam.d files. launch() runs this link instead of /usr/sbin/sshd once m_pamService is
    // set.
    const QString link = m_dir.filePath(service);
    if (!QFile::link(QStringLiteral("/usr/sbin/sshd"), link))
        return QStringLiteral("cannot link sshd as %1").arg(link);
    // pam_exec asks for the password ("Password: ") and hands it to the check on its standard input.
    const QString check = m_dir.filePath(QStringLiteral("check-code"));
    QFile script(check);
    if (!script.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(check);
    // The script reads one line and exits 0 only when it equals `code` exactly; that exit status
    // is what pam_exec reports.
    script.write(QStringLiteral("#!/bin/sh\nread -r code\n[ \"$code\" = '%1' ]\n").arg(code).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile pam(QStringLiteral("/etc/pam.d/") + service);
    if (!pam.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(pam.fileName());
    // Set right after the file is opened, so the destructor removes it and the next launch() runs
    // sshd through the link.
    m_pamService = service;
    // expose_authtok feeds the entered text to the script's standard input; "required" lets the
    // script's result decide authentication, while pam_permit lets the account and session stages
    // pass.
    pam.write(QStringLiteral("auth required pam_exec.so expose_authtok quiet %1\n"
                             "auth optional pam_permit.so\n"
                             "account required pam_permit.so\n"
                             "session required pam_permit.so\n")
                  .arg(check)
                  .toUtf8());
    return QString();
}

QString SshdFixture::userName() const
{
    // Looked up by effective uid; with no passwd entry the name is empty, which leaves the
    // AllowUsers line in the config without a user.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

int SshdFixture::freeLoopbackPort()
{
    // Binding port 0 lets the kernel pick a free loopback port, read back with getsockname. The
    // socket is closed at once, so the port is free only at the moment of the probe. Any failure,
    // including a failed socket() giving -1, returns 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QString SshdFixture::ptyProblem()
{
    // Only an unprivileged sshd is probed; root always gets an empty answer.
    if (::geteuid() == 0)
        return QString();
    const group* tty = ::getgrnam("tty");
    if (!tty)
        return QString(); // sshd then keeps the user's own group
    // A fresh pty shows which group devpts gives new ptys: the slave's group is read right after
    // grantpt.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return QStringLiteral("no ptys on this machine");
    struct stat info
    {
    };
    const char* name = ::grantpt(master) == 0 ? ::ptsname(master) : nullptr;
    // True only when grantpt, ptsname and stat all succeed and the slave's gid is the tty group's.
    const bool ok = name && ::stat(name, &info) == 0 && info.st_gid == tty->gr_gid;
    ::close(master);
    return ok ? QString()
              : QStringLiteral("new ptys are not in the tty group (devpts without gid=5): an unprivileged "
                               "sshd cannot hand one out");
}

QString SshdFixture::generateHostKey()
{
    // Each call uses a new file name, so ssh-keygen never finds an existing file and asks to
    // overwrite it; older key files stay in the directory.
    ++m_hostKeyGeneration;
    const QString path = m_dir.filePath(QStringLiteral("host_ed25519_%1").arg(m_hostKeyGeneration));
    // -N and -C with empty arguments give an unencrypted key with an empty comment.
    run(QStringLiteral("ssh-keygen"),
        {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
         QString(), QStringLiteral("-C"), QString(), QStringLiteral("-f"), path});
    return path;
}

QString SshdFixture::hostKeyFingerprint() const
{
    // The second space-separated field of ssh-keygen's line is the fingerprint; a missing .pub
    // file makes run() throw.
    const QString path = m_dir.filePath(QStringLiteral("host_ed25519_%1.pub").arg(m_hostKeyGeneration));
    // "256 SHA256:... comment (ED25519)"
    return run(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"),
                                              QStringLiteral("sha256"), QStringLiteral("-f"), path})
        .section(QLatin1Char(' '), 1, 1);
}

QString SshdFixture::hostPublicKey() const
{
    // trimmed() drops the trailing newline that ssh-keygen writes.
    return readText(m_dir.filePath(QStringLiteral("host_ed25519_%1.pub").arg(m_hostKeyGeneration))).trimmed();
}

QString SshdFixture::writeConfig()
{
    const QString dir = m_dir.path();
    // Extra lines come first so that, with sshd keeping the first value, they override the PAM
    // lines and the defaults below.
    QString config = m_extraConfig.isEmpty() ? QString() : m_extraConfig.trimmed() + QLatin1Char('\n');
    // These precede "UsePAM no", "KbdInteractiveAuthentication no" and "PermitRootLogin
    // prohibit-password" below, so they win over them.
    if (!m_pamService.isEmpty())
        config += QStringLiteral("UsePAM yes\nKbdInteractiveAuthentication yes\nPermitRootLogin yes\n");
    // Each arg() fills the lowest remaining placeholder: %1 the port, %2 (twice) the directory, %3
    // the key generation, %4 the instance, %5 the user. AllowUsers admits only the user running
    // the tests.
    config += QStringLiteral("ListenAddress 127.0.0.1\n"
                             "Port %1\n"
                             "HostKey %2/host_ed25519_%3\n"
                             "PidFile %2/sshd-%4.pid\n"
                             "AuthorizedKeysFile %2/authorized_keys\n"
                             "AuthenticationMethods any\n"
                             "PubkeyAuthentication yes\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "PermitRootLogin prohibit-password\n"
                             "AllowUsers %5\n"
                             "UsePAM no\n"
                             "StrictModes no\n"
                             "UseDNS no\n"
                             "PrintMotd no\n"
                             "PrintLastLog no\n"
                             "X11Forwarding no\n"
                             "AllowTcpForwarding no\n"
                             "AllowAgentForwarding no\n"
                             "PermitTunnel no\n"
                             "MaxAuthTries 20\n"
                             "MaxStartups 100\n"
                             "LogLevel DEBUG3\n"
                             "Subsystem sftp /usr/lib/openssh/sftp-server\n")
                  .arg(m_port)
                  .arg(dir)
                  .arg(m_hostKeyGeneration)
                  .arg(m_instance)
                  .arg(userName());
    const QString path = m_dir.filePath(QStringLiteral("sshd_config"));
    QFile file(path);
    // Truncate replaces the previous start's config.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write sshd_config");
    file.write(config.toUtf8());
    return path;
}

QString SshdFixture::log() const
{
    // Empty until sshd has written the current instance's log.
    return readText(m_dir.filePath(QStringLiteral("sshd-%1.log").arg(m_instance)));
}

void SshdFixture::authorize(const QString& publicKeyLine)
{
    QFile keys(m_dir.filePath(QStringLiteral("authorized_keys")));
    if (!keys.open(QIODevice::Append))
        throw std::runtime_error("cannot append to authorized_keys");
    // Trimming and then adding one newline keeps each key on its own line, whatever whitespace the
    // caller passes.
    keys.write(publicKeyLine.trimmed().toUtf8() + '\n');
}

SshdFixture::Key SshdFixture::generateKey(const QString& name, const QString& type, int bits,
                                          const QString& passphrase, const QString& format) const
{
    const QString path = m_dir.filePath(name);
    // Removing both files first keeps ssh-keygen from asking whether to overwrite a key of the
    // same name.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QStringList arguments{QStringLiteral("-q"),
                          QStringLiteral("-t"),
                          type,
                          QStringLiteral("-N"),
                          passphrase,
                          QStringLiteral("-C"),
                          name,
                          QStringLiteral("-f"),
                          path};
    // 0 leaves the key size to ssh-keygen's default for the type.
    if (bits > 0)
        arguments << QStringLiteral("-b") << QString::number(bits);
    if (!format.isEmpty())
        arguments << QStringLiteral("-m") << format;
    run(QStringLiteral("ssh-keygen"), arguments);
    // Empty strings when a key file cannot be read.
    return {readText(path), readText(path + QStringLiteral(".pub"))};
}

QString SshdFixture::start()
{
    // Stopping first makes start() also serve as a restart.
    stop();
    // A port from an earlier start is kept: one attempt, and a port collision comes back as the
    // error.
    if (m_port != 0)
        return launch();
    // The port was free when probed, but another program (a test running at the same time) may bind it
    // before sshd does: then a fresh port is tried.
    QString error;
    // Up to three fresh ports; success or any error other than a port collision ends the loop, and
    // after three collisions the last error is returned.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        error = launch();
        if (!error.contains(QLatin1String("Address already in use")))
            break;
    }
    return error;
}

QString SshdFixture::launch()
{
    // A new instance number gives a new log file, so the readiness check cannot match the previous
    // run's "Server listening" line.
    ++m_instance;
    const QString config = writeConfig();
    const QString logPath = m_dir.filePath(QStringLiteral("sshd-%1.log").arg(m_instance));
    // sshd re-executes itself: an absolute path.
    const QString sshd =
        m_pamService.isEmpty() ? QStringLiteral("/usr/sbin/sshd") : m_dir.filePath(m_pamService);
    if (!QFileInfo::exists(sshd))
        return QStringLiteral("sshd is not installed");
    // -D keeps sshd in the foreground, so the process QProcess holds is the listener that stop()
    // terminates; -E writes the log that the loop below polls.
    const QStringList sshdArguments{QStringLiteral("-D"), QStringLiteral("-f"), config, QStringLiteral("-E"),
                                    logPath};

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (::geteuid() == 0 && m_useMountNamespace) {
        // Root's sshd needs the privilege separation directory /run/sshd. A private mount namespace with
        // its own /run provides it without touching the machine (and keeps utmp entries out of it); the
        // exec chain keeps one PID from unshare to sshd.
        const QString script = QStringLiteral(
            "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && exec \"$0\" \"$@\"");
        // sh receives sshd as $0 and sshdArguments as $@, and exec replaces sh with sshd.
        m_process->start(QStringLiteral("unshare"), QStringList{QStringLiteral("-m"), QStringLiteral("sh"),
                                                                QStringLiteral("-c"), script, sshd} +
                                                        sshdArguments);
    } else {
        m_process->start(sshd, sshdArguments);
    }
    // This only confirms that the program started; readiness is the log line awaited below, polled
    // every 20 ms for up to 20 s.
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("sshd did not start: ") + m_process->errorString();

    const QString ready = QStringLiteral("Server listening on 127.0.0.1 port %1").arg(m_port);
    QDeadlineTimer deadline(20000);
    while (!log().contains(ready)) {
        if (m_process->state() != QProcess::Running || deadline.hasExpired()) {
            const QString text = log();
            // As root in namespace mode, an exited process with an empty log is taken to mean sshd
            // never ran because unshare was refused.
            if (::geteuid() == 0 && m_useMountNamespace && m_process->state() != QProcess::Running &&
                text.isEmpty()) {
                // No private mount namespace here (unshare refused): use the system's /run/sshd if it has
                // one.
                m_useMountNamespace = false;
                // The retry cannot recurse again, because m_useMountNamespace is now false and
                // start() runs a single launch on the port already chosen.
                if (QFileInfo::exists(QStringLiteral("/run/sshd")))
                    return start();
                return QStringLiteral(
                    "sshd as root needs /run/sshd or a private mount namespace (unshare -m)");
            }
            // The log text is read before stopping, so the failure message carries what sshd
            // wrote.
            stop();
            return QStringLiteral("sshd did not come up: ") + text;
        }
        QThread::msleep(20);
    }
    return QString();
}

void SshdFixture::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // Only a running process is signalled.
        m_process->terminate(); // SIGTERM to the listener's PID; its sessions end with their connections
        // After 10 s without exiting it is killed and given 5 s more.
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Dropping the QProcess makes the next launch() create a new one.
    m_process.reset();
}

QString SshdFixture::restartWithNewHostKey()
{
    stop();
    // The key changes while sshd is stopped; start() then reuses the nonzero m_port with a single
    // attempt.
    generateHostKey();
    return start();
}

} // namespace TestSupport
