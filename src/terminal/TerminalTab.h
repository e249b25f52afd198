#pragma once

#include "app/Dialogs.h"
#include "terminal/HostKeyCheck.h"
#include "terminal/KeyboardInteractive.h"
#include "terminal/SshSession.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

class OutputPacer;
class TerminalModel;
class TerminalModelHandle;
class TerminalSessions;
struct TerminalOutput;

// The Ctrl and Alt latches of the key row: one pair for every tab of a terminal screen.
struct TerminalLatches
{
    bool ctrl = false;
    bool alt = false;
};

// One tab of the terminal screen: an interactive SSH session to one host record with its terminal model.
// It connects at once through an SshSession (whose worker thread does the network) and shows each step of
// connecting as it happens (ticked when it has finished, a red cross when it failed), asks whether to trust
// a host key seen for the first time and answers keyboard-interactive prompts through dialogs, and then
// moves the shell's output into the model and typed input, key row sequences and inserted snips to the
// shell. Output keeps flowing while another
// tab is shown. Once the session has failed or ended, Enter in the terminal (or reconnect()) connects again
// in the same tab, below the scrollback it has.
class FilesPanel;

class TerminalTab : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TerminalTab)
    QML_UNCREATABLE("made by the terminal screen")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool connecting READ connecting NOTIFY stateChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool marked READ marked NOTIFY markedChanged)
    // The port forwarding rules of the connected session (ForwardStatusText::entries()), and "N forwards".
    Q_PROPERTY(QVariantList forwards READ forwards NOTIFY forwardsChanged)
    Q_PROPERTY(QString forwardsSummary READ forwardsSummary NOTIFY forwardsChanged)
    // The files panel of this session (a FilesPanel), made on first use.
    Q_PROPERTY(QObject* files READ files CONSTANT)

public:
    static constexpr std::chrono::milliseconds defaultFrameInterval{100};
    // The connecting display.
    static const QStringList spinnerFrames;
    // The steps of connecting, in the order of SshSession::Stage.
    static const QStringList connectingStages;
    // The longest stretch of parsing shell output before a frame gets its turn.
    static constexpr std::chrono::milliseconds outputBudget{8};
    static constexpr const char* reconnectHint = "Press Enter or click Reconnect.";

    TerminalTab(QVariantMap host, const TerminalLatches* latches, TerminalSessions* sessions);
    ~TerminalTab() override;

    // The question asked before a host's key is trusted for the first time.
    static ConfirmOptions hostKeyDialog(const HostKeyQuestion& question);
    // The dialog for one prompt of a keyboard-interactive round that `hostName` (or its jump host) asks.
    static ConfirmOptions keyboardInteractiveDialog(const KeyboardInteractiveChallenge& challenge, int prompt,
                                                    const QString& hostName);
    // The interval between spinner frames of the connecting display, for tabs made from now on.
    static void setFrameIntervalForTesting(std::chrono::milliseconds interval);
    // The keep-alive interval of sessions made from now on; tests shorten it.
    static void setKeepAliveIntervalForTesting(std::chrono::milliseconds interval);

    const QVariantMap& host() const { return m_host; }
    QString name() const;
    TerminalModelHandle* terminal() const { return m_handle; }
    const std::shared_ptr<TerminalModel>& model() const { return m_model; }
    bool connecting() const { return m_connecting; }
    bool connected() const { return m_connected; }
    // Neither connecting nor connected, and not closed: the tab waits for a reconnect.
    bool canReconnect() const { return !m_connecting && !m_connected && !m_ended; }
    // end() was called: the tab is going.
    bool ended() const { return m_ended; }
    // A question of this tab (host key, keyboard-interactive prompt) is open or waits for its turn.
    bool asking() const { return m_asking; }
    QString status() const;
    // The tab rang or its session finished while it was not shown.
    bool marked() const { return m_marked; }
    QVariantList forwards() const;
    QString forwardsSummary() const;
    FilesPanel* files();
    // The folder the shell last reported (OSC 7): the host its URL named, as the remote calls itself
    // (empty when it named none), and the path there. Empty until the shell reports one; a reconnect
    // keeps the last report until the new shell makes its own.
    QString shellFolderHost() const { return QString::fromStdString(m_shellFolderHost); }
    QString shellFolder() const { return QString::fromStdString(m_shellFolder); }
    // Whether the tab is the one shown; showing it clears its mark.
    void setShown(bool shown);

    // The connection and its display (started by the constructor and by reconnect()).
    void _connectSSH();
    // A new connection in this tab after the last one failed or ended; nothing otherwise.
    void reconnect();

    // A key row sequence, changed by the latches, to the session; nothing without a session.
    void sendVirtualKey(const QString& sequence);
    // Bytes exactly as given (a snip's command), to the session; nothing without a session.
    void sendText(const QByteArray& bytes);

    // Ends the session for good (the tab is going); no signal follows.
    void end();

    // What the tab itself wrote into the terminal (not the server's output), for tests.
    QByteArray transcript() const { return m_transcript; }
    // The current connection's session (null before the first attempt).
    SshSession* session() const { return m_session; }
    // Whether a connection attempt was ever started (the TCP connection comes right after).
    bool connectionStarted() const { return m_session != nullptr; }
    // The screen's rows joined with '\n', and the scrollback above it.
    QString screenText() const;
    QString allText() const;

Q_SIGNALS:
    void stateChanged();
    void markedChanged();
    void forwardsChanged();
    void shellFolderChanged();

private:
    void write(const QByteArray& text);
    void write(const char* text) { write(QByteArray(text)); }
    void setState(bool connecting, bool connected);
    void setMarked(bool marked);
    // The connecting display: the step now running, with its spinner.
    void showStage(int index);
    void onStageFinished(SshSession::Stage stage);
    void onConnected();
    void onFailed(const QString& description);
    void onClosed();
    // After a failure or the end of the session: the hint, and Enter reconnects.
    void offerReconnect();
    void feed(std::string_view bytes);
    void sendTyped(const TerminalOutput& output);
    // The remote's pty takes the model's size.
    void followTerminalSize();
    QCoro::Task<bool> askHostKey(HostKeyQuestion question);
    QCoro::Task<std::optional<QStringList>> askKeyboardInteractive(KeyboardInteractiveChallenge challenge);

    QVariantMap m_host;
    const TerminalLatches* m_latches;
    QPointer<TerminalSessions> m_sessions;
    std::shared_ptr<TerminalModel> m_model;
    TerminalModelHandle* m_handle = nullptr;
    OutputPacer* m_output = nullptr;
    QPointer<SshSession> m_session;
    bool m_connecting = true;
    bool m_connected = false;
    bool m_ended = false;
    bool m_asking = false;
    bool m_shown = false;
    bool m_marked = false;
    uint64_t m_bells = 0;
    std::string m_shellFolderHost;
    std::string m_shellFolder;
    std::chrono::milliseconds m_frameInterval;
    QTimer* m_spinner = nullptr;
    int m_stage = -1; // the step of connecting now shown, or none
    int m_frame = 0;
    QByteArray m_transcript;
    std::shared_ptr<bool> m_alive;
    FilesPanel* m_files = nullptr;
};
