#include "OutputPacer.h"

#include <QTimer>
#include <algorithm>

namespace {

// Small enough that the budget is kept to within a fraction of a millisecond.
constexpr qsizetype kPiece = 8 * 1024;

} // namespace

OutputPacer::OutputPacer(Feed feed, Consumed consumed, std::chrono::milliseconds budget, QObject* parent)
    : QObject(parent), m_feed(std::move(feed)), m_consumed(std::move(consumed)), m_budget(budget)
{
}

void OutputPacer::append(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    m_pending.append(chunk);
    if (!m_yielding)
        feedSome();
}

void OutputPacer::flush()
{
    feed(pending());
}

void OutputPacer::clear()
{
    const qsizetype dropped = pending();
    m_pending.clear();
    m_offset = 0;
    if (dropped > 0)
        m_consumed(dropped);
}

void OutputPacer::feedSome()
{
    // A stretch of feeding ends when the consumer has been idle for a budget's length, or at a yield.
    if (!m_busy.isValid() || !m_sinceFed.isValid() || m_sinceFed.elapsed() >= m_budget.count())
        m_busy.start();
    while (pending() > 0 && m_busy.elapsed() < m_budget.count())
        feed(std::min(pending(), kPiece));
    m_sinceFed.start();
    if (pending() == 0 || m_yielding)
        return;
    m_yielding = true;
    QTimer::singleShot(0, this, [this] {
        m_yielding = false;
        m_busy.start();
        feedSome();
    });
}

void OutputPacer::feed(qsizetype bytes)
{
    if (bytes <= 0)
        return;
    m_feed(std::string_view(m_pending.constData() + m_offset, size_t(bytes)));
    m_offset += bytes;
    if (m_offset == m_pending.size()) {
        m_pending.clear();
        m_offset = 0;
    } else if (m_offset >= 1024 * 1024 && m_offset * 2 >= m_pending.size()) {
        m_pending.remove(0, m_offset); // keeps the queue from growing with what was fed
        m_offset = 0;
    }
    m_consumed(bytes);
}
