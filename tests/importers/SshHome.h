#pragma once

// A home directory for the import tests, with a ~/.ssh written by the test: config files, real keys
// made by ssh-keygen, and a known_hosts file ssh-keygen can hash.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace ImportTest {

class SshHome
{
public:
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& relative) const { return m_dir.filePath(relative); }

    void write(const QString& relative, const QString& text) const
    {
        const QString file = filePath(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.toUtf8());
    }

    // A key pair at ~/.ssh/<name> (mode 0600, as ssh-keygen writes it); returns the public line.
    QString generateKey(const QString& name, const QString& type, const QString& passphrase = QString()) const
    {
        const QString key = filePath(QStringLiteral(".ssh/") + name);
        QDir().mkpath(QFileInfo(key).path());
        run({QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
             QStringLiteral("-C"), name, QStringLiteral("-f"), key});
        QFile pub(key + QStringLiteral(".pub"));
        return pub.open(QIODevice::ReadOnly) ? QString::fromUtf8(pub.readAll()).trimmed() : QString();
    }

    // Hashes the host names of ~/.ssh/known_hosts in place, as `ssh-keygen -H` does for a user.
    void hashKnownHosts() const
    {
        const QString file = filePath(QStringLiteral(".ssh/known_hosts"));
        run({QStringLiteral("-H"), QStringLiteral("-f"), file});
        QFile::remove(file + QStringLiteral(".old"));
    }

    static void run(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ssh-keygen"), arguments);
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }

private:
    QTemporaryDir m_dir;
};

} // namespace ImportTest
