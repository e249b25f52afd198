#pragma once

#include "core/Json.h"
#include "terminal/SshSession.h"

#include <QByteArray>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <optional>

// Drives one SshSession in a test: collects what it reports and answers the host key question.
class SshSessionProbe
{
public:
    explicit SshSessionProbe(bool trustNewHostKeys = true) : m_trust(trustNewHostKeys)
    {
        QObject::connect(&session, &SshSession::connected, [this] { connected = true; });
        QObject::connect(&session, &SshSession::failed, [this](const QString& text) { failure = text; });
        QObject::connect(&session, &SshSession::closed, [this] { ++closedCount; });
        QObject::connect(&session, &SshSession::output, [this](const QByteArray& chunk) { output += chunk; });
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

    SshSession session;
    bool connected = false;
    std::optional<QString> failure;
    int closedCount = 0;
    QByteArray output;
    QList<HostKeyQuestion> questions;

private:
    bool m_trust;
};
