/*
 * Runs one SSH session for each tab. The constructor builds the model, its handle and an output
 * pacer, then starts connecting at once. Signals from the session drive the tab: each finished
 * stage ticks the connecting display, and a successful connection points the model's output
 * handler at sendTyped. A failure or close writes a notice and installs a handler that reconnects
 * on Enter. Shell output is held by the session until the pacer feeds it to the model, and feed()
 * watches the bell count and the reported folder. Host key and keyboard-interactive questions wait
 * their turn through TerminalSessions, and a shared alive flag tells them whether the tab was
 * destroyed while they waited.
 */
#include "TerminalTab.h"

#include "core/Json.h"
#include "files/FilesPanel.h"
#include "terminal/ForwardStatusText.h"
#include "terminal/OutputPacer.h"
#include "terminal/TerminalInput.h"
#include "terminal/TerminalSessions.h"
#include "terminal/TerminalView.h"
#include "terminal/VaultSshStores.h"
#include "terminal/model/TerminalModel.h"

#include <QCoreApplication>
#include <QTimer>
#include <nlohmann/json.hpp>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// These are process-wide values read when a tab is made (frame) or a session is made (keep-alive);
// the test setters overwrite them, so only tabs and sessions made afterwards see the change.
std::chrono::milliseconds& frameIntervalSetting()
{
    static std::chrono::milliseconds interval = TerminalTab::defaultFrameInterval;
    return interval;
}

std::chrono::milliseconds& keepAliveSetting()
{
    static std::chrono::milliseconds interval = SshSession::defaultKeepAliveInterval;
    return interval;
}

QString joinedRows(const TerminalModel& model, bool withScrollback)
{
    auto reader = model.read();
    QStringList lines;
    // Scrollback rows have negative indices, so with scrollback the loop starts at
    // -scrollbackLines(); with 100 lines of scrollback and 24 rows it reads rows -100 to 23.
    for (int row = withScrollback ? -reader.scrollbackLines() : 0; row < reader.rows(); ++row)
        lines.append(QString::fromStdString(reader.rowText(row)));
    // Empty rows at the end, such as the unused bottom of the screen, are dropped so the text ends
    // at its last non-empty line.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

const QStringList TerminalTab::spinnerFrames = {
    QStringLiteral("⠋"), QStringLiteral("⠙"), QStringLiteral("⠹"), QStringLiteral("⠸"), QStringLiteral("⠼"),
    QStringLiteral("⠴"), QStringLiteral("⠦"), QStringLiteral("⠧"), QStringLiteral("⠇"), QStringLiteral("⠏"),
};

const QStringList TerminalTab::connectingStages = {
    QStringLiteral("Resolving hostname..."),
    QStringLiteral("Connecting to remote host..."),
    QStringLiteral("Authenticating..."),
    QStringLiteral("Opening session..."),
};

void TerminalTab::setFrameIntervalForTesting(std::chrono::milliseconds interval)
{
    frameIntervalSetting() = interval;
}

void TerminalTab::setKeepAliveIntervalForTesting(std::chrono::milliseconds interval)
{
    keepAliveSetting() = interval;
}

TerminalTab::TerminalTab(QVariantMap host, const TerminalLatches* latches, TerminalSessions* sessions)
    : QObject(sessions), m_host(std::move(host)), m_latches(latches), m_sessions(sessions),
      m_model(std::make_shared<TerminalModel>()), m_frameInterval(frameIntervalSetting()),
      m_alive(std::make_shared<bool>(true))
{
    m_spinner = new QTimer(this);
    m_spinner->setInterval(m_frameInterval);
    // Each tick advances the frame cyclically (frame 9 wraps to 0) and redraws the current stage
    // line in place after a carriage return; once m_stage is -1 a tick only advances the frame.
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % int(spinnerFrames.size());
        if (m_stage >= 0)
            write("\r" + spinnerFrames[m_frame].toUtf8() + " " + connectingStages[m_stage].toUtf8());
    });
    // A record that went through QML carries its port as a JavaScript number (a double).
    const QVariant port = m_host.value(QStringLiteral("port"));
    // Only a whole number is converted: 22.0 becomes the integer 22, while 22.5 fails the
    // round-trip comparison and stays a double.
    if (port.typeId() == QMetaType::Double && port.toDouble() == double(qint64(port.toDouble())))
        m_host[QStringLiteral("port")] = qint64(port.toDouble());
    m_handle = new TerminalModelHandle(m_model, this);
    connect(m_handle, &TerminalModelHandle::resized, this, &TerminalTab::followTerminalSize);
    // The pacer feeds chunks to the model within outputBudget per turn; the second callback hands
    // the consumed byte count back to the session, and is skipped once the QPointer to the session
    // has gone null.
    m_output = new OutputPacer([this](std::string_view bytes) { feed(bytes); },
                               [this](qint64 bytes) {
                                   if (m_session)
                                       m_session->releaseOutput(bytes);
                               },
                               outputBudget, this);
    // Connecting starts inside the constructor, so the session exists and its signals are wired
    // before the caller gets the tab.
    _connectSSH();
}

