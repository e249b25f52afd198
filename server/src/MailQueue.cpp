#include "MailQueue.h"

#include <algorithm>

namespace orvelle::server {

bool MailQueue::push(Mail mail, Time now)
{
    if (entries_.size() >= capacity_)
        return false;
    Entry e;
    e.mail = std::move(mail);
    e.seq = nextSeq_++;
    e.queuedAt = now;
    e.due = now;
    entries_.push_back(std::move(e));
    return true;
}

std::optional<MailQueue::Entry> MailQueue::takeDue(Time now)
{
    if (now < holdUntil_)
        return std::nullopt;
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.due <= now; });
    if (it == entries_.end())
        return std::nullopt;
    Entry e = std::move(*it);
    entries_.erase(it);
    return e;
}

std::optional<MailQueue::Time> MailQueue::nextDue() const
{
    if (entries_.empty())
        return std::nullopt;
    auto earliest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
    return std::max(earliest->due, holdUntil_);
}

std::optional<std::chrono::milliseconds> MailQueue::failed(Entry e, Time now)
{
    holdUntil_ = now + retry_.firstDelay;
    ++e.attempts;
    Time deadline = e.queuedAt + retry_.giveUpAfter;
    if (now >= deadline)
        return std::nullopt;
    auto delay = e.lastDelay.count() == 0 ? retry_.firstDelay : std::min(e.lastDelay * 2, retry_.maxDelay);
    e.lastDelay = delay;
    // The last try falls on the deadline itself rather than past it.
    e.due = std::min(now + delay, deadline);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(e.due - now);
    auto pos = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.seq > e.seq; });
    entries_.insert(pos, std::move(e));
    return wait;
}

std::vector<MailQueue::Entry> MailQueue::drain()
{
    std::vector<Entry> out(std::make_move_iterator(entries_.begin()),
                           std::make_move_iterator(entries_.end()));
    entries_.clear();
    return out;
}

} // namespace orvelle::server
