// The terminal screen driven through its controller against a real sshd and the scripted libssh server:
// the connecting display, logins, the host key question (and forgetting a changed key in the host's editor),
// keyboard-interactive prompts, failures, the session's end, leaving, and the bytes that the screen sends.

#include "app/Dialogs.h"
#include "app/Navigator.h"
#include "hosts/AddHostSheet.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/RefusedPort.h"
#include "support/ScriptedSshServer.h"
#include "support/SshdFixture.h"
#include "support/TempDocumentsDir.h"
#include "terminal/HostKeyCheck.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"
#include "terminal/model/TerminalModel.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using TestSupport::awaitTask;

namespace {

VaultService& vault()
{
    return VaultService::instance();
}

QVariantMap toMap(const Json& host)
{
    return JsonUtil::toVariant(host).toMap();
}

} // namespace

class TerminalPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void eachStepIsTickedWhenItHasFinished_data();
    void eachStepIsTickedWhenItHasFinished();
    void keyboardInteractivePromptsInDialogs();
    void failuresRaisedByThePage_data();
    void failuresRaisedByThePage();
    void passwordLoginShowsWelcomeAndOutput();
    void keyLoginTrustStoresTheHostKeyAndRoundTrips();
    void declinedHostKeySendsNoCredential();
    void changedHostKeyFailsUntilForgotten();
    void shellExitClosesAndDiscardsInput();
    void deadLinkNamesTheLossThenOffersReconnect();
    void bytesSentToTheSession();
    void theRemotePtyFollowsTheTerminalSize();
    void leavingClosesTheSession();
    void leavingWhileConnectingAbandonsTheAttempt();

private:
    // Shows a base screen and pushes the terminal page on it; the returned controller belongs to it.
    std::unique_ptr<TerminalPage> openPage(const Json& host);
    Json passwordHost(int port, const QString& password = QStringLiteral("secret")) const;
    Json keyHost() const;
    bool waitForText(TerminalPage& page, const QString& text, int timeoutMs = 30000);
    bool waitForOutcome(TerminalPage& page);
    bool answerHostKey(bool trust);

    std::unique_ptr<TestSupport::TempDocumentsDir> m_documents;
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    QString m_keyId;
    bool m_sshdUp = false;
};

void TerminalPageTest::initTestCase()
{
    m_documents = std::make_unique<TestSupport::TempDocumentsDir>();
    awaitTask(vault().createVault(QStringLiteral("master password")));
    TerminalPage::setFrameIntervalForTesting(1ms);
    m_sshd = std::make_unique<TestSupport::SshdFixture>();
    const auto key = m_sshd->generateKey(QStringLiteral("page-ed25519"), QStringLiteral("ed25519"));
    m_sshd->authorize(key.publicKey);
    Json record = Json::object();
    record["title"] = "page key";
    record["keyType"] = "Ed25519";
    record["privateKey"] = key.privateKey.trimmed().toStdString();
    record["createdAt"] = 1;
    m_keyId = awaitTask(vault().addSshKey(std::move(record)));
    const QString error = m_sshd->start();
    m_sshdUp = error.isEmpty();
    if (!m_sshdUp)
        qWarning("sshd did not start: %s", qPrintable(error));
}

void TerminalPageTest::cleanupTestCase()
{
    QVERIFY(SshSession::waitForAllWorkers(30s));
    TerminalPage::setFrameIntervalForTesting(TerminalPage::defaultFrameInterval);
    m_sshd.reset();
    m_documents.reset();
}

void TerminalPageTest::init()
{
    Navigator::resetForTesting();
    Dialogs::resetForTesting();
    if (Json* document = vault().document())
        document->erase("knownHosts");
}

void TerminalPageTest::cleanup()
{
    Dialogs::resetForTesting();
    Navigator::resetForTesting();
    QVERIFY(SshSession::waitForAllWorkers(30s));
}

#define REQUIRE_SSHD()                                                                                       \
    if (!m_sshdUp)                                                                                           \
        QSKIP("no sshd");                                                                                    \
    if (!TestSupport::SshdFixture::ptyProblem().isEmpty())                                                   \
    QSKIP(qPrintable(TestSupport::SshdFixture::ptyProblem()))

