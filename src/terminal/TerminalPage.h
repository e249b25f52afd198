#pragma once

#include "app/Dialogs.h"
#include "app/PageController.h"
#include "terminal/HostKeyCheck.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalView.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>
class OutputPacer;
class TerminalModel;
struct TerminalOutput;

// The terminal screen: one interactive SSH session to the host record it was opened with
// (pageArgs()["host"]). It connects at once through an SshSession (whose worker thread does the network)
// and shows each step of connecting as it happens (ticked when it has finished, a red cross when it
// failed), asks whether to trust a host key seen for the first time and answers keyboard-interactive
// prompts through dialogs, and then moves the shell's output into the terminal model and typed input,
// key row sequences and inserted snips to the shell. Leaving the screen ends the session; a connection
// still being made is abandoned.
class TerminalPage : public PageController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TerminalPageController)
    Q_PROPERTY(TerminalModelHandle* terminal READ terminal CONSTANT)
    Q_PROPERTY(bool connecting READ connecting NOTIFY stateChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool ctrlActive READ ctrlActive WRITE setCtrlActive NOTIFY latchesChanged)
    Q_PROPERTY(bool altActive READ altActive WRITE setAltActive NOTIFY latchesChanged)
    Q_PROPERTY(QVariantList virtualKeys READ virtualKeys CONSTANT)
    Q_PROPERTY(QString hostName READ hostName CONSTANT)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)

public:
    static constexpr std::chrono::milliseconds defaultFrameInterval{100};
    // The connecting display.
    static const QStringList spinnerFrames;
    // The steps of connecting, in the order of SshSession::Stage.
    static const QStringList connectingStages;
    // The longest stretch of parsing shell output before a frame gets its turn.
    static constexpr std::chrono::milliseconds outputBudget{8};

    explicit TerminalPage(QObject* parent = nullptr);
    ~TerminalPage() override;

    // The question asked before a host's key is trusted for the first time.
    static ConfirmOptions hostKeyDialog(const HostKeyQuestion& question);
    // The dialog for one prompt of a keyboard-interactive round.
    static ConfirmOptions keyboardInteractiveDialog(const KeyboardInteractiveChallenge& challenge,
                                                    int prompt);

    // The interval between spinner frames of the connecting display, for pages made from now on.
    static void setFrameIntervalForTesting(std::chrono::milliseconds interval);
    // The keep-alive interval of sessions made from now on; tests shorten it.
    static void setKeepAliveIntervalForTesting(std::chrono::milliseconds interval);

    void initState() override;

    TerminalModelHandle* terminal() const { return m_handle; }
    const std::shared_ptr<TerminalModel>& model() const { return m_model; }
    bool connecting() const { return m_connecting; }
    bool connected() const { return m_connected; }
    QString status() const;
    bool ctrlActive() const { return m_ctrl; }
    bool altActive() const { return m_alt; }
    void setCtrlActive(bool on);
    void setAltActive(bool on);
    QVariantList virtualKeys() const;
    QString hostName() const;
    // The terminal's text size on this device (TerminalSettings), remembered when it changes.
    int fontSize() const { return m_fontSize; }
    void setFontSize(int size);

    // The connection and its display (started by initState()).
    void _connectSSH();

    // A key row sequence, changed by the latches, to the session; nothing without a session.
    Q_INVOKABLE void _handleVirtualKey(const QString& sequence);
    // A snip's command, exactly as stored (nothing appended, no latches), to the session.
    Q_INVOKABLE void _handleSnipInsert(const QString& command);
    // The header's close button and the back action.
    Q_INVOKABLE void close();

    // What the page itself wrote into the terminal (not the server's output), for tests.
    QByteArray pageTranscript() const { return m_transcript; }
    // The screen's rows joined with '\n', and the scrollback above it.
    Q_INVOKABLE QString screenText() const;
    QString allText() const;
    // Whether a connection attempt was ever started (the TCP connection comes right after).
    bool connectionStarted() const { return m_session != nullptr; }

Q_SIGNALS:
    void stateChanged();
    void latchesChanged();
    void fontSizeChanged();
    // The terminal view should take keyboard focus.
    void focusTerminal();

private:
    void write(const QByteArray& text);
    void write(const char* text) { write(QByteArray(text)); }
    void setState(bool connecting, bool connected);
    // The connecting display: the step now running, with its spinner.
    void showStage(int index);
    void onStageFinished(SshSession::Stage stage);
    void onConnected();
    void onFailed(const QString& description);
    void onClosed();
    void sendTyped(const TerminalOutput& output);
    // The remote's pty takes the model's size.
    void followTerminalSize();
    void leave();
    QCoro::Task<bool> askHostKey(HostKeyQuestion question);
    QCoro::Task<std::optional<QStringList>> askKeyboardInteractive(KeyboardInteractiveChallenge challenge);

    std::shared_ptr<TerminalModel> m_model;
    OutputPacer* m_output;
    TerminalModelHandle* m_handle = nullptr;
    QVariantMap m_host;
    QPointer<SshSession> m_session;
    bool m_connecting = true;
    bool m_connected = false;
    bool m_ctrl = false;
    bool m_alt = false;
    bool m_left = false;
    bool m_started = false;
    bool m_asking = false;
    int m_fontSize;
    std::chrono::milliseconds m_frameInterval;
    QTimer* m_spinner;
    int m_stage = -1; // the step of connecting now shown, or none
    int m_frame = 0;
    QByteArray m_transcript;
    std::shared_ptr<bool> m_alive;
};
