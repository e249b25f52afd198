// The mail queue's bookkeeping, on a clock of the test's own: the bound, the order, the back-off and the hour
// after which a mail is given up.
#define BOOST_TEST_MODULE server_mail_queue
#include "MailQueue.h"

#include <boost/test/unit_test.hpp>

using namespace orvelle::server;
using namespace std::chrono_literals;
using Time = MailQueue::Time;

namespace {

Mail mail(const std::string& to)
{
    return Mail{to, "subject", "text"};
}

} // namespace

BOOST_AUTO_TEST_CASE(bounded_and_oldest_first)
{
    Time t0{};
    MailQueue q(3, MailRetry{});
    BOOST_TEST(q.push(mail("a"), t0));
    BOOST_TEST(q.push(mail("b"), t0));
    BOOST_TEST(q.push(mail("c"), t0));
    BOOST_TEST(!q.push(mail("d"), t0), "a full queue took another mail");
    BOOST_TEST(q.size() == 3u);

    auto a = q.takeDue(t0);
    BOOST_TEST_REQUIRE(a.has_value());
    BOOST_TEST(a->mail.to == "a");
    BOOST_TEST(q.push(mail("d"), t0)); // the place a took is free again
    q.delivered();
    for (const char* to : {"b", "c", "d"}) {
        auto e = q.takeDue(t0);
        BOOST_TEST_REQUIRE(e.has_value());
        BOOST_TEST(e->mail.to == to);
    }
    BOOST_TEST(!q.takeDue(t0).has_value());
    BOOST_TEST(!q.nextDue().has_value());
}

BOOST_AUTO_TEST_CASE(back_off_doubles_to_its_cap_and_gives_up_at_the_deadline)
{
    MailQueue q(10, MailRetry{.firstDelay = 1s, .maxDelay = 8s, .giveUpAfter = 30s});
    Time t0{};
    q.push(mail("a"), t0);
    // Each failure happens as soon as the mail is due: waits 1, 2, 4, 8, 8, then 7 to land on the 30 s
    // deadline.
    const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 8s, 7s};
    Time now = t0;
    for (auto wait : expected) {
        BOOST_TEST_REQUIRE(q.nextDue().has_value());
        now = *q.nextDue();
        auto e = q.takeDue(now);
        BOOST_TEST_REQUIRE(e.has_value());
        BOOST_TEST(!q.takeDue(now).has_value());
        auto got = q.failed(std::move(*e), now);
        BOOST_TEST_REQUIRE(got.has_value());
        BOOST_TEST(got->count() == wait.count());
        BOOST_TEST(!q.takeDue(now + wait - 1ms).has_value(), "the mail came back before its wait was over");
    }
    now = *q.nextDue();
    BOOST_TEST((now - t0 == 30s));
    auto last = q.takeDue(now);
    BOOST_TEST_REQUIRE(last.has_value());
    BOOST_TEST(last->attempts == 6);
    BOOST_TEST(!q.failed(std::move(*last), now).has_value(), "a mail was retried past its hour");
    BOOST_TEST(q.size() == 0u);
}

BOOST_AUTO_TEST_CASE(a_failure_holds_the_queue_back_until_a_success)
{
    MailQueue q(10, MailRetry{.firstDelay = 10s, .maxDelay = 60s, .giveUpAfter = 3600s});
    Time t0{};
    q.push(mail("a"), t0);
    q.push(mail("b"), t0);
    q.failed(*q.takeDue(t0), t0);
    // b is due, but the server just failed: nothing is tried again before the first back-off step.
    BOOST_TEST(!q.takeDue(t0 + 9s).has_value());
    BOOST_TEST((*q.nextDue() == t0 + 10s));
    // After the hold the oldest due mail goes first: a (due again at 10 s) before b.
    auto a = q.takeDue(t0 + 10s);
    BOOST_TEST_REQUIRE(a.has_value());
    BOOST_TEST(a->mail.to == "a");
    q.delivered();
    auto b = q.takeDue(t0 + 10s);
    BOOST_TEST_REQUIRE(b.has_value());
    BOOST_TEST(b->mail.to == "b");
    // A mail waiting for its retry does not hold up one that arrives later.
    q.push(mail("c"), t0 + 10s);
    q.failed(std::move(*b), t0 + 10s);
    q.delivered();
    auto c = q.takeDue(t0 + 11s);
    BOOST_TEST_REQUIRE(c.has_value());
    BOOST_TEST(c->mail.to == "c");
}