std::unique_ptr<TerminalPage> TerminalPageTest::openPage(const Json& host)
{
    navigatorKey().setRouteTable({{QStringLiteral("/base"), QUrl(QStringLiteral("qrc:/base.qml"))}});
    navigatorKey().clearAndShow(QStringLiteral("/base"));
    navigatorKey().pushPage(Navigator::pageUrl(QStringLiteral("terminal/TerminalPage.qml")),
                            {{QStringLiteral("host"), toMap(host)}});
    auto page = std::make_unique<TerminalPage>();
    page->initState();
    return page;
}

Json TerminalPageTest::passwordHost(int port, const QString& password) const
{
    Json host = Json::object();
    host["id"] = "2";
    host["name"] = "scripted";
    host["hostname"] = "127.0.0.1";
    host["port"] = port;
    host["username"] = "tester";
    host["authMethod"] = "password";
    if (!password.isNull())
        host["password"] = password.toStdString();
    return host;
}

Json TerminalPageTest::keyHost() const
{
    Json host = Json::object();
    host["id"] = "1";
    host["name"] = "fixture";
    host["hostname"] = m_sshd->host().toStdString();
    host["port"] = m_sshd->port();
    host["username"] = m_sshd->userName().toStdString();
    host["authMethod"] = "ssh_key";
    host["sshKeyId"] = m_keyId.toStdString();
    return host;
}

bool TerminalPageTest::waitForText(TerminalPage& page, const QString& text, int timeoutMs)
{
    const bool found = QTest::qWaitFor([&] { return page.allText().contains(text); }, timeoutMs);
    if (!found)
        qWarning("screen:\n%s", qPrintable(page.allText()));
    return found;
}

bool TerminalPageTest::waitForOutcome(TerminalPage& page)
{
    return QTest::qWaitFor([&] { return !page.connecting(); }, 30000);
}

bool TerminalPageTest::answerHostKey(bool trust)
{
    if (!QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000))
        return false;
    Dialogs::instance().answer(trust);
    return true;
}

void TerminalPageTest::eachStepIsTickedWhenItHasFinished_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("failedStep"); // the index of the step with the cross
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown host") << "unknown host" << 0 << "Failed host lookup";
    QTest::newRow("refused port") << "refused port" << 1 << "Connection refused";
    QTest::newRow("unauthorized key") << "sshd" << 2 << "All authentication methods failed";
}

void TerminalPageTest::eachStepIsTickedWhenItHasFinished()
{
    QFETCH(QString, peer);
    QFETCH(int, failedStep);
    QFETCH(QString, reason);
    Json host = passwordHost(TestSupport::refusedPort());
    if (peer == QLatin1String("unknown host")) {
        host["hostname"] = "no-such-host.invalid";
    } else if (peer == QLatin1String("sshd")) {
        if (!m_sshdUp)
            QSKIP("no sshd");
        // A key the server does not know.
        const auto stranger = m_sshd->generateKey(QStringLiteral("stranger"), QStringLiteral("ed25519"));
        Json record = Json::object();
        record["title"] = "stranger";
        record["privateKey"] = stranger.privateKey.trimmed().toStdString();
        host = keyHost();
        host["sshKeyId"] = awaitTask(vault().addSshKey(std::move(record))).toStdString();
    }
    auto page = openPage(host);
    QCOMPARE(page->status(), QStringLiteral("Connecting..."));
    QVERIFY(page->connecting());
    // The connection starts at once: no display runs before it.
    QVERIFY(page->connectionStarted());
    if (peer == QLatin1String("sshd"))
        QVERIFY(answerHostKey(true));
    QSignalSpy stateChanges(page.get(), &TerminalPage::stateChanged);
    QVERIFY(waitForOutcome(*page));
    QCOMPARE(page->status(), QStringLiteral("Disconnected"));
    QCOMPARE(stateChanges.count(), 1);

    // The steps before the failed one are ticked, the failed one has a red cross, none come after it.
    const char* steps[] = {"Resolving hostname...", "Connecting to remote host...", "Authenticating...",
                           "Opening session..."};
    const QByteArray transcript = page->pageTranscript();
    QVERIFY2(transcript.startsWith("\r\nEstablishing SSH connection to "), transcript.constData());
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(transcript.contains(QByteArray("\r✓ ") + steps[i] + "\r\n"), i < failedStep);
        QCOMPARE(transcript.contains(QByteArray("\r\x1b[31m✗\x1b[0m ") + steps[i] + "\r\n"), i == failedStep);
        if (i > failedStep)
            QVERIFY(!transcript.contains(steps[i]));
    }
    const QByteArray failure = transcript.mid(transcript.indexOf("✗"));
    QVERIFY2(failure.contains("\r\n\r\nConnection failed: "), failure.constData());
    QVERIFY2(failure.contains(reason.toUtf8()), failure.constData());
    QVERIFY(failure.endsWith("\r\n\r\nPress Enter or click Reconnect.\r\n"));

    // What the screen shows: the steps, the failure line, the hint.
    QStringList lines = page->screenText().split(QLatin1Char('\n'));
    QStringList expected{"",
                         QStringLiteral("Establishing SSH connection to %1...")
                             .arg(QString::fromStdString(host["hostname"].get<std::string>())),
                         ""};
    for (int i = 0; i < failedStep; ++i)
        expected << QStringLiteral("✓ ") + QString::fromUtf8(steps[i]);
    expected << QStringLiteral("✗ ") + QString::fromUtf8(steps[failedStep]) << "";
    QCOMPARE(lines.mid(0, expected.size()), expected);
    QCOMPARE(lines.last(), QStringLiteral("Press Enter or click Reconnect."));

    // Without a session the key row and snips send nothing and do not take the focus.
    QSignalSpy focus(page.get(), &TerminalPage::focusTerminal);
    page->_handleVirtualKey(QStringLiteral("\x1b[A"));
    page->_handleSnipInsert(QStringLiteral("free -h"));
    QCOMPARE(focus.count(), 0);
    QCOMPARE(page->status(), QStringLiteral("Disconnected"));
}

