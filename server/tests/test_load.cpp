// The service under load: a flood of password hashing, more connections than allowed, idle keep-alive
// connections.
#define BOOST_TEST_MODULE server_load
#include "support/Fixtures.h"
#include "support/Flows.h"
#include "support/InProcessServer.h"

#include <arpa/inet.h>
#include <boost/test/unit_test.hpp>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvelle::test;

namespace {

// A plain TCP connection to the server, for what an HTTP client library hides: holding a connection open
// without a request, and seeing the server close it.
struct RawConnection
{
    int fd = -1;
    explicit RawConnection(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void send(const std::string& text)
    {
        BOOST_TEST_REQUIRE(::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()));
    }
    // Reads until `enough` holds for what arrived, the server closes the connection (`closed`), or `seconds`
    // pass.
    std::string read(
        double seconds, bool& closed,
        const std::function<bool(const std::string&)>& enough = [](auto&) { return false; })
    {
        std::string got;
        closed = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!enough(got) && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, n);
        }
        return got;
    }
};

bool hasHealthReply(const std::string& text)
{
    return text.find(R"({"status":"ok"})") != std::string::npos;
}

uint16_t portOf(const std::string& base)
{
    return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

} // namespace

BOOST_AUTO_TEST_CASE(hashing_flood_answers_busy_while_sync_and_health_answer)
{
    ServerProcess s({.args = kHashingFloodArgs});
    hashingFloodFlow(s, "flood@example.com");
    BOOST_TEST(metricValue(request("GET", s.url("/metrics")).body, "orvelle_hashing_busy_total") > 0);
}

BOOST_AUTO_TEST_CASE(connections_beyond_the_limit_are_closed_at_once)
{
    ServerProcess s({.args = {"--max-connections", "3"}});
    uint16_t port = portOf(s.base());
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<RawConnection>(port));
    // The held ones are served: a request on one of them is answered and the connection stays open.
    held[0]->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    bool closed = false;
    BOOST_TEST(hasHealthReply(held[0]->read(30, closed, hasHealthReply)));
    BOOST_TEST(!closed);

    // A fourth is closed before it can send anything.
    RawConnection extra(port);
    extra.read(30, closed);
    BOOST_TEST(closed, "the connection over the limit stayed open");
    BOOST_CHECK_THROW(request("GET", s.url("/healthz")), std::runtime_error);

    // Once one closes, there is room again; the refused ones were counted.
    held.pop_back();
    std::string metrics;
    BOOST_TEST(waitFor([&] {
        try {
            metrics = request("GET", s.url("/metrics")).body;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    BOOST_TEST(metricValue(metrics, "orvelle_refused_connections_total") >= 2);
    BOOST_TEST(metricValue(metrics, "orvelle_open_connections") == 3);
}

BOOST_AUTO_TEST_CASE(idle_keep_alive_connections_are_closed)
{
    BOOST_TEST(orvelle::server::Config{}.idleTimeout == std::chrono::seconds(30));

    InProcessServer s({.idleTimeout = std::chrono::milliseconds(300)});
    RawConnection served(s.port()), silent(s.port());
    served.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    bool closed = false;
    BOOST_TEST(hasHealthReply(served.read(30, closed)));
    BOOST_TEST(closed, "a keep-alive connection stayed open after its idle time");
    silent.read(30, closed);
    BOOST_TEST(closed, "a connection that never sent a request stayed open");
}
