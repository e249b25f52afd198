#include "Metrics.h"

#include <sstream>

namespace orvelle::server {

void Metrics::record(const std::string& route, const std::string& method, int status, double seconds)
{
    std::lock_guard lock(mutex_);
    ++requests_[{route, method, status}];
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) ++bucketCounts_[i];
    ++count_;
    sum_ += seconds;
}

std::string Metrics::render(int64_t accounts, int64_t vaultBytes) const
{
    std::ostringstream out;
    std::lock_guard lock(mutex_);
    out << "# HELP orvelle_http_requests_total HTTP requests by route, method and status.\n"
           "# TYPE orvelle_http_requests_total counter\n";
    for (const auto& [key, n] : requests_)
        out << "orvelle_http_requests_total{route=\"" << std::get<0>(key) << "\",method=\"" << std::get<1>(key)
            << "\",status=\"" << std::get<2>(key) << "\"} " << n << "\n";
    out << "# HELP orvelle_http_request_duration_seconds Time from a complete request to its reply.\n"
           "# TYPE orvelle_http_request_duration_seconds histogram\n";
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        out << "orvelle_http_request_duration_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << bucketCounts_[i]
            << "\n";
    out << "orvelle_http_request_duration_seconds_bucket{le=\"+Inf\"} " << count_ << "\n"
        << "orvelle_http_request_duration_seconds_sum " << sum_ << "\n"
        << "orvelle_http_request_duration_seconds_count " << count_ << "\n";
    out << "# HELP orvelle_accounts Verified accounts.\n# TYPE orvelle_accounts gauge\norvelle_accounts "
        << accounts << "\n";
    out << "# HELP orvelle_vault_bytes Bytes of stored vault copies.\n# TYPE orvelle_vault_bytes gauge\n"
           "orvelle_vault_bytes "
        << vaultBytes << "\n";
    return out.str();
}

} // namespace orvelle::server