void TerminalPageTest::keyboardInteractivePromptsInDialogs()
{
    TestSupport::ScriptedSshServer::Script script;
    script.keyboardInteractive = {{QStringLiteral("Two-factor"),
                                   QStringLiteral("Enter the code from your phone."),
                                   {{QStringLiteral("User: "), true}, {QStringLiteral("Code: "), false}}}};
    script.acceptAnswers = {"me", "123456"};
    TestSupport::ScriptedSshServer server(script);
    QVERIFY(server.start().isEmpty());

    // Each prompt in its own dialog: the round's name as the title, the host that asks, its instruction,
    // the prompt, and a text field that shows or masks what is typed as the server asks.
    auto answerPrompt = [](const QString& prompt, bool echo, const QString& text) {
        const auto asking = [] {
            return Dialogs::instance().confirmOpen() && Dialogs::instance().confirmHasInput();
        };
        if (!QTest::qWaitFor(asking, 30000))
            return false;
        const ConfirmOptions& options = Dialogs::instance().confirmOptions();
        QStringList shown;
        for (const auto& line : options.lines)
            shown << line.text;
        if (options.title != QLatin1String("Two-factor") ||
            shown != QStringList({"Host \"scripted\"", "Enter the code from your phone.", prompt}) ||
            Dialogs::instance().confirmInputEcho() != echo) {
            qWarning("dialog: %s / %s", qPrintable(options.title), qPrintable(shown.join(" | ")));
            return false;
        }
        Dialogs::instance().setInputText(text);
        Dialogs::instance().answer(true);
        return true;
    };
    {
        auto page = openPage(passwordHost(server.port(), QString()));
        QVERIFY(answerHostKey(true));
        QVERIFY(answerPrompt(QStringLiteral("User:"), true, QStringLiteral("me")));
        QVERIFY(answerPrompt(QStringLiteral("Code:"), false, QStringLiteral("123456")));
        QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);
        QCOMPARE(server.record().answers, QStringList({"me", "123456"}));
        QVERIFY(Dialogs::instance().inputText().isEmpty()); // the code does not stay behind
    }
    QVERIFY(SshSession::waitForAllWorkers(30s));

    // Cancel ends the attempt at the authentication step.
    auto page = openPage(passwordHost(server.port(), QString()));
    QVERIFY(answerPrompt(QStringLiteral("User:"), true, QStringLiteral("me")));
    QVERIFY(QTest::qWaitFor(
        [] { return Dialogs::instance().confirmOpen() && Dialogs::instance().confirmHasInput(); }, 30000));
    Dialogs::instance().answer(false);
    QVERIFY(waitForOutcome(*page));
    const QByteArray transcript = page->pageTranscript();
    QVERIFY2(transcript.contains("\x1b[31m✗\x1b[0m Authenticating...\r\n\r\n"
                                 "Connection failed: Exception: Authentication cancelled\r\n"),
             transcript.constData());
}

