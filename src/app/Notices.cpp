/*
 * Holds the shown notices in a deque of slots, oldest first, each owning a single-shot timer that
 * dismisses its notice by id. show() appends a slot and trims the front down to maxVisible. Each
 * change to the deque emits visibleChanged, and shown also reports each new notice.
 */
#include "Notices.h"

#include "Theme.h"

#include <QQmlEngine>
#include <QTimer>

Notices& Notices::instance()
{
    static auto* notices = new Notices; // lives for the whole process
    return *notices;
}

Notices* Notices::create(QQmlEngine*, QJSEngine*)
{
    auto* notices = &instance();
    QQmlEngine::setObjectOwnership(notices, QQmlEngine::CppOwnership);
    return notices;
}

void Notices::resetForTesting()
{
    auto& notices = instance();
    notices.m_slots.clear();
    // m_nextId is kept, so ids stay unique across resets.
    notices.m_last = Notice();
    Q_EMIT notices.visibleChanged();
}

void Notices::show(const QString& text, const QColor& color, int durationMs)
{
    Slot slot;
    slot.notice = Notice{m_nextId++, text, color, durationMs};
    slot.timer = std::make_unique<QTimer>();
    slot.timer->setSingleShot(true);
    slot.timer->setInterval(durationMs);
    const quint64 id = slot.notice.id;
    // The lambda captures the id rather than the slot, since deque entries move and are erased;
    // for a notice already pushed out, dismiss() finds nothing.
    connect(slot.timer.get(), &QTimer::timeout, this, [this, id] { dismiss(id); });
    slot.timer->start();
    // m_last keeps its copy even when this notice is trimmed at once.
    m_last = slot.notice;
    m_slots.push_back(std::move(slot));
    // With 3 shown, a fourth makes 4 and the oldest is dropped, its timer destroyed with it.
    while (int(m_slots.size()) > maxVisible)
        m_slots.pop_front();
    Q_EMIT visibleChanged();
    Q_EMIT shown(text, color, durationMs);
}

void Notices::showError(const QString& text, int durationMs)
{
    show(text, Palette::red, durationMs);
}

void Notices::showSuccess(const QString& text, int durationMs)
{
    show(text, Palette::green, durationMs);
}

void Notices::dismiss(quint64 id)
{
    const auto it =
        std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.notice.id == id; });
    if (it == m_slots.end())
        return;
    // The timer may be the one calling us: let it finish before it goes.
    it->timer.release()->deleteLater();
    m_slots.erase(it);
    Q_EMIT visibleChanged();
}

QVariantList Notices::visible() const
{
    QVariantList list;
    for (const auto& slot : m_slots) {
        list << QVariantMap{{QStringLiteral("id"), slot.notice.id},
                            {QStringLiteral("text"), slot.notice.text},
                            {QStringLiteral("color"), slot.notice.color},
                            {QStringLiteral("duration"), slot.notice.durationMs}};
    }
    return list;
}

std::vector<Notices::Notice> Notices::current() const
{
    std::vector<Notice> list;
    for (const auto& slot : m_slots)
        list.push_back(slot.notice);
    return list;
}
