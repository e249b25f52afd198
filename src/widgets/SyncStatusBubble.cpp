/*
 * Drives the sync pill's states. A tap from any state but syncing starts a sync and awaits the
 * sync service: success goes to synced and calls every registered listener; a master-password
 * error goes back to tapToSync and opens the changed-password dialog, then the mismatch dialog on
 * cancel; other failures go to failed. A single-shot timer later returns synced or failed to
 * tapToSync. The static globalKey holds the most recently constructed bubble while it lives, and
 * registerSyncListener adds and removes a screen's reload on whichever bubble globalKey holds at
 * that moment.
 */
#include "SyncStatusBubble.h"

#include "app/Dialogs.h"
#include "app/Notices.h"
#include "app/Theme.h"
#include "core/Attempt.h"
#include "core/SetIfChanged.h"
#include "services/SyncService.h"
#include "services/VaultFileDamaged.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickWindow>
#include <memory>

namespace {

// Shared by every bubble and changed only through setResetDelayForTesting.
std::chrono::milliseconds g_resetDelay = SyncStatusBubble::defaultResetDelay;

const QColor kGrey{0xFF9E9E9E};

} // namespace

SyncStatusBubble::GlobalKey SyncStatusBubble::globalKey;

const QString SyncStatusBubble::kDeleteAndRestoreNotice =
    QStringLiteral("Please delete vault from Profile > Delete Vault, then restore on next login");

SyncStatusBubble::_StateConfig SyncStatusBubble::_getStateConfig(SyncState state)
{
    switch (state) {
    case tapToSync:
        return {QStringLiteral("sync"), QStringLiteral("Click") + QStringLiteral(" to Sync"), Palette::blue};
    case syncing:
        return {QStringLiteral("sync"), QStringLiteral("Syncing"), kGrey};
    case synced:
        return {QStringLiteral("cloud_done"), QStringLiteral("Synced"), Palette::green};
    case failed:
        return {QStringLiteral("error_outline"), QStringLiteral("Failed"), Palette::red};
    }
    // Reached only for a value outside the enum: an empty icon and label and an invalid colour.
    return {};
}

void SyncStatusBubble::setResetDelayForTesting(std::chrono::milliseconds delay)
{
    // A zero or negative delay restores the default.
    g_resetDelay = delay.count() > 0 ? delay : defaultResetDelay;
}

std::chrono::milliseconds SyncStatusBubble::resetDelay()
{
    return g_resetDelay;
}

ConfirmOptions SyncStatusBubble::passwordMismatchDialog()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Password Mismatch");
    options.lines = {
        {QStringLiteral("Your local vault uses a different master password than your cloud vault."),
         false,
         {}},
        {QStringLiteral("To sync, you need to use the same master password on all devices."), false, {}},
        {QStringLiteral("Options:"), true, {}},
        {QStringLiteral("• Delete local vault and restore from cloud"), false, {}},
        {QStringLiteral("• Keep local vault (cloud won't sync)"), false, {}},
    };
    options.cancelText = QStringLiteral("Keep Local");
    options.confirmText = QStringLiteral("Delete & Restore");
    options.destructive = true;
    options.dismissible = true;
    return options;
}

ConfirmOptions SyncStatusBubble::passwordChangedDialog()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Master Password Changed?");
    options.lines = {
        {QStringLiteral("The master password was changed on another device. Enter the new master password."),
         false,
         {}},
    };
    options.cancelText = QStringLiteral("Cancel");
    options.confirmText = QStringLiteral("Continue");
    options.dismissible = true;
    options.input = ConfirmOptions::Input{false};
    return options;
}

SyncStatusBubble::SyncStatusBubble(QObject* parent) : QObject(parent)
{
    m_resetTimer.setSingleShot(true);
    // Whether the round ended synced or failed, the timer brings the state back to tapToSync.
    connect(&m_resetTimer, &QTimer::timeout, this, [this] { setState(tapToSync); });
    // Each new bubble becomes the current one, replacing any older bubble that is still alive.
    globalKey.m_current = this;
}

// The key is cleared only while it still names this bubble, so destroying an older bubble leaves a
// newer one reachable.
SyncStatusBubble::~SyncStatusBubble()
{
    // The timer goes with the bubble; a sync still running finishes in the service and is dropped.
    if (globalKey.m_current == this)
        globalKey.m_current = nullptr;
}

void SyncStatusBubble::setState(SyncState state)
{
    setIfChanged(this, m_state, state, &SyncStatusBubble::stateChanged);
}

void SyncStatusBubble::startResetTimer()
{
    // Starting an active timer restarts its countdown with the current delay.
    m_resetTimer.start(g_resetDelay);
}

void SyncStatusBubble::addSyncCompleteListener(QObject* receiver, const QString& method)
{
    // A null receiver is ignored; duplicates are kept, so one receiver can be called twice per
    // sync.
    if (receiver)
        m_listeners.append({receiver, receiver, method.toLatin1()});
}