void TerminalPageTest::failuresRaisedByThePage_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("line");
    QTest::newRow("no key id") << "no key id"
                               << "Connection failed: Exception: SSH key ID not found in host configuration";
    QTest::newRow("deleted key") << "deleted key"
                                 << "Connection failed: Exception: SSH key not found in vault";
    QTest::newRow("unknown method") << "unknown method"
                                    << "Connection failed: Exception: Failed to create SSH client";
}

void TerminalPageTest::failuresRaisedByThePage()
{
    QFETCH(QString, change);
    QFETCH(QString, line);
    // A listening socket stands in for the host: these failures come before any SSH traffic.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    Json host = passwordHost(listener.serverPort());
    if (change == QLatin1String("no key id")) {
        host["authMethod"] = "ssh_key";
    } else if (change == QLatin1String("deleted key")) {
        host["authMethod"] = "ssh_key_passphrase";
        host["sshKeyId"] = "no-such-key";
    } else {
        host["authMethod"] = "telnet";
    }
    auto page = openPage(host);
    QVERIFY(waitForOutcome(*page));
    QCOMPARE(page->status(), QStringLiteral("Disconnected"));
    const QStringList lines = page->screenText().split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 3, qPrintable(page->screenText()));
    QCOMPARE(lines.mid(lines.size() - 3), QStringList({line, QString(), "Press Enter or click Reconnect."}));
}

void TerminalPageTest::passwordLoginShowsWelcomeAndOutput()
{
    TestSupport::ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("secret");
    script.greeting = "greeting from the server\r\n";
    TestSupport::ScriptedSshServer server(script);
    QVERIFY(server.start().isEmpty());

    auto page = openPage(passwordHost(server.port()));
    QVERIFY(answerHostKey(true));
    QVERIFY(waitForText(*page, QStringLiteral("greeting from the server")));
    QCOMPARE(page->status(), QStringLiteral("Connected"));
    QVERIFY(page->connected());
    QVERIFY(!page->connecting());
    QCOMPARE(server.record().authAttempts, QStringList({"password:secret"}));
    QVERIFY(page->pageTranscript().endsWith(
        "✓ Opening session...\r\n\r\nConnection established.\r\nWelcome to scripted\r\n\r\n"));
    const QString text = page->allText();
    QVERIFY2(text.contains(
                 QLatin1String("Connection established.\nWelcome to scripted\n\ngreeting from the server")),
             qPrintable(text));
}

void TerminalPageTest::keyLoginTrustStoresTheHostKeyAndRoundTrips()
{
    REQUIRE_SSHD();
    const QString id = HostKeyCheck::hostId(m_sshd->host(), m_sshd->port());
    {
        auto page = openPage(keyHost());
        QVERIFY(QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000));
        // The question names the key's algorithm and SHA256 fingerprint.
        QStringList shown;
        for (const auto& line : Dialogs::instance().confirmOptions().lines)
            shown << line.text;
        QVERIFY2(shown.join('\n').contains(QLatin1String("ssh-ed25519")), qPrintable(shown.join('\n')));
        QVERIFY(shown.contains(m_sshd->hostKeyFingerprint()));
        QVERIFY(!vault().getKnownHost(id));
        Dialogs::instance().answer(true);

        QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);
        const std::optional<Json> stored = vault().getKnownHost(id);
        QVERIFY(stored);
        QCOMPARE(QString::fromStdString((*stored)["fingerprint"].get<std::string>()),
                 m_sshd->hostKeyFingerprint());

        // Typing goes through the model's key encoding to the shell, and the answer comes back to the screen.
        page->model()->sendText("echo round-$((40+2))");
        page->model()->sendKey(TerminalModel::Key::Enter);
        QVERIFY(waitForText(*page, QStringLiteral("round-42")));
    }
    QVERIFY(SshSession::waitForAllWorkers(30s));
    // The trusted key reached the vault file: it survives locking and unlocking.
    const std::optional<Json> stored = vault().getKnownHost(id);
    vault().lockVault();
    QVERIFY(awaitTask(vault().unlockVault(QStringLiteral("master password"))));
    QCOMPARE(vault().getKnownHost(id), stored);
    // The second connection does not ask.
    auto again = openPage(keyHost());
    QTRY_VERIFY_WITH_TIMEOUT(!again->connecting(), 30000);
    QVERIFY(again->connected());
    QVERIFY(!Dialogs::instance().confirmOpen());
}

