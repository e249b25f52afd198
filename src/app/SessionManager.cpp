/*
 * Runs the inactivity lock. An event filter on the watched object restarts a single-shot timer on
 * pointer or key activity, and the vault's lock state starts or cancels it. When the timer fires
 * while the vault is still unlocked, the action given at construction runs. Each restart makes a
 * new QTimer and deletes the old one later, since its own signal may be running.
 */
#include "SessionManager.h"

#include "services/VaultService.h"

#include <QEvent>
#include <QTimer>

SessionManager::SessionManager(TimeoutAction action, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_action(std::move(action)), m_timeout(timeout)
{
    auto& vault = VaultService::instance();
    m_lockConnection =
        connect(&vault, &VaultService::lockStateChanged, this, &SessionManager::_onLockStateChanged);
    // Counting starts at once if the vault is already unlocked; otherwise it waits for
    // lockStateChanged.
    if (vault.isUnlocked())
        _startTimer();
}

SessionManager::~SessionManager()
{
    disconnect(m_lockConnection);
    if (m_watched)
        m_watched->removeEventFilter(this);
    _cancelTimer();
}

void SessionManager::watch(QObject* target)
{
    // Only one object is watched at a time; the previous one loses the filter.
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = target;
    if (target)
        target->installEventFilter(this);
}

bool SessionManager::isCounting() const
{
    return m_timer && m_timer->isActive();
}

bool SessionManager::isPointerActivity(int eventType)
{
    switch (eventType) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

bool SessionManager::isKeyActivity(int eventType)
{
    if (!keysAreActivity)
        return false;
    // Text committed through an input method is what a key press becomes there.
    return eventType == QEvent::KeyPress || eventType == QEvent::InputMethod;
}

bool SessionManager::eventFilter(QObject* watched, QEvent* event)
{
    if (isActivity(event->type()))
        _onActivity();
    // Activity only restarts the timer; the event still goes on to its receiver.
    return QObject::eventFilter(watched, event); // never consumes
}

void SessionManager::_onActivity()
{
    // Activity while the vault is locked is ignored, so no countdown runs behind the unlock
    // screen.
    if (VaultService::instance().isUnlocked())
        _startTimer();
}

void SessionManager::_startTimer()
{
    _cancelTimer();
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->setInterval(m_timeout);
    connect(m_timer.get(), &QTimer::timeout, this, &SessionManager::_onTimeout);
    m_timer->start();
    ++m_starts;
}

void SessionManager::_cancelTimer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // The timer may be the one whose signal is running now.
    m_timer.release()->deleteLater();
}

void SessionManager::_onLockStateChanged(bool unlocked)
{
    if (unlocked)
        _startTimer();
    else
        _cancelTimer();
}

void SessionManager::_onTimeout()
{
    // A timer that fires after the vault locked does nothing.
    if (!VaultService::instance().isUnlocked())
        return;
    if (m_action)
        m_action();
}