TerminalTab::~TerminalTab()
{
    // end() comes first so the session is closed and any open question withdrawn; clearing the
    // alive flag then lets coroutines still awaiting a question return without touching the tab.
    end();
    *m_alive = false;
#ifdef __GLIBC__
    // A full scrollback is tens of megabytes in many small blocks, which the allocator keeps for reuse
    // after they are freed. Once the screen's view has let go of the model too, give the pages back.
    QTimer::singleShot(std::chrono::seconds(1), QCoreApplication::instance(), [] { malloc_trim(0); });
#endif
}

QString TerminalTab::name() const
{
    return m_host.value(QStringLiteral("name")).toString();
}

QString TerminalTab::status() const
{
    if (m_connected)
        return QStringLiteral("Connected");
    if (m_connecting)
        return QStringLiteral("Connecting...");
    return QStringLiteral("Disconnected");
}

void TerminalTab::setState(bool connecting, bool connected)
{
    // Emits only on a real change; forwardsChanged follows because forwards() depends on
    // m_connected.
    if (m_connecting == connecting && m_connected == connected)
        return;
    m_connecting = connecting;
    m_connected = connected;
    Q_EMIT stateChanged();
    Q_EMIT forwardsChanged(); // shown only while connected
}

void TerminalTab::setMarked(bool marked)
{
    if (m_marked == marked)
        return;
    m_marked = marked;
    Q_EMIT markedChanged();
}

void TerminalTab::setShown(bool shown)
{
    m_shown = shown;
    m_output->setFirst(shown); // what is on screen is parsed before the tabs behind it
    if (shown)
        setMarked(false);
}

void TerminalTab::write(const QByteArray& text)
{
    // Text the tab writes itself skips the pacer and goes straight to the model, and is also kept
    // in the transcript; shell output takes the feed() path instead.
    m_transcript += text;
    m_model->feed(std::string_view(text.constData(), size_t(text.size())));
}

void TerminalTab::feed(std::string_view bytes)
{
    m_model->feed(bytes);
    uint64_t bells = 0;
    bool folderChanged = false;
    {
        const auto reader = m_model->read();
        bells = reader.bellCount();
        const TerminalFolder& folder = reader.folder();
        // Host and path are compared together, so the same path reported for another host still
        // counts as a change.
        if (folder.path != m_shellFolder || folder.host != m_shellFolderHost) {
            m_shellFolder = folder.path;
            m_shellFolderHost = folder.host;
            folderChanged = true;
        }
    }
    // The count only has to differ, so several bells in one chunk mark a hidden tab once.
    if (bells != m_bells) {
        m_bells = bells;
        if (!m_shown)
            setMarked(true);
    }
    if (folderChanged)
        Q_EMIT shellFolderChanged();
}

void TerminalTab::showStage(int index)
{
    m_stage = index;
    // m_frame is not reset, so the spinner goes on from the frame it had reached.
    write("\r" + spinnerFrames[m_frame].toUtf8() + " " + connectingStages[index].toUtf8());
    m_spinner->start();
}

