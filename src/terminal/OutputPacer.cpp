#include "OutputPacer.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace {

// Small enough that the budget is kept to within a fraction of a millisecond.
constexpr qsizetype kPiece = 8 * 1024;
constexpr qint64 kNsPerMs = 1'000'000;

// The share of the thread's time the pacers behind the first ones (the tabs behind the shown one) are fed
// for, at most (an eighth): a flood behind the shown tab leaves the shown tab, its frames and the rest of
// the machine (the key presses' way to the socket) their time, and its own sender waits on its flow
// control. That is still some ten megabytes a second of text for the tabs behind.
constexpr qint64 kBehindShareDivisor = 8;

} // namespace

// The time the pacers behind the first ones may still be fed. It grows with a share of the time that
// passes, up to that share of one budget, and shrinks with the time they are fed; it may run below zero
// by the last piece's overshoot, which the time after pays back.
class BehindAllowance
{
public:
    explicit BehindAllowance(qint64 capNs) : m_capNs(capNs), m_ns(capNs) { m_clock.start(); }

    qint64 leftNs()
    {
        m_ns = std::min(m_capNs, m_ns + m_clock.nsecsElapsed() / kBehindShareDivisor);
        m_clock.start();
        return m_ns;
    }
    void spend(qint64 ns) { m_ns -= ns; }
    // How long until a piece's worth of time has been earned back.
    int msUntilUsable()
    {
        const qint64 missingNs = m_capNs / 4 - leftNs();
        return missingNs <= 0 ? 0 : int((missingNs * kBehindShareDivisor + kNsPerMs - 1) / kNsPerMs);
    }

private:
    QElapsedTimer m_clock;
    qint64 m_capNs;
    qint64 m_ns;
};

// The pacers of one thread share its time: a stretch of feeding lasts at most a budget, whichever pacers
// it feeds, so several sessions flooding at once hold the thread no longer than one does. Pacers with output
// left wait for the next turn of the event loop; a turn shares its budget out among them, the first ones
// (the shown tab's) before the others, which get no more than their allowance.
struct OutputPacer::Turns
{
    QElapsedTimer busy;     // since the start of the current stretch
    QElapsedTimer sinceFed; // since any pacer last fed
    std::deque<QPointer<OutputPacer>> waiting;
    std::optional<BehindAllowance> behind;
    // The turn asked for, if any: when it is due, and which request it was (a later, sooner one
    // supersedes it).
    QDeadlineTimer due = QDeadlineTimer(QDeadlineTimer::Forever);
    quint64 request = 0;
    bool scheduled = false;

    static Turns& ofThisThread()
    {
        static thread_local Turns turns;
        return turns;
    }

    BehindAllowance& behindAllowance(std::chrono::milliseconds budget)
    {
        if (!behind)
            behind.emplace(budget.count() * kNsPerMs / kBehindShareDivisor);
        return *behind;
    }

    // The pacer has output left: it waits for the next turn, at once when a first pacer waits, else as
    // soon as the allowance of the others has grown back.
    void wait(OutputPacer* pacer)
    {
        pacer->m_waiting = true;
        if (pacer->m_first)
            waiting.emplace_front(pacer);
        else
            waiting.emplace_back(pacer);
        const bool firstWaits = std::any_of(waiting.begin(), waiting.end(),
                                            [](const QPointer<OutputPacer>& p) { return p && p->m_first; });
        schedule(firstWaits ? 0 : behindAllowance(pacer->m_budget).msUntilUsable());
    }

    void schedule(int inMs)
    {
        if (scheduled && due.remainingTime() <= inMs)
            return;
        scheduled = true;
        due = QDeadlineTimer(inMs);
        const quint64 id = ++request;
        QTimer::singleShot(inMs, Qt::PreciseTimer, [this, id] {
            if (id == request)
                nextTurn();
        });
    }

    void nextTurn()
    {
        scheduled = false;
        busy.start();
        std::deque<QPointer<OutputPacer>> turn = std::exchange(waiting, {});
        std::erase_if(turn, [](const QPointer<OutputPacer>& pacer) { return !pacer; });
        for (auto& pacer : turn)
            pacer->m_waiting = false;
        // The first ones share the budget, less what the ones behind them may still have, and while any
        // wait behind them at most half of it, so that the turn ends (and a frame comes) sooner; the ones
        // behind share their allowance. Each gets at least one piece (the ones behind, as long as their
        // allowance lasts).
        qint64 firstsLeft =
            std::count_if(turn.begin(), turn.end(), [](const auto& pacer) { return pacer->m_first; });
        qint64 behindLeft = qint64(turn.size()) - firstsLeft;
        std::vector<QPointer<OutputPacer>> skipped; // out of allowance: first in line next turn
        for (const QPointer<OutputPacer>& pacer : turn) {
            if (!pacer)
                continue;
            BehindAllowance& allowance = behindAllowance(pacer->m_budget);
            const qint64 budgetLeftNs = pacer->m_budget.count() * kNsPerMs - busy.nsecsElapsed();
            qint64 shareNs = 0;
            if (pacer->m_first) {
                const qint64 reserveNs = behindLeft > 0 ? std::max<qint64>(0, allowance.leftNs()) : 0;
                shareNs = (budgetLeftNs - reserveNs) / firstsLeft--;
                if (behindLeft > 0)
                    shareNs = std::min(shareNs, pacer->m_budget.count() * kNsPerMs / 2);
            } else {
                const qint64 allowanceNs = allowance.leftNs();
                if (allowanceNs <= 0) {
                    skipped.push_back(pacer);
                    --behindLeft;
                    continue;
                }
                shareNs = std::min(budgetLeftNs, allowanceNs) / behindLeft--;
            }
            pacer->feedFor(busy.nsecsElapsed() + std::max<qint64>(0, shareNs));
        }
        for (const QPointer<OutputPacer>& pacer : skipped) {
            if (pacer)
                wait(pacer);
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
    qint64 untilNs = m_budget.count() * kNsPerMs;
    if (!m_first)
        untilNs = std::min(untilNs, turns.busy.nsecsElapsed() + turns.behindAllowance(m_budget).leftNs());
    if (turns.busy.nsecsElapsed() < untilNs)
        feedFor(untilNs);
    if (pending() > 0)
        turns.wait(this);
}

void OutputPacer::feedFor(qint64 untilNs)
{
    Turns& turns = Turns::ofThisThread();
    const qint64 startNs = turns.busy.nsecsElapsed();
    // At least one piece: every pacer in a turn gets somewhere.
    do
        feed(std::min(pending(), kPiece));
    while (pending() > 0 && turns.busy.nsecsElapsed() < untilNs);
    if (!m_first)
        turns.behindAllowance(m_budget).spend(turns.busy.nsecsElapsed() - startNs);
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
