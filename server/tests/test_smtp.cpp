// Mail through SMTP: codes reach Debian's aiosmtpd sink on a loopback port.
#define BOOST_TEST_MODULE server_smtp
#include <boost/test/included/unit_test.hpp>

#include "support/Fixtures.h"

#include <regex>

using namespace orvelle::test;

BOOST_AUTO_TEST_CASE(verification_code_arrives_by_smtp)
{
    SmtpSink sink;
    ServerProcess s({.args = {"--mail", "smtp://127.0.0.1:" + std::to_string(sink.port()), "--mail-from",
                              "Orvelle Test <robot@example.org>"}});
    const std::string email = "mailme@example.com";
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, "Correct-Horse1!")).status == 200);
    std::smatch m;
    static const std::regex code("Your Orvelle verification code is ([0-9]{6})");
    std::string text;
    BOOST_TEST_REQUIRE(waitFor([&] {
        text = sink.received();
        return std::regex_search(text, m, code);
    }), "no mail arrived; sink log:\n" << text << "\nserver log:\n" << s.log());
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