void TerminalTab::onStageFinished(SshSession::Stage stage)
{
    // The session reports its steps in order; each one ticks the step shown and shows the next.
    if (m_ended || m_stage < 0 || int(stage) != m_stage)
        return;
    write("\r✓ " + connectingStages[m_stage].toUtf8() + "\r\n");
    // After the last of the four steps the display stops: stage 3 is ticked, m_stage becomes -1
    // and the spinner stops.
    if (m_stage + 1 < connectingStages.size()) {
        showStage(m_stage + 1);
    } else {
        m_stage = -1;
        m_spinner->stop();
    }
}

void TerminalTab::_connectSSH()
{
    const QString hostname = m_host.value(QStringLiteral("hostname")).toString();
    write("\r\n");
    write(QByteArray("Establishing SSH connection to ") + hostname.toUtf8() + "...\r\n");
    write("\r\n");
    showStage(0);

    // Every attempt gets a new session parented to the tab; the handlers below compare against
    // m_session so signals from a replaced session are ignored.
    auto* session = new SshSession(VaultSshStores::keyRecord, VaultSshStores::knownHosts(), this);
    m_session = session;
    session->setKeepAliveInterval(keepAliveSetting());
    session->setHostLookup(VaultSshStores::hostRecord);
    followTerminalSize(); // the pty is requested with the terminal's size
    // Not coroutines themselves: the questions are asked by member coroutines that check the tab is still
    // there.
    session->setHostKeyPrompt([this](HostKeyQuestion question) { return askHostKey(std::move(question)); });
    session->setKeyboardInteractivePrompt([this](KeyboardInteractiveChallenge challenge) {
        return askKeyboardInteractive(std::move(challenge));
    });
    connect(session, &SshSession::stageFinished, this, [this, session](SshSession::Stage stage) {
        if (session == m_session)
            onStageFinished(stage);
    });
    connect(session, &SshSession::connected, this, &TerminalTab::onConnected);
    connect(session, &SshSession::failed, this, &TerminalTab::onFailed);
    connect(session, &SshSession::closed, this, &TerminalTab::onClosed);
    connect(session, &SshSession::forwardsChanged, this, [this, session] {
        if (session == m_session)
            Q_EMIT forwardsChanged();
    });
    connect(session, &SshSession::output, this, [this, session](const QByteArray& chunk) {
        if (m_ended || session != m_session)
            return;
        session->holdOutput(chunk.size()); // released as the pacer feeds it to the model
        m_output->append(chunk);
    });
    // The host record, with its port already turned into an integer by the constructor, goes to
    // the session as JSON.
    session->connectToHost(JsonUtil::fromVariant(m_host));
}

void TerminalTab::reconnect()
{
    if (!canReconnect())
        return;
    // The Enter-to-reconnect handler is removed first, so pressing Enter again during the new
    // attempt does nothing.
    m_model->setOutputHandler({});
    if (m_session) {
        // The old session is closed, deleted later and forgotten, so its late signals fail the
        // session == m_session checks.
        m_session->close();
        m_session->deleteLater();
        m_session = nullptr;
    }
    // Connecting makes canReconnect() false again until this attempt fails or closes.
    setState(true, false);
    _connectSSH();
}

ConfirmOptions TerminalTab::hostKeyDialog(const HostKeyQuestion& question)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Trust this host?");
    auto line = [](const QString& text, bool bold = false) {
        ConfirmOptions::Line out;
        out.text = text;
        out.bold = bold;
        return out;
    };
    // A question about a jump host names both the jump host and its hostname, so it can be told
    // apart from the target.
    const QString subject =
        question.jumpHost.isEmpty()
            ? question.hostname
            : QStringLiteral("the jump host \"%1\" (%2)").arg(question.jumpHost, question.hostname);
    options.lines = {
        line(QStringLiteral(
                 "The authenticity of %1 (port %2) cannot be established: no host key is trusted for it yet.")
                 .arg(subject)
                 .arg(question.port)),
        line(QStringLiteral("%1 key fingerprint:").arg(question.algorithm)),
        line(question.fingerprint, true),
        line(QStringLiteral(
            "Trust this key and connect? It is stored and checked on every later connection.")),
    };
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Trust");
    options.dismissible = false;
    return options;
}

