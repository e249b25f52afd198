#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <chrono>
#include <functional>
#include <string_view>

// Hands arriving output to a consumer (the terminal model) without letting a flood hold the thread past a
// frame: after `budget` of back-to-back feeding it yields to the event loop for one turn and goes on from
// there. The pacers of a thread share that budget (several sessions flooding at once get it between
// them), and the ones behind the first (the tabs behind the shown one) are fed for at most an eighth of
// the thread's time. Output that arrives while the consumers are idle is fed at once. Each byte is reported
// to `consumed` once it has been fed, so the sender's flow control counts what was processed, not what was
// queued here.
class OutputPacer : public QObject
{
public:
    using Feed = std::function<void(std::string_view)>;
    using Consumed = std::function<void(qint64)>;

    OutputPacer(Feed feed, Consumed consumed, std::chrono::milliseconds budget, QObject* parent = nullptr);

    void append(const QByteArray& chunk);
    // Feeds everything still queued, now.
    void flush();
    // Drops everything still queued; it counts as consumed.
    void clear();

    qsizetype pending() const { return m_pending.size() - m_offset; }
    // A first pacer (the shown tab's) is fed before the others in each turn, and without their limit.
    void setFirst(bool first);

private:
    struct Turns;

    void feedSome();
    // Feeds at least one piece, then more until the stretch has lasted `untilNs`.
    void feedFor(qint64 untilNs);
    void feed(qsizetype bytes);

    Feed m_feed;
    Consumed m_consumed;
    std::chrono::milliseconds m_budget;
    QByteArray m_pending;
    qsizetype m_offset = 0;
    bool m_waiting = false; // for the next turn
    bool m_first = false;
};
