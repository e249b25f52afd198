#pragma once

#include "SftpClient.h"
#include "SshSession.h"
#include "core/AppError.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

// Hands results from the session's worker thread to an object's thread, unless the object closed the
// channel meanwhile (its destructor does): nothing reaches an object that has gone.
class ReplyChannel
{
public:
    explicit ReplyChannel(QObject* receiver) : m_receiver(receiver) {}

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
    }
    template <typename Call> void post(Call call)
    {
        std::lock_guard lock(m_mutex);
        if (m_receiver)
            QMetaObject::invokeMethod(m_receiver, std::move(call), Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    QObject* m_receiver;
};

// What a call to the SFTP client gave: its value, or the failure's text ("Permission denied").
template <typename Result> struct SftpOutcome
{
    std::optional<Result> value;
    QString error;
};

// The text of a failure raised on the worker.
inline QString sftpErrorText(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error))
        return appError->message();
    return QString::fromUtf8(error.what());
}

// Runs `work(SftpClient&)` once on the session's worker thread and hands its outcome to `done` on the
// channel's receiver's thread. When the session ends first, `done` is never called.
template <typename Work, typename Done>
void sftpCall(SshSession& session, std::shared_ptr<ReplyChannel> replies, Work work, Done done)
{
    using Result = std::invoke_result_t<Work&, SftpClient&>;
    session.runSftp([replies = std::move(replies), work = std::move(work),
                     done = std::move(done)](SftpClient& client) mutable {
        SftpOutcome<Result> outcome;
        try {
            outcome.value = work(client);
        } catch (const std::exception& error) {
            outcome.error = sftpErrorText(error);
            if (outcome.error.isEmpty())
                outcome.error = QStringLiteral("Failure");
        }
        replies->post(
            [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        return true;
    });
}