void TerminalPageTest::declinedHostKeySendsNoCredential()
{
    TestSupport::ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("secret");
    TestSupport::ScriptedSshServer server(script);
    QVERIFY(server.start().isEmpty());

    auto page = openPage(passwordHost(server.port()));
    QVERIFY(answerHostKey(false));
    QVERIFY(waitForOutcome(*page));
    QCOMPARE(page->status(), QStringLiteral("Disconnected"));
    // The long line wraps on the screen: the page's own stream shows it whole.
    const QByteArray text = page->pageTranscript();
    QVERIFY2(text.contains("\r\nConnection failed: Exception: "), text.constData());
    QVERIFY(text.contains("was not trusted"));
    QVERIFY(text.endsWith("\r\n\r\nPress Enter or click Reconnect.\r\n"));
    QVERIFY(!vault().getKnownHost(HostKeyCheck::hostId(QStringLiteral("127.0.0.1"), server.port())));
    QVERIFY(SshSession::waitForAllWorkers(30s));
    QCOMPARE(server.record().authAttempts, QStringList());
}

void TerminalPageTest::changedHostKeyFailsUntilForgotten()
{
    REQUIRE_SSHD();
    const QString id = HostKeyCheck::hostId(m_sshd->host(), m_sshd->port());
    const QString oldFingerprint = m_sshd->hostKeyFingerprint();
    {
        auto page = openPage(keyHost());
        QVERIFY(answerHostKey(true));
        QTRY_VERIFY_WITH_TIMEOUT(!page->connecting(), 30000);
    }
    const std::optional<Json> trusted = vault().getKnownHost(id);
    QVERIFY(trusted);
    QVERIFY(SshSession::waitForAllWorkers(30s));
    QVERIFY(m_sshd->restartWithNewHostKey().isEmpty());

    {
        auto page = openPage(keyHost());
        QVERIFY(waitForOutcome(*page));
        QVERIFY(!Dialogs::instance().confirmOpen());
        QCOMPARE(page->status(), QStringLiteral("Disconnected"));
        // The failure line, then a line of its own that says what to do.
        const QByteArray text = page->pageTranscript();
        QVERIFY2(text.contains("\r\nConnection failed: Exception: Host key verification failed"),
                 text.constData());
        QVERIFY2(
            text.endsWith(
                "\r\nIf the server was reinstalled, forget its key in the host's settings. Otherwise someone "
                "may be intercepting the connection.\r\n\r\nPress Enter or click Reconnect.\r\n"),
            text.constData());
        QCOMPARE(vault().getKnownHost(id), trusted);
        QVERIFY(SshSession::waitForAllWorkers(30s));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return m_sshd->log().contains(QLatin1String("Connection closed by")) ||
                       m_sshd->log().contains(QLatin1String("Disconnected from"));
            },
            20000));
        QVERIFY2(!m_sshd->log().contains(QLatin1String("userauth")), qPrintable(m_sshd->log()));
    }

    // The host's editor shows the key still trusted for the address, and forgets it.
    {
        AddHostSheet editor;
        editor.setHost(toMap(keyHost()));
        editor.initState();
        QVERIFY(editor.hasTrustedKey());
        QCOMPARE(editor.trustedKeyAlgorithm(), QStringLiteral("ssh-ed25519"));
        QCOMPARE(editor.trustedKeyFingerprint(), oldFingerprint);
        auto forgetting = editor._forgetHostKey();
        QVERIFY(Dialogs::instance().confirmOpen());
        Dialogs::instance().answer(true);
        awaitTask(std::move(forgetting));
        QVERIFY(!editor.hasTrustedKey());
    }
    QVERIFY(!vault().getKnownHost(id));

    // The next connection asks about the new key, and trusting it connects.
    auto page = openPage(keyHost());
    QVERIFY(QTest::qWaitFor([] { return Dialogs::instance().confirmOpen(); }, 30000));
    QStringList shown;
    for (const auto& line : Dialogs::instance().confirmOptions().lines)
        shown << line.text;
    QVERIFY(shown.contains(m_sshd->hostKeyFingerprint()));
    QVERIFY(m_sshd->hostKeyFingerprint() != oldFingerprint);
    Dialogs::instance().answer(true);
    QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);
    QCOMPARE(QString::fromStdString(vault().getKnownHost(id)->at("fingerprint").get<std::string>()),
             m_sshd->hostKeyFingerprint());
}

