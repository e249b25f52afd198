#pragma once
#include "MailQueue.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvelle::server {

class Metrics;

// Sends mail on a thread of its own, so a reply never waits for (or reveals the timing of) a mail. Mail that
// cannot be delivered waits in a bounded queue and is retried with back-off (MailRetry); failures are logged
// and counted in the metrics.
class Mailer
{
public:
    static constexpr std::size_t kQueueCapacity = 5000;

    // mode: "log", "smtp://user:pass@host:port" or "smtps://...". dataDir holds mail.log in log mode.
    Mailer(std::string mode, std::string from, std::string dataDir, Metrics* metrics = nullptr,
           MailRetry retry = {}, std::size_t queueCapacity = kQueueCapacity);
    ~Mailer(); // one attempt for mail not tried yet, then stops

    void send(Mail mail);
    void stop();

private:
    void run();
    // Delivers one mail; on failure returns the reason (never the URL, which may hold the SMTP password).
    std::optional<std::string> attempt(const Mail& m);
    void deliverLog(const Mail& m);
    void deliverSmtp(const Mail& m);

    std::string mode_, from_, fromAddress_, dataDir_;
    Metrics* metrics_;
    std::mutex mutex_;
    std::condition_variable cv_;
    MailQueue queue_;
    bool stopping_ = false;
    std::thread thread_;
};

bool isLoopbackHost(const std::string& host);

} // namespace orvelle::server