QCoro::Task<bool> TerminalTab::askHostKey(HostKeyQuestion question)
{
    // This copy of the shared flag outlives the tab, so after the await it tells whether the tab
    // was destroyed meanwhile; if so, no member is touched.
    const std::shared_ptr<bool> alive = m_alive;
    if (m_ended || !m_sessions)
        co_return false;
    // m_asking stays true while the question waits, so end() knows to withdraw it.
    m_asking = true;
    // Several tabs may connect at once: their questions come one after another.
    QCoro::Task<bool> asking = m_sessions->ask(hostKeyDialog(question), this);
    const bool trusted = co_await std::move(asking);
    if (!*alive)
        co_return false;
    m_asking = false;
    // If the tab ended while the dialog was open, the answer is false even if Trust was pressed.
    co_return trusted && !m_ended;
}

ConfirmOptions TerminalTab::keyboardInteractiveDialog(const KeyboardInteractiveChallenge& challenge,
                                                      int prompt, const QString& hostName)
{
    ConfirmOptions options;
    options.title =
        challenge.name.trimmed().isEmpty() ? QStringLiteral("Authentication") : challenge.name.trimmed();
    // Tabs connect behind the shown one too: the dialog names the host that asks.
    if (!challenge.jumpHost.isEmpty())
        options.lines.append({QStringLiteral("Jump host \"%1\"").arg(challenge.jumpHost), true, {}});
    else
        options.lines.append({QStringLiteral("Host \"%1\"").arg(hostName), true, {}});
    if (!challenge.instruction.trimmed().isEmpty())
        options.lines.append({challenge.instruction.trimmed(), false, {}});
    // QList::value() gives a default prompt for an index out of range, so a bad index yields an
    // empty line rather than a crash.
    options.lines.append({challenge.prompts.value(prompt).text.trimmed(), false, {}});
    options.input = ConfirmOptions::Input{challenge.prompts.value(prompt).echo};
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Continue");
    options.dismissible = false;
    return options;
}

QCoro::Task<std::optional<QStringList>>
TerminalTab::askKeyboardInteractive(KeyboardInteractiveChallenge challenge)
{
    const std::shared_ptr<bool> alive = m_alive;
    QStringList answers;
    // Each prompt gets its own dialog, in order; a cancel, the end of the tab or its destruction
    // abandons the whole round with nullopt, so a partial list is never returned, and zero prompts
    // give an empty list at once.
    for (int i = 0; i < challenge.prompts.size(); ++i) {
        if (m_ended || !m_sessions)
            co_return std::nullopt;
        m_asking = true;
        // Like host key questions, the prompts of several tabs come one after another.
        QCoro::Task<std::optional<QString>> asking =
            m_sessions->askText(keyboardInteractiveDialog(challenge, i, name()), this);
        const std::optional<QString> answer = co_await std::move(asking);
        if (!*alive)
            co_return std::nullopt;
        m_asking = false;
        if (!answer || m_ended)
            co_return std::nullopt;
        answers.append(*answer);
    }
    co_return answers;
}

// Called on every resize of the handle and once per connection attempt; without a session it does
// nothing, and the reader is released before the session is called.
void TerminalTab::followTerminalSize()
{
    if (!m_session)
        return;
    int columns = 0;
    int rows = 0;
    {
        auto reader = m_model->read();
        columns = reader.columns();
        rows = reader.rows();
    }
    m_session->setTerminalSize(columns, rows);
}

void TerminalTab::onConnected()
{
    if (m_ended)
        return;
    setState(false, true);
    write("\r\n");
    write("Connection established.\r\n");
    write(QByteArray("Welcome to ") + name().toUtf8() + "\r\n");
    write("\r\n");
    // From now on the view's input goes to the shell. The handler runs on the thread that produced the
    // bytes; everything that produces them here runs on this one.
    const std::weak_ptr<bool> alive = m_alive;
    // The model is shared and may outlive the tab, so the handler keeps only a weak pointer to the
    // flag and does nothing once it has expired.
    m_model->setOutputHandler([this, alive](const TerminalOutput& output) {
        if (!alive.expired())
            sendTyped(output);
    });
}

QVariantList TerminalTab::forwards() const
{
    return m_session && m_connected ? ForwardStatusText::entries(m_session->forwards()) : QVariantList();
}

QString TerminalTab::forwardsSummary() const
{
    return ForwardStatusText::summary(m_session && m_connected ? m_session->forwards().size() : 0);
}

