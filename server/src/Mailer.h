#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace orvelle::server {

struct Mail {
    std::string to, subject, text;
};

// Sends mail on a thread of its own, so a reply never waits for (or reveals the timing of) a mail.
class Mailer {
public:
    // mode: "log", "smtp://user:pass@host:port" or "smtps://...". dataDir holds mail.log in log mode.
    Mailer(std::string mode, std::string from, std::string dataDir);
    ~Mailer(); // sends what is queued, then stops

    void send(Mail mail);
    void stop();

private:
    void run();
    void deliverLog(const Mail& m);
    void deliverSmtp(const Mail& m);

    std::string mode_, from_, fromAddress_, dataDir_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Mail> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

bool isLoopbackHost(const std::string& host);

} // namespace orvelle::server
