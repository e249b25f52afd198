#include "OutputPacer.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>

namespace {

// Small enough that the budget is kept to within a fraction of a millisecond.
constexpr qsizetype kPiece = 8 * 1024;

} // namespace

// The pacers of one thread share its time: a stretch of feeding lasts at most a budget, whichever pacers
// it feeds, so several sessions flooding at once hold the thread no longer than one does. Pacers with output
// left wait for the next turn of the event loop; a turn shares its budget out among them, the first ones
// (the shown tab's) before the others.
struct OutputPacer::Turns
{
    QElapsedTimer busy;     // since the start of the current stretch
    QElapsedTimer sinceFed; // since any pacer last fed
    std::deque<QPointer<OutputPacer>> waiting;
    bool scheduled = false;

    static Turns& ofThisThread()
    {
        static thread_local Turns turns;
        return turns;
    }

    // The pacer has output left: it waits for the next turn.
    void wait(OutputPacer* pacer)
    {
        pacer->m_waiting = true;
        if (pacer->m_first)
            waiting.emplace_front(pacer);
        else
            waiting.emplace_back(pacer);
        if (!scheduled) {
            scheduled = true;
            QTimer::singleShot(0, [this] { nextTurn(); });
        }
    }

    void nextTurn()
    {
        scheduled = false;
        busy.start();
        std::deque<QPointer<OutputPacer>> turn = std::exchange(waiting, {});
        std::erase_if(turn, [](const QPointer<OutputPacer>& pacer) { return !pacer; });
        for (auto& pacer : turn)
            pacer->m_waiting = false;
        for (size_t i = 0; i < turn.size(); ++i) {
            OutputPacer* pacer = turn[i];
            if (!pacer)
                continue;
            // An equal share of what is left of the budget, and at least one piece each.
            const qint64 left = pacer->m_budget.count() - busy.elapsed();
            pacer->feedFor(busy.elapsed() + std::max<qint64>(0, left / qint64(turn.size() - i)));
        }
        for (auto& pacer : turn) {
            if (pacer && pacer->pending() > 0 && !pacer->m_waiting)
                wait(pacer);
        }
    }
};

OutputPacer::OutputPacer(Feed feed, Consumed consumed, std::chrono::milliseconds budget, QObject* parent)
    : QObject(parent), m_feed(std::move(feed)), m_consumed(std::move(consumed)), m_budget(budget)
{
}

void OutputPacer::append(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    m_pending.append(chunk);
    if (!m_waiting)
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

void OutputPacer::setFirst(bool first)
{
    m_first = first;
}

void OutputPacer::feedSome()
{
    Turns& turns = Turns::ofThisThread();
    // A stretch of feeding ends when every pacer has been idle for a budget's length, or at a turn.
    if (!turns.busy.isValid() || !turns.sinceFed.isValid() || turns.sinceFed.elapsed() >= m_budget.count())
        turns.busy.start();
    if (turns.busy.elapsed() < m_budget.count())
        feedFor(m_budget.count());
    if (pending() > 0)
        turns.wait(this);
}

void OutputPacer::feedFor(qint64 until)
{
    Turns& turns = Turns::ofThisThread();
    // At least one piece: every pacer in a turn gets somewhere.
    do
        feed(std::min(pending(), kPiece));
    while (pending() > 0 && turns.busy.elapsed() < until);
    turns.sinceFed.start();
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
