#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::server {

struct Mail
{
    std::string to, subject, text;
};

// How long failed mail is retried: the wait doubles from firstDelay up to maxDelay, and a mail still failing
// giveUpAfter its arrival is dropped.
struct MailRetry
{
    std::chrono::milliseconds firstDelay{15'000};
    std::chrono::milliseconds maxDelay{10 * 60'000};
    std::chrono::milliseconds giveUpAfter{60 * 60'000};
};

// Mail waiting to go out: bounded, oldest first, each mail with its own retry time. After a failed attempt
// the whole queue holds back for firstDelay, so an unreachable mail server is tried a few times a minute, not
// once per waiting mail; the first success lifts the hold. Not thread-safe; the Mailer locks around it.
class MailQueue
{
public:
    using Time = std::chrono::steady_clock::time_point;
    struct Entry
    {
        Mail mail;
        uint64_t seq = 0;
        Time queuedAt{}, due{};
        std::chrono::milliseconds lastDelay{0};
        int attempts = 0;
    };

    MailQueue(std::size_t capacity, MailRetry retry) : capacity_(capacity), retry_(retry) {}

    // False when the queue is full (the mail is not taken).
    bool push(Mail mail, Time now);
    // Takes out the oldest mail that is due, unless a recent failure holds the queue back.
    std::optional<Entry> takeDue(Time now);
    // When takeDue can next return a mail; nothing while the queue is empty.
    std::optional<Time> nextDue() const;
    void delivered() { holdUntil_ = {}; }
    // Puts back a mail whose attempt failed and returns the wait before its next try; nothing when the mail
    // has been tried for giveUpAfter (it is then dropped).
    std::optional<std::chrono::milliseconds> failed(Entry entry, Time now);
    // Everything still waiting, oldest first; the queue is left empty.
    std::vector<Entry> drain();
    std::size_t size() const { return entries_.size(); }

private:
    std::size_t capacity_;
    MailRetry retry_;
    std::deque<Entry> entries_; // by seq
    uint64_t nextSeq_ = 0;
    Time holdUntil_{};
};

} // namespace orvelle::server