void TerminalTab::onFailed(const QString& description)
{
    if (m_ended)
        return;
    setState(false, false);
    m_spinner->stop();
    if (m_stage >= 0) // the step that failed, with a red cross
        write("\r\x1b[31m✗\x1b[0m " + connectingStages[m_stage].toUtf8() + "\r\n");
    m_stage = -1;
    write("\r\n");
    // A description of several lines gets a line of its own for each.
    QByteArray lines = description.toUtf8();
    // Line ends become CRLF: "a\r\nb\nc" first becomes "a\nb\nc", then "a\r\nb\r\nc", so every
    // line starts at column 0.
    lines.replace("\r\n", "\n").replace('\n', "\r\n");
    write(QByteArray("Connection failed: ") + lines + "\r\n");
    write("\r\n");
    offerReconnect();
}

void TerminalTab::onClosed()
{
    if (m_ended)
        return;
    m_output->flush(); // the shell's last words come before the notice
    // Input is cut off before the notice is written; offerReconnect() installs the Enter handler
    // just after.
    m_model->setOutputHandler({});
    const QString reason = m_session ? m_session->closeReason() : QString();
    // The session's own close reason, when it gives one, replaces the generic notice.
    write("\r\n\r\n" + (reason.isEmpty() ? QByteArray("Connection closed.") : reason.toUtf8()) + "\r\n");
    setState(false, false);
    offerReconnect();
}

void TerminalTab::offerReconnect()
{
    write(QByteArray(reconnectHint) + "\r\n");
    if (!m_shown)
        setMarked(true);
    // Typed text goes nowhere now, except that Enter connects again. The handler must not call back into
    // the model, so the reconnection starts from the event loop.
    const std::weak_ptr<bool> alive = m_alive;
    m_model->setOutputHandler([this, alive](const TerminalOutput& output) {
        // Only typed input that contains a carriage return reconnects; replies, focus reports and
        // typed text without Enter are ignored.
        if (alive.expired() || !output.typed() || output.bytes.find('\r') == std::string_view::npos)
            return;
        QMetaObject::invokeMethod(this, &TerminalTab::reconnect, Qt::QueuedConnection);
    });
}

void TerminalTab::sendTyped(const TerminalOutput& output)
{
    // Input that arrives before the connection is up, or after it has gone, is dropped.
    if (!m_connected || !m_session)
        return;
    // The latches change key presses only: replies, focus reports and pastes go out as they are.
    m_session->write(TerminalInput::outgoing(output, m_latches->ctrl, m_latches->alt));
}

void TerminalTab::sendVirtualKey(const QString& sequence)
{
    if (!m_connected || !m_session)
        return;
    m_session->write(TerminalInput::virtualKeyBytes(sequence, m_latches->ctrl, m_latches->alt));
}

void TerminalTab::sendText(const QByteArray& bytes)
{
    if (!m_connected || !m_session)
        return;
    m_session->write(bytes);
}

void TerminalTab::end()
{
    // Runs once; later calls, such as the destructor's, return at once.
    if (m_ended)
        return;
    m_ended = true;
    m_spinner->stop();
    // Output that the pacer has not yet fed is discarded, not flushed.
    m_output->clear();
    m_model->setOutputHandler({});
    if (m_session) {
        m_session->close(); // closes the channel, then the client and its connection
        m_session->deleteLater();
    }
    if (m_asking) { // the open question goes with the tab
        m_asking = false;
        if (m_sessions)
            m_sessions->withdrawQuestion(this);
    }
    const bool wasConnected = m_connected;
    m_connected = false;
    m_connecting = false;
    // stateChanged is emitted only when a connection was up, so ending a tab that is still
    // connecting or already disconnected emits nothing.
    if (wasConnected)
        Q_EMIT stateChanged();
}

QString TerminalTab::screenText() const
{
    return joinedRows(*m_model, false);
}

QString TerminalTab::allText() const
{
    return joinedRows(*m_model, true);
}

FilesPanel* TerminalTab::files()
{
    // Made on the first call and parented to the tab, so it is destroyed with the tab.
    if (!m_files)
        m_files = new FilesPanel(this);
    return m_files;
}
