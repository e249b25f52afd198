#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace TestSupport {

// A real orvelle-server on a 127.0.0.1 port of its own choosing with its data (SQLite, mail log) in a
// temporary directory, mail in log mode and cheap password hashing. Stopped by its PID when the object goes.
class CloudServer
{
public:
    CloudServer();
    ~CloudServer();
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;

    QUrl url() const { return m_url; }
    // The newest six-digit code mailed to `email` whose mail text contains `kind` ("verification",
    // "reset"); waits for it to arrive. Empty when none came.
    QString latestCode(const QString& email, const QString& kind = QStringLiteral("verification")) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_url;
};

} // namespace TestSupport