void TerminalPageTest::shellExitClosesAndDiscardsInput()
{
    REQUIRE_SSHD();
    auto page = openPage(keyHost());
    QVERIFY(answerHostKey(true));
    QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);
    page->_handleSnipInsert(QStringLiteral("exit"));
    page->model()->sendKey(TerminalModel::Key::Enter);
    QTRY_VERIFY_WITH_TIMEOUT(!page->connected(), 30000);
    QCOMPARE(page->status(), QStringLiteral("Disconnected"));
    QVERIFY(
        page->pageTranscript().endsWith("\r\n\r\nConnection closed.\r\nPress Enter or click Reconnect.\r\n"));
    QVERIFY2(
        page->screenText().endsWith(QLatin1String("\n\nConnection closed.\nPress Enter or click Reconnect.")),
        qPrintable(page->screenText()));
    QVERIFY(page->canReconnect());

    // Nothing more is sent or shown: no reconnection on its own, typed text (without Enter) goes nowhere.
    QSignalSpy focus(page.get(), &TerminalPage::focusTerminal);
    page->_handleVirtualKey(QStringLiteral("\t"));
    page->model()->sendText("echo late");
    QTest::qWait(100); // nothing to watch for: time in which a late echo or reconnection would show
    QCOMPARE(focus.count(), 0);
    QVERIFY(!page->allText().contains(QLatin1String("echo late")));
    QCOMPARE(page->status(), QStringLiteral("Disconnected"));
}

void TerminalPageTest::deadLinkNamesTheLossThenOffersReconnect()
{
    // A server that stops answering anything once the shell is open: the keep-alives find the link dead.
    TestSupport::ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("secret");
    script.answerKeepAlives = false;
    script.greeting = "";
    TestSupport::ScriptedSshServer server(script);
    QVERIFY(server.start().isEmpty());
    TerminalPage::setKeepAliveIntervalForTesting(100ms);
    auto page = openPage(passwordHost(server.port()));
    TerminalPage::setKeepAliveIntervalForTesting(SshSession::defaultKeepAliveInterval);
    QVERIFY(answerHostKey(true));
    QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!page->connected(), 30000);
    const QByteArray text = page->pageTranscript();
    QVERIFY2(text.endsWith("\r\n\r\n" + SshSession::connectionLostText.toUtf8() +
                           "\r\nPress Enter or click Reconnect.\r\n"),
             text.constData());
    QVERIFY(page->canReconnect());
}

void TerminalPageTest::bytesSentToTheSession()
{
    TestSupport::ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("secret");
    // Turns bracketed paste on, then asks where the cursor is.
    script.greeting = "\x1b[?2004hready\r\n\x1b[6n";
    TestSupport::ScriptedSshServer server(script);
    QVERIFY(server.start().isEmpty());
    auto page = openPage(passwordHost(server.port()));
    page->setAltActive(true); // on before the shell opens: the server's question is answered with it on
    QVERIFY(answerHostKey(true));
    QVERIFY(waitForText(*page, QStringLiteral("ready")));

    // The terminal's own reply goes out as it is: the latch is for what the user types.
    QVERIFY(QTest::qWaitFor([&] { return server.record().received.endsWith('R'); }, 20000));
    QByteArray expected = server.record().received;
    QVERIFY2(QRegularExpression(QStringLiteral("^\x1b\\[\\d+;1R$"))
                 .match(QString::fromLatin1(expected))
                 .hasMatch(),
             expected.toHex(' ').constData());
    auto sentSoFar = [&](const QByteArray& bytes) {
        expected += bytes;
        return QTest::qWaitFor([&] { return server.record().received.size() >= expected.size(); }, 20000) &&
               server.record().received == expected;
    };
    // Alt puts one ESC in front of a key's whole sequence; a paste goes out as pasted (wrapped, since the
    // server turned bracketed paste on, its line end as CR), and the latch is still there for the next key.
    page->model()->sendKey(TerminalModel::Key::Up);
    QVERIFY2(sentSoFar("\x1b\x1b[A"), server.record().received.toHex(' ').constData());
    page->model()->paste("ls\n");
    QVERIFY2(sentSoFar("\x1b[200~ls\r\x1b[201~"), server.record().received.toHex(' ').constData());
    page->model()->sendText("x");
    QVERIFY(sentSoFar("\x1b"
                      "x"));
    QVERIFY(page->altActive());
    page->setAltActive(false);

    // A snip goes out exactly as stored: no line end, no latches.
    page->setCtrlActive(true);
    page->_handleSnipInsert(QStringLiteral("free -h"));
    QVERIFY2(sentSoFar("free -h"), server.record().received.toHex(' ').constData());
    // Key row with the Ctrl latch (it stays on after sending), then with both latches.
    QSignalSpy focus(page.get(), &TerminalPage::focusTerminal);
    page->_handleVirtualKey(QStringLiteral("\x1b[A"));
    page->_handleVirtualKey(QStringLiteral("\x1b[A"));
    QVERIFY(sentSoFar("\x1b[1;5A\x1b[1;5A"));
    QCOMPARE(focus.count(), 2);
    page->setAltActive(true);
    page->_handleVirtualKey(QStringLiteral("\x1b[D"));
    QVERIFY(sentSoFar("\x1b\x1b[1;5D"));
    // Typed input from the view's key encoding: Ctrl+Alt c, then the cursor key under Ctrl alone.
    page->model()->sendText("c");
    QVERIFY(sentSoFar("\x1b\x03"));
    page->setAltActive(false);
    page->model()->sendKey(TerminalModel::Key::Up);
    QVERIFY2(sentSoFar("\x1b[\x01"), server.record().received.toHex(' ').constData());
    page->setCtrlActive(false);
    page->model()->sendText("\xc3\xa9");
    QVERIFY(sentSoFar("\xc3\xa9"));
}

