#pragma once

#include <QByteArray>
#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>

struct ConfirmOptions;

// The sync status pill in the title row of the hosts, keys and snips screens: shows the state of the
// cloud sync, runs a sync on a tap (the only way one starts), reports a master-password mismatch in a
// dialog, and after a successful sync calls the reload operations that the screen beneath registered.
//
// The QML item SyncStatusBubble.qml owns one controller; the controller lives exactly as long as the
// bubble is on screen. `globalKey` reaches the bubble that is on screen now.
class SyncStatusBubble : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SyncStatusBubbleController)
    Q_PROPERTY(SyncState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString label READ label NOTIFY stateChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY stateChanged)
    Q_PROPERTY(QColor color READ color NOTIFY stateChanged)
    Q_PROPERTY(bool rotating READ rotating NOTIFY stateChanged)

public:
    enum SyncState
    {
        tapToSync,
        syncing,
        synced,
        failed
    };
    Q_ENUM(SyncState)

    struct _StateConfig
    {
        QString icon; // "sync", "cloud_done", "error_outline"
        QString label;
        QColor color; // drawn at 30 % opacity
    };
    static _StateConfig _getStateConfig(SyncState state);

    // The bubble on screen now, if any: the newest one still alive.
    class GlobalKey
    {
    public:
        SyncStatusBubble* currentState() const { return m_current; }

    private:
        friend class SyncStatusBubble;
        QPointer<SyncStatusBubble> m_current;
    };
    static GlobalKey globalKey;

    static constexpr std::chrono::milliseconds defaultResetDelay{10000};
    // Tests shorten the 10-second return to tapToSync; a zero duration restores it.
    static void setResetDelayForTesting(std::chrono::milliseconds delay);
    static std::chrono::milliseconds resetDelay();

    // The mismatch question and the notice its "Delete & Restore" answer shows.
    static ConfirmOptions passwordMismatchDialog();
    // Asked first after a mismatch: the new master password set on another device (one masked field).
    static ConfirmOptions passwordChangedDialog();
    static const QString kDeleteAndRestoreNotice;

    explicit SyncStatusBubble(QObject* parent = nullptr);
    ~SyncStatusBubble() override;

    SyncState state() const { return m_state; }
    QString label() const { return _getStateConfig(m_state).label; }
    QString icon() const { return _getStateConfig(m_state).icon; }
    QColor color() const { return _getStateConfig(m_state).color; }
    bool rotating() const { return m_state == syncing; }
    bool resetTimerPending() const { return m_resetTimer.isActive(); }

    // Sync listeners: `method` is an invokable of `receiver` taking no argument, called after every
    // successful sync of this bubble. Removal takes out the first equal entry.
    Q_INVOKABLE void addSyncCompleteListener(QObject* receiver, const QString& method);
    Q_INVOKABLE void removeSyncCompleteListener(QObject* receiver, const QString& method);
    int listenerCount() const { return int(m_listeners.size()); }

    // Runs `action` once the window has drawn its next frame (at once on the next turn of the event
    // loop when there is no window), unless `context` is gone by then. The list screens register their
    // reload this way, after their first frame.
    static void afterNextFrame(QObject* context, std::function<void()> action);
    // What a list screen does when it starts: after its first frame, register `method` (its reload)
    // with the bubble on screen then; when the screen goes, remove it from the bubble on screen then.
    static void registerSyncListener(QObject* screen, const QString& method);

    // A tap on the bubble.
    Q_INVOKABLE void tap() { _handleTap(); }
    void _handleTap();
    QCoro::Task<> _performSync();
    void _notifySyncComplete();
    QCoro::Task<> _showPasswordMismatchDialog();
    // The new master password from passwordChangedDialog(): the sync runs again with it and this
    // device takes it over; a wrong one changes nothing. Cancel leads on to the mismatch dialog.
    QCoro::Task<> _askForChangedPassword();

Q_SIGNALS:
    void stateChanged();

private:
    struct Listener
    {
        const QObject* identity; // compared on removal, also while the receiver is being destroyed
        QPointer<QObject> receiver;
        QByteArray method;
    };

    void setState(SyncState state);
    void startResetTimer();

    SyncState m_state = tapToSync;
    QTimer m_resetTimer;
    QList<Listener> m_listeners;
};
