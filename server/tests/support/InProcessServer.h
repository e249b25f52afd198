#pragma once
// orvelle-server's parts wired as its main() wires them, but inside the test process, for settings that have
// no flag: the idle time of keep-alive connections and the mail retry schedule.
#include "Config.h"
#include "Fixtures.h"
#include "MailQueue.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace orvelle::server {
class Metrics;
}

namespace orvelle::test {

class InProcessServer
{
public:
    struct Options
    {
        std::string mail = "log";
        srv::MailRetry mailRetry{};
        std::chrono::milliseconds idleTimeout{30'000};
    };
    explicit InProcessServer(Options opts);
    ~InProcessServer();

    std::string url(const std::string& path) const { return base_ + path; }
    uint16_t port() const { return port_; }
    const std::string& dataDir() const { return tmp_.path; }
    // Moves the clock of this process (and so of the server in it) by `ms`, cumulatively.
    void advanceClock(int64_t ms);

private:
    struct Parts;
    TempDir tmp_;
    srv::Config cfg_;
    std::unique_ptr<Parts> parts_;
    std::string base_;
    uint16_t port_ = 0;
    int64_t offset_ = 0;
    std::thread thread_;
};

} // namespace orvelle::test