void SyncStatusBubble::removeSyncCompleteListener(QObject* receiver, const QString& method)
{
    const QByteArray name = method.toLatin1();
    // Matches on the raw pointer, which still works once the QPointer has been cleared during the
    // receiver's destruction.
    for (qsizetype i = 0; i < m_listeners.size(); ++i) {
        if (m_listeners[i].identity == receiver && m_listeners[i].method == name) {
            m_listeners.removeAt(i);
            return;
        }
    }
}

void SyncStatusBubble::afterNextFrame(QObject* context, std::function<void()> action)
{
    QQuickWindow* window = nullptr;
    // Takes the first visible Qt Quick top-level window.
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(candidate);
        if (quick && quick->isVisible()) {
            window = quick;
            break;
        }
    }
    if (!window) {
        // Without such a window, the action runs on the next event-loop turn and is dropped if
        // context is destroyed first.
        QTimer::singleShot(0, context, std::move(action));
        return;
    }
    // The connection lives in a shared pointer so the lambda can disconnect itself on its first
    // call, which makes the action run once.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        window, &QQuickWindow::frameSwapped, context,
        [connection, action = std::move(action)] {
            QObject::disconnect(*connection);
            action();
        },
        Qt::QueuedConnection);
    window->update(); // make sure a frame comes
}

void SyncStatusBubble::registerSyncListener(QObject* screen, const QString& method)
{
    // The bubble is looked up when the action runs, so the reload goes to whichever bubble is
    // current after the first frame.
    afterNextFrame(screen, [screen, method] {
        if (SyncStatusBubble* bubble = globalKey.currentState())
            bubble->addSyncCompleteListener(screen, method);
    });
    // (No context object: this runs while the screen is being destroyed.)
    connect(screen, &QObject::destroyed, [screen, method] {
        // Looked up again at destruction time: a screen removed after its bubble was replaced is
        // removed from the new bubble, where it matches nothing unless it was added there.
        if (SyncStatusBubble* bubble = globalKey.currentState())
            bubble->removeSyncCompleteListener(screen, method);
    });
}

void SyncStatusBubble::_handleTap()
{
    // A tap during a sync does nothing.
    if (m_state == syncing)
        return;
    // The task is not awaited: it runs up to its first suspension and the rest continues when the
    // sync finishes.
    _performSync();
}

QCoro::Task<> SyncStatusBubble::_performSync()
{
    // Cancels a pending reset from the previous round so it cannot switch the state back in the
    // middle of this sync.
    m_resetTimer.stop();
    setState(syncing);

    // The bubble can be destroyed while the sync is awaited; the guard detects that afterwards.
    QPointer<SyncStatusBubble> self(this);
    const auto round = co_await attempt(SyncService::instance().sync());
    if (!self)
        co_return; // the bubble left the screen: its outcome is dropped

    if (!round.failed()) {
        setState(synced);
        _notifySyncComplete();
        // Checked again because a listener called just above may have destroyed the bubble.
        if (self)
            startResetTimer();
    } else if (round.error().contains(QLatin1String("different master password"))) {
        setState(tapToSync);
        co_await _askForChangedPassword();
    } else {
        // A cloud copy changed on the server says so; other failures show in the bubble alone.
        if (round.failedWith<VaultModified>())
            Notices::instance().showError(round.error());
        setState(failed);
        startResetTimer();
    }
}

void SyncStatusBubble::_notifySyncComplete()
{
    // A copy: a listener that registers or removes one meanwhile does not change this round.
    const QList<Listener> listeners = m_listeners;
    for (const Listener& listener : listeners) {
        // Called by name and at once; entries whose receiver is gone are skipped but stay in the
        // list.
        if (listener.receiver)
            QMetaObject::invokeMethod(listener.receiver, listener.method.constData(), Qt::DirectConnection);
    }
}

QCoro::Task<> SyncStatusBubble::_askForChangedPassword()
{
    QPointer<SyncStatusBubble> self(this);
    const ConfirmOptions question = passwordChangedDialog();
    const std::optional<QString> password = co_await Dialogs::instance().askText(question);
    if (!self)
        co_return;
    // No password given leads on to the mismatch dialog, with the state still tapToSync.
    if (!password) {
        co_await _showPasswordMismatchDialog();
        co_return;
    }
    setState(syncing);
    const auto taken = co_await attempt(SyncService::instance().syncWithNewPassword(*password));
    if (!self)
        co_return;
    // A failure of the retried sync itself shows its error and goes to failed, which the timer
    // resets.
    if (taken.failed()) {
        Notices::instance().showError(taken.error());
        setState(failed);
        startResetTimer();
    } else if (!taken.value()) {
        Notices::instance().showError(QStringLiteral("Incorrect password. Please try again."));
        setState(tapToSync);
    } else {
        Notices::instance().showSuccess(QStringLiteral("Master password updated on this device"));
        setState(synced);
        _notifySyncComplete();
        if (self)
            startResetTimer();
    }
}

QCoro::Task<> SyncStatusBubble::_showPasswordMismatchDialog()
{
    const bool deleteAndRestore = co_await Dialogs::instance().confirm(passwordMismatchDialog());
    // Keep Local changes nothing; Delete & Restore only shows a notice with the steps, nothing is
    // deleted here.
    if (deleteAndRestore)
        Notices::instance().showError(kDeleteAndRestoreNotice, Notices::defaultDurationMs);
}
