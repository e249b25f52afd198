#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace TestSupport {

// A real OpenSSH sshd on 127.0.0.1 for the terminal tests: its own config, host key and authorized_keys
// in a temporary directory, a random free port, public-key login as the user running the tests (root or
// not), a log file the tests can read. It changes nothing on the machine: as root it runs in a private
// mount namespace with its own /run (privilege separation directory, utmp) when the system has no
// /run/sshd. Stopped by its PID.
class SshdFixture
{
public:
    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Starts sshd (the port is chosen on the first start and kept across restarts). Returns an error
    // text, empty on success.
    QString start();
    void stop();
    // Replaces the host key with a new one and starts again on the same port.
    QString restartWithNewHostKey();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString userName() const;
    QString directory() const { return m_dir.path(); }
    // The current instance's log (every start writes a new one).
    QString log() const;
    // "SHA256:..." of the current host key, as ssh-keygen prints it.
    QString hostKeyFingerprint() const;
    // The current host key's public line ("ssh-ed25519 AAAA..."), as a known_hosts line carries it.
    QString hostPublicKey() const;

    // Config lines that come before the fixture's own (sshd keeps the first value of a keyword), for the
    // next start: e.g. "AllowAgentForwarding yes".
    void setExtraConfig(const QString& lines) { m_extraConfig = lines; }

    // From the next start on, sshd also offers keyboard-interactive login through PAM, with one prompt
    // (PAM's "Password: ") that takes `code` alone. The PAM service is a file of this fixture's own in
    // /etc/pam.d, removed when the fixture goes; so it needs root. Returns why it cannot, empty when it can.
    QString askOneTimeCode(const QString& code);

    // Lets the public key in (one authorized_keys line).
    void authorize(const QString& publicKeyLine);

    // Runs ssh-keygen; returns the private key text (the public key is at <dir>/<name>.pub).
    // `format`: "" (OpenSSH), or "PEM". An empty passphrase means an unencrypted key.
    struct Key
    {
        QString privateKey;
        QString publicKey;
    };
    Key generateKey(const QString& name, const QString& type, int bits = 0,
                    const QString& passphrase = QString(), const QString& format = QString()) const;

    // Whether this sshd can hand out a pty. An unprivileged sshd must find new ptys already in the "tty"
    // group (devpts mounted with gid=5, as on usual systems); some containers mount it without. Returns an
    // empty text when it can, else the reason.
    static QString ptyProblem();

private:
    static int freeLoopbackPort();
    // Starts sshd on m_port; an error text, empty on success.
    QString launch();
    QString writeConfig();
    QString generateHostKey();

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    int m_instance = 0;
    int m_hostKeyGeneration = 0;
    bool m_useMountNamespace = true;
    QString m_extraConfig;
    QString
        m_pamService; // the PAM service sshd runs under (its program name), when askOneTimeCode() was used
};

} // namespace TestSupport
