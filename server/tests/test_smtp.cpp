// Mail through SMTP: codes reach Debian's aiosmtpd sink on a loopback port, also when the sink comes up only
// after the mail was first tried.
#define BOOST_TEST_MODULE server_smtp
#include "support/Fixtures.h"
#include "support/InProcessServer.h"

#include <boost/test/unit_test.hpp>
#include <regex>

using namespace orvelle::test;

BOOST_AUTO_TEST_CASE(verification_code_arrives_by_smtp)
{
    SmtpSink sink;
    ServerProcess s({.args = {"--mail", "smtp://127.0.0.1:" + std::to_string(sink.port()), "--mail-from",
                              "Orvelle Test <robot@example.org>"}});
    const std::string email = "mailme@example.com";
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, "Correct-Horse1!")).status ==
                       200);
    std::smatch m;
    static const std::regex code("Your Orvelle verification code is ([0-9]{6})");
    std::string text;
    // waitFor polls the lambda, and each poll re-reads everything the sink has received so far.
    // The submatches in m point into text, so text must stay unchanged after the last successful
    // search until m[1] is used.
    BOOST_TEST_REQUIRE(waitFor([&] {
                           text = sink.received();
                           return std::regex_search(text, m, code);
                       }),
                       "no mail arrived; sink log:\n"
                           << text << "\nserver log:\n"
                           << s.log());
    // The recipient, the --mail-from address and the subject header must all appear in the raw
    // message the sink logged.
    BOOST_TEST(text.find("mailme@example.com") != std::string::npos);
    BOOST_TEST(text.find("robot@example.org") != std::string::npos);
    BOOST_TEST(text.find("Subject: Your Orvelle verification code") != std::string::npos);
    auto v = request("POST", s.url("/auth/verify"),
                     Json{{"email", email}, {"code", m[1].str()}, {"device_info", deviceInfo("d")}}.dump());
    BOOST_TEST(v.status == 200);
    // In SMTP mode the code is neither printed nor written to a local mail log.
    BOOST_TEST(s.log().find(m[1].str()) == std::string::npos);
    BOOST_TEST(s.mailLog().empty());
}

namespace {

// Shared by the two retry tests; the capture group is the six-digit code.
const std::regex kVerifyCode("Your Orvelle verification code is ([0-9]{6})");

// Fetches /metrics anew on each call, so polling loops see the current counter values.
long metric(InProcessServer& s, const std::string& name)
{
    return metricValue(request("GET", s.url("/metrics")).body, name);
}

} // namespace

BOOST_AUTO_TEST_CASE(mail_sent_while_the_mail_server_is_down_arrives_after_a_retry)
{
    using namespace std::chrono_literals;
    // With no listener on this port, the first send fails. The same port is later given to the
    // sink, so a queued retry can reach it.
    uint16_t port = freePort(); // nothing listens there yet
    // Delays start at 200 ms and grow to at most 1 s against a ten-minute give-up. Retries
    // therefore keep coming for the whole test, and the mail is not abandoned before the sink
    // starts.
    InProcessServer s({.mail = "smtp://127.0.0.1:" + std::to_string(port),
                       .mailRetry = {.firstDelay = 200ms, .maxDelay = 1s, .giveUpAfter = 10min}});
    const std::string email = "outage@example.com";
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, "Correct-Horse1!")).status ==
                       200);
    // At least one retry counted, with a queue length of 1, shows the mail is held for another try
    // rather than dropped.
    BOOST_TEST_REQUIRE(waitFor([&] { return metric(s, "orvelle_mail_retries_total") >= 1; }),
                       "the first attempt was not counted as a failure");
    BOOST_TEST(metric(s, "orvelle_mail_queue") == 1);

    // The sink starts on the reserved port; the next retry, at most 1 s away, delivers the queued
    // message.
    SmtpSink sink(port);
    std::smatch m;
    std::string text;
    BOOST_TEST_REQUIRE(waitFor([&] {
                           text = sink.received();
                           return std::regex_search(text, m, kVerifyCode);
                       }),
                       "the mail never arrived after the mail server came back");
    // The code that went out late is still the live one.
    auto v = request("POST", s.url("/auth/verify"),
                     Json{{"email", email}, {"code", m[1].str()}, {"device_info", deviceInfo("d")}}.dump());
    BOOST_TEST(v.status == 200, v.body);
    // Exactly one sent and none failed: the single message went out once, through a retry.
    BOOST_TEST(metric(s, "orvelle_mail_sent_total") == 1);
    BOOST_TEST(metric(s, "orvelle_mail_failed_total") == 0);
    BOOST_TEST(metric(s, "orvelle_mail_queue") == 0);
}

BOOST_AUTO_TEST_CASE(mail_given_up_is_counted_and_a_resend_works)
{
    using namespace std::chrono_literals;
    uint16_t port = freePort();
    // Delays of 100 ms capped at 200 ms against a 1 s give-up allow several attempts before the
    // mail is abandoned. Hence the later checks for retries >= 2 and failed == 1.
    InProcessServer s({.mail = "smtp://127.0.0.1:" + std::to_string(port),
                       .mailRetry = {.firstDelay = 100ms, .maxDelay = 200ms, .giveUpAfter = 1s}});
    const std::string email = "given-up@example.com";
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, "Correct-Horse1!")).status ==
                       200);
    // Once given up, the mail is counted once as failed and leaves the queue.
    BOOST_TEST_REQUIRE(waitFor([&] { return metric(s, "orvelle_mail_failed_total") == 1; }));
    BOOST_TEST(metric(s, "orvelle_mail_retries_total") >= 2);
    BOOST_TEST(metric(s, "orvelle_mail_queue") == 0);

    // The user asks again after the resend minute, with the mail server back: a new code arrives and works.
    SmtpSink sink(port);
    // 61,000 ms is one second past the minute, so the second signup for the same email sends a
    // fresh code.
    s.advanceClock(61'000);
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, "Correct-Horse1!")).status ==
                       200);
    std::smatch m;
    std::string text;
    BOOST_TEST_REQUIRE(waitFor([&] {
        text = sink.received();
        return std::regex_search(text, m, kVerifyCode);
    }));
    auto v = request("POST", s.url("/auth/verify"),
                     Json{{"email", email}, {"code", m[1].str()}, {"device_info", deviceInfo("d")}}.dump());
    BOOST_TEST(v.status == 200, v.body);
}