void TerminalPageTest::theRemotePtyFollowsTheTerminalSize()
{
    TestSupport::ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("secret");
    TestSupport::ScriptedSshServer server(script);
    QVERIFY(server.start().isEmpty());
    auto page = openPage(passwordHost(server.port()));
    page->terminal()->resize(30, 100); // before the shell opens: the pty is requested with it
    QVERIFY(answerHostKey(true));
    QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(server.record().shellStarted, 20000);
    QCOMPARE(server.record().pty->columns, 100);
    QCOMPARE(server.record().pty->rows, 30);
    QVERIFY(server.record().windowChanges.isEmpty());

    page->terminal()->resize(50, 200);
    QTRY_COMPARE_WITH_TIMEOUT(server.record().windowChanges, QList<QSize>{QSize(200, 50)}, 20000);
    // The model clamps what it is given; the remote gets the clamped size.
    page->terminal()->resize(0, 9000);
    QTRY_COMPARE_WITH_TIMEOUT(server.record().windowChanges.back(), QSize(TerminalModel::kMaxDimension, 1),
                              20000);
}

void TerminalPageTest::leavingClosesTheSession()
{
    TestSupport::ScriptedSshServer::Script script;
    script.acceptPassword = QStringLiteral("secret");
    TestSupport::ScriptedSshServer server(script);
    QVERIFY(server.start().isEmpty());
    auto page = openPage(passwordHost(server.port()));
    QVERIFY(answerHostKey(true));
    QTRY_VERIFY_WITH_TIMEOUT(page->connected(), 30000);

    page->close(); // the header's close button
    QCOMPARE(navigatorKey().routes(), QStringList({"/base"}));
    QVERIFY(!page->connected());
    // The session's worker ends only once its connection is torn down.
    QVERIFY(SshSession::waitForAllWorkers(20s));
    page->_handleSnipInsert(QStringLiteral("too late"));
    QTest::qWait(50); // nothing to watch for: time in which a sent snip would reach the server
    QCOMPARE(server.record().received, QByteArray());
}

void TerminalPageTest::leavingWhileConnectingAbandonsTheAttempt()
{
    // A peer that accepts the connection and never speaks SSH: the attempt waits in the key exchange.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    auto page = openPage(passwordHost(listener.serverPort()));
    QVERIFY(listener.waitForNewConnection(30000));
    QTRY_VERIFY(page->pageTranscript().contains("✓ Resolving hostname..."));
    QVERIFY(navigatorKey().pop()); // the back action
    QVERIFY(!page->connecting());
    // The worker gives up its blocking wait at once and ends; nothing more is written.
    const QByteArray before = page->pageTranscript();
    QVERIFY(SshSession::waitForAllWorkers(10s));
    QCoreApplication::processEvents();
    QCOMPARE(page->pageTranscript(), before);
    QVERIFY(!before.contains("Connection failed"));
}

QTEST_MAIN(TerminalPageTest)
#include "tst_terminal_page.moc"
