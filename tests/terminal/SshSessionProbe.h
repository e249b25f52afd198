#pragma once

#include "core/Json.h"
#include "terminal/KnownHostStore.h"
#include "terminal/SftpCall.h"
#include "terminal/SshSession.h"

#include <QByteArray>
#include <QMap>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

// Trusted host keys held in memory.
class MemoryKnownHosts : public KnownHostStore
{
public:
    std::optional<Json> lookup(const QString& hostId) const override
    {
        const auto it = entries.find(hostId);
        return it == entries.end() ? std::nullopt : std::optional<Json>(*it);
    }
    QCoro::Task<> trust(const QString& hostId, Json entry) override
    {
        entries.insert(hostId, std::move(entry));
        co_return;
    }
    QCoro::Task<> remove(const QString& hostId) override
    {
        entries.remove(hostId);
        co_return;
    }

    QMap<QString, Json> entries;
};

// The key records and trusted host keys the sessions of a test program use.
struct SshTestStores
{
    static SshTestStores& instance()
    {
        static SshTestStores stores;
        return stores;
    }

    // Stores the key record under a new id.
    QString addKey(Json record)
    {
        const QString id = QString::number(keys.size() + 1);
        keys.insert(id, std::move(record));
        return id;
    }
    SshSession::KeyLookup keyLookup()
    {
        return [this](const QString& id) {
            return keys.contains(id) ? std::optional<Json>(keys.value(id)) : std::nullopt;
        };
    }
    std::unique_ptr<SshSession> newSession() { return std::make_unique<SshSession>(keyLookup(), knownHosts); }
    SshSession::HostLookup hostLookup()
    {
        return [this](const QString& id) {
            return hosts.contains(id) ? std::optional<Json>(hosts.value(id)) : std::nullopt;
        };
    }

    QMap<QString, Json> keys;
    QMap<QString, Json> hosts; // jump hosts by id
    std::shared_ptr<MemoryKnownHosts> knownHosts = std::make_shared<MemoryKnownHosts>();
};

// Drives one SshSession in a test: collects what it reports and answers the host key question and the
// keyboard-interactive rounds (with `kbdAnswers`, one list per round; none left cancels).
class SshSessionProbe
{
public:
    explicit SshSessionProbe(bool trustNewHostKeys = true) : m_trust(trustNewHostKeys)
    {
        QObject::connect(&session, &SshSession::connected, [this] { connected = true; });
        QObject::connect(&session, &SshSession::failed, [this](const QString& text) { failure = text; });
        QObject::connect(&session, &SshSession::closed, [this] { ++closedCount; });
        QObject::connect(&session, &SshSession::output, [this](const QByteArray& chunk) { output += chunk; });
        QObject::connect(&session, &SshSession::stageFinished,
                         [this](SshSession::Stage stage) { stages.append(stage); });
        session.setHostLookup(SshTestStores::instance().hostLookup());
        session.setKeyboardInteractivePrompt(
            [this](KeyboardInteractiveChallenge challenge) -> QCoro::Task<std::optional<QStringList>> {
                challenges.append(challenge);
                if (kbdAnswers.isEmpty())
                    co_return std::nullopt;
                co_return kbdAnswers.takeFirst();
            });
        session.setHostKeyPrompt([this](HostKeyQuestion question) -> QCoro::Task<bool> {
            questions.append(question);
            co_return m_trust;
        });
    }

    // Connects and waits until the attempt has ended either way; true when connected.
    bool open(const Json& host)
    {
        session.connectToHost(host);
        return waitForOutcome();
    }
    bool waitForOutcome(int timeoutMs = 30000)
    {
        const bool ended = QTest::qWaitFor([this] { return connected || failure.has_value(); }, timeoutMs);
        return ended && connected;
    }
    // Waits until the session's output contains the text.
    bool waitForOutput(const QByteArray& text, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return output.contains(text); }, timeoutMs);
    }
    bool waitForClosed(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return closedCount > 0; }, timeoutMs);
    }

    SshSession session{SshTestStores::instance().keyLookup(), SshTestStores::instance().knownHosts};
    bool connected = false;
    std::optional<QString> failure;
    int closedCount = 0;
    QByteArray output;
    QList<HostKeyQuestion> questions;
    QList<SshSession::Stage> stages;
    QList<KeyboardInteractiveChallenge> challenges;
    QList<QStringList> kbdAnswers;

private:
    bool m_trust;
};

// Runs `work` on the session's worker with its SFTP client and waits for its outcome.
template <typename Work> auto onWorker(SshSession& session, Work work)
{
    using Result = std::invoke_result_t<Work&, SftpClient&>;
    std::optional<SftpOutcome<Result>> got;
    QObject receiver;
    auto replies = std::make_shared<ReplyChannel>(&receiver);
    sftpCall(session, replies, std::move(work),
             [&got](SftpOutcome<Result> outcome) { got = std::move(outcome); });
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return got.has_value(); }, 60000);
    replies->close();
    return got.value_or(SftpOutcome<Result>{std::nullopt, QStringLiteral("no answer from the worker")});
}
