#include "Metrics.h"

#include <sstream>

namespace orvelle::server {

const char* Metrics::methodLabel(const std::string& method)
{
    static const char* known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
    for (const char* k : known)
        if (method == k)
            return k;
    return "other";
}

void Metrics::record(const std::string& route, const std::string& method, int status, double seconds)
{
    std::lock_guard lock(mutex_);
    ++requests_[{route, methodLabel(method), status}];
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i])
            ++bucketCounts_[i];
    ++count_;
    sum_ += seconds;
}

namespace {

void scalar(std::ostringstream& out, const char* name, const char* type, const char* help, auto value)
{
    out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n"
        << name << " " << value << "\n";
}

} // namespace

std::string Metrics::render(int64_t accounts, int64_t vaultBytes) const
{
    std::ostringstream out;
    {
        std::lock_guard lock(mutex_);
        out << "# HELP orvelle_http_requests_total HTTP requests by route, method and status.\n"
               "# TYPE orvelle_http_requests_total counter\n";
        for (const auto& [key, n] : requests_)
            out << "orvelle_http_requests_total{route=\"" << std::get<0>(key) << "\",method=\""
                << std::get<1>(key) << "\",status=\"" << std::get<2>(key) << "\"} " << n << "\n";
        out << "# HELP orvelle_http_request_duration_seconds Time from a complete request to its reply.\n"
               "# TYPE orvelle_http_request_duration_seconds histogram\n";
        for (std::size_t i = 0; i < kBuckets.size(); ++i)
            out << "orvelle_http_request_duration_seconds_bucket{le=\"" << kBuckets[i] << "\"} "
                << bucketCounts_[i] << "\n";
        out << "orvelle_http_request_duration_seconds_bucket{le=\"+Inf\"} " << count_ << "\n"
            << "orvelle_http_request_duration_seconds_sum " << sum_ << "\n"
            << "orvelle_http_request_duration_seconds_count " << count_ << "\n";
    }
    scalar(out, "orvelle_accounts", "gauge", "Verified accounts.", accounts);
    scalar(out, "orvelle_vault_bytes", "gauge", "Bytes of stored vault copies.", vaultBytes);
    scalar(out, "orvelle_open_connections", "gauge", "Open client connections.", openConnections_.load());
    scalar(out, "orvelle_refused_connections_total", "counter",
           "Connections closed on arrival because --max-connections were open.", refusedConnections_.load());
    scalar(out, "orvelle_hashing_busy_total", "counter",
           "Requests answered 503 because the password hashing queue was full.", hashingBusy_.load());
    scalar(out, "orvelle_mail_sent_total", "counter", "Mails handed to the mail server (or the mail log).",
           mailSent_.load());
    scalar(out, "orvelle_mail_retries_total", "counter", "Failed mail attempts that will be tried again.",
           mailRetried_.load());
    scalar(out, "orvelle_mail_failed_total", "counter",
           "Mails given up: still failing after an hour, the queue full, or waiting at shutdown.",
           mailFailed_.load());
    scalar(out, "orvelle_mail_queue", "gauge", "Mails waiting to be sent or retried.", mailQueue_.load());
    return out.str();
}

} // namespace orvelle::server
