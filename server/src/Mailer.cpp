#include "Mailer.h"

#include "Clock.h"
#include "Crypto.h"
#include "Log.h"
#include "Metrics.h"

#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

namespace orvelle::server {

bool isLoopbackHost(const std::string& host)
{
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

namespace {

// The host part of smtp://user:pass@host:port/...
std::string urlHost(const std::string& url)
{
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto end = url.find('/', start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    if (auto colon = authority.rfind(':'); colon != std::string::npos)
        authority = authority.substr(0, colon);
    return authority;
}

std::string addressOf(const std::string& from)
{
    auto lt = from.find('<');
    auto gt = from.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos)
        return from.substr(lt + 1, gt - lt - 1);
    return from;
}

struct Payload
{
    std::string data;
    std::size_t pos = 0;
};

size_t readPayload(char* buf, size_t size, size_t n, void* user)
{
    auto* p = static_cast<Payload*>(user);
    size_t room = size * n;
    size_t left = p->data.size() - p->pos;
    size_t take = left < room ? left : room;
    std::memcpy(buf, p->data.data() + p->pos, take);
    p->pos += take;
    return take;
}

std::string rfc2822Date(int64_t ms)
{
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

} // namespace

Mailer::Mailer(std::string mode, std::string from, std::string dataDir, Metrics* metrics, MailRetry retry,
               std::size_t queueCapacity)
    : mode_(std::move(mode)), from_(std::move(from)), fromAddress_(addressOf(from_)),
      dataDir_(std::move(dataDir)), metrics_(metrics), queue_(queueCapacity, retry)
{
    thread_ = std::thread([this] { run(); });
}

Mailer::~Mailer()
{
    stop();
}

void Mailer::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Mailer::send(Mail mail)
{
    std::string to = mail.to;
    {
        std::lock_guard lock(mutex_);
        if (queue_.push(std::move(mail), std::chrono::steady_clock::now())) {
            if (metrics_)
                metrics_->mailQueued(static_cast<int64_t>(queue_.size()));
            cv_.notify_one();
            return;
        }
    }
    logLine("mail: the queue is full; the mail to " + to + " is dropped");
    if (metrics_)
        metrics_->mailFailed();
}

std::optional<std::string> Mailer::attempt(const Mail& m)
{
    try {
        if (mode_ == "log")
            deliverLog(m);
        else
            deliverSmtp(m);
        if (metrics_)
            metrics_->mailSent();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void Mailer::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto entry = queue_.takeDue(std::chrono::steady_clock::now());
        if (!entry) {
            if (auto next = queue_.nextDue())
                cv_.wait_until(lock, *next);
            else
                cv_.wait(lock);
            continue;
        }
        lock.unlock();
        auto error = attempt(entry->mail);
        lock.lock();
        if (!error) {
            queue_.delivered();
        } else {
            std::string to = entry->mail.to;
            int attempts = entry->attempts + 1;
            if (auto wait = queue_.failed(std::move(*entry), std::chrono::steady_clock::now())) {
                logLine("mail: delivery to " + to + " failed (attempt " + std::to_string(attempts) + "): " +
                        *error + "; next try in " + std::to_string((wait->count() + 999) / 1000) + " s");
                if (metrics_)
                    metrics_->mailRetried();
            } else {
                logLine("mail: giving up on the mail to " + to + " after " + std::to_string(attempts) +
                        " attempts: " + *error);
                if (metrics_)
                    metrics_->mailFailed();
            }
        }
        if (metrics_)
            metrics_->mailQueued(static_cast<int64_t>(queue_.size()));
    }
    auto rest = queue_.drain();
    lock.unlock();
    // Mail that came in just before the stop gets its one attempt; mail already failing is not waited for.
    for (const auto& e : rest) {
        std::optional<std::string> error = "the server stopped while it waited for a retry";
        if (e.attempts == 0)
            error = attempt(e.mail);
        if (!error)
            continue;
        logLine("mail: the mail to " + e.mail.to + " is lost: " + *error);
        if (metrics_)
            metrics_->mailFailed();
    }
    if (metrics_)
        metrics_->mailQueued(0);
}

void Mailer::deliverLog(const Mail& m)
{
    // Local mode exists to show codes to whoever runs the server, so the text is printed as it stands.
    std::string line = isoTime(Clock::nowMs()) + " " + m.to + " " + m.text;
    logLine("mail: " + line);
    std::string path = dataDir_ + "/mail.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    line += '\n';
    ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("short write to mail.log");
}

void Mailer::deliverSmtp(const Mail& m)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    int64_t now = Clock::nowMs();
    Payload payload;
    payload.data = "Date: " + rfc2822Date(now) + "\r\n" + "To: <" + m.to + ">\r\n" + "From: " + from_ +
                   "\r\n" + "Message-ID: <" + randomId() + "@orvelle-server>\r\n" + "Subject: " + m.subject +
                   "\r\n" + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                   "Content-Transfer-Encoding: 8bit\r\n\r\n" + m.text + "\r\n";
    std::string host = urlHost(mode_);
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m.to + ">").c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, mode_.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + fromAddress_ + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPayload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (mode_.rfind("smtp://", 0) == 0)
        curl_easy_setopt(curl, CURLOPT_USE_SSL,
                         isLoopbackHost(host) ? static_cast<long>(CURLUSESSL_TRY)
                                              : static_cast<long>(CURLUSESSL_ALL));
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    // The URL may carry the SMTP password, so only the host goes into the log.
    if (rc != CURLE_OK)
        throw std::runtime_error("SMTP via " + host + ": " + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    logLine("mail: sent to " + m.to + " via " + host);
}

} // namespace orvelle::server
