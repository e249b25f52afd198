/*
 * Puts a command on the clipboard and marks it for two seconds. Each copy owns a separate
 * single-shot timer, kept in m_timers so reset can stop them all, and the first timer to fire
 * clears whatever is marked.
 */
#include "CopiedMark.h"

#include <QClipboard>
#include <QGuiApplication>

void CopiedMark::copy(const QString& command)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(command);
    // Copying the already marked command again emits no change, but it still starts a new timer.
    const bool changed = !m_marked || m_command != command;
    m_command = command;
    m_marked = true;
    if (changed)
        Q_EMIT commandChanged();

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(durationMs);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        m_timers.removeOne(timer);
        timer->deleteLater();
        clearMark();
    });
    m_timers << timer;
    timer->start();
}

void CopiedMark::reset()
{
    for (QTimer* timer : std::as_const(m_timers)) {
        timer->stop();
        timer->deleteLater();
    }
    m_timers.clear();
    clearMark();
}

void CopiedMark::clearMark()
{
    if (!m_marked)
        return;
    m_marked = false;
    m_command.clear();
    Q_EMIT commandChanged();
}
