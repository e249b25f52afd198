#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace orvelle::server {

// Request counters and a latency histogram, written out in the Prometheus text format. Every label takes its
// value from a fixed set, so no request can add series.
class Metrics
{
public:
    void record(const std::string& route, const std::string& method, int status, double seconds);
    std::string render(int64_t accounts, int64_t vaultBytes) const;

    // The method as a label: one of the standard methods, or "other".
    static const char* methodLabel(const std::string& method);

    void connectionOpened() { ++openConnections_; }
    void connectionClosed() { --openConnections_; }
    void connectionRefused() { ++refusedConnections_; }
    void hashingBusy() { ++hashingBusy_; }

    void mailSent() { ++mailSent_; }
    void mailRetried() { ++mailRetried_; }
    void mailFailed() { ++mailFailed_; }
    void mailQueued(int64_t n) { mailQueue_ = n; }

private:
    static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                        0.1,   0.25,   0.5,   1.0,  2.5,   10.0};
    mutable std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, int>, uint64_t> requests_;
    std::array<uint64_t, kBuckets.size()> bucketCounts_{};
    uint64_t count_ = 0;
    double sum_ = 0;

    std::atomic<int64_t> openConnections_{0};
    std::atomic<uint64_t> refusedConnections_{0};
    std::atomic<uint64_t> hashingBusy_{0};
    std::atomic<uint64_t> mailSent_{0}, mailRetried_{0}, mailFailed_{0};
    std::atomic<int64_t> mailQueue_{0};
};

} // namespace orvelle::server
