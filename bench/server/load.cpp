// orvelle-load: the load generator of bench/server/scale, a plain HTTP/1.1 client on Boost.Beast, one thread.
//
//   orvelle-load sync --targets HOST:PORT[,HOST:PORT...] --tokens FILE [--clients N] [--interval SECONDS]
//                     [--seconds S] [--warmup S] [--first N] [--vault-bytes B] [--phase NAME]
//                     [--watch NAME=PID ...] [--kill NAME=PID --kill-at SECONDS]
//     Open loop. Each client owns one seeded account (a line of FILE as orvelle-server-seed prints it, from
//     line --first on) and
//     syncs it at random times, on average every --interval seconds: GET /sync/download, then POST
//     /sync/upload of a changed vault. Client i starts on target i mod (number of targets); a request that
//     fails (no connection, a reset, a 5xx reply) is sent once more, to the next target, where the client
//     then stays. A download's latency counts from the time its sync was due, so a server that falls behind
//     is charged for the wait too; syncs due in the first --warmup seconds (connections and database caches
//     still cold) are left out of the latency figures, not out of the checks. Every download is checked
//     against the client's last acknowledged upload, and after the run every account is downloaded and
//     checked once more. --watch names processes whose CPU time (their children's included) is reported;
//     --kill sends SIGKILL to one of them at --kill-at.
//
//   orvelle-load ceiling --target HOST:PORT --path PATH [--connections N] [--seconds S]
//     Closed loop: N connections GET PATH back to back. Against nginx this is the generator's own ceiling.
//
// Results go to stdout as tab-separated rows (bench/server/scale turns them into its table):
//   route   PHASE ROUTE REQUESTS PER_SECOND P50_MS P99_MS MAX_MS ERRORS RETRIED
//   cpu     PHASE NAME PERCENT_OF_ONE_CORE PEAK_RSS_MIB   (the peak of the process itself, not its children)
//   check   PHASE DOWNLOADS_CHECKED ACCOUNTS_CHECKED LOST MIXED UNREACHABLE
//   second  PHASE SECOND REQUESTS RETRIED ERRORS MAX_MS      (with --kill: the run second by second)
//   event   PHASE SECOND TEXT
//   ceiling PER_SECOND

// clang-format off
#include <utility> // before Boost.Asio, whose awaitable.hpp uses std::exchange without including it
// clang-format on

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;

constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr unsigned kVerifiers = 16;

Clock::duration toDuration(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

auto noThrow(boost::system::error_code& ec)
{
    return asio::redirect_error(asio::use_awaitable, ec);
}

[[noreturn]] void usage(const std::string& why)
{
    std::cerr << "orvelle-load: " << why << "\n(see the comment at the top of bench/server/load.cpp)\n";
    std::exit(2);
}

struct Args
{
    std::string mode;
    std::map<std::string, std::string> values;
    std::vector<std::string> watch;

    Args(int argc, char** argv)
    {
        if (argc < 2)
            usage("no mode");
        mode = argv[1];
        for (int i = 2; i < argc; i += 2) {
            std::string name = argv[i];
            if (name.rfind("--", 0) != 0 || i + 1 >= argc)
                usage("expected --name value, got " + name);
            if (name == "--watch")
                watch.push_back(argv[i + 1]);
            else
                values[name.substr(2)] = argv[i + 1];
        }
    }
    std::string text(const std::string& name, std::optional<std::string> fallback = {}) const
    {
        auto it = values.find(name);
        if (it != values.end())
            return it->second;
        if (!fallback)
            usage("--" + name + " is missing");
        return *fallback;
    }
    double number(const std::string& name, double fallback) const
    {
        auto it = values.find(name);
        return it == values.end() ? fallback : std::stod(it->second);
    }
};

tcp::endpoint endpointOf(const std::string& hostPort)
{
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos)
        usage("expected HOST:PORT, got " + hostPort);
    return {asio::ip::make_address(hostPort.substr(0, colon)),
            static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1)))};
}

// NAME=PID
std::pair<std::string, pid_t> namedPid(const std::string& text)
{
    auto eq = text.find('=');
    if (eq == std::string::npos)
        usage("expected NAME=PID, got " + text);
    return {text.substr(0, eq), static_cast<pid_t>(std::stol(text.substr(eq + 1)))};
}

// ---- CPU time of a process and its children, from /proc ----

// utime + stime (+ the reaped children's cutime + cstime when `reaped`), in clock ticks; 0 when gone.
long long ticksOf(pid_t pid, bool reaped)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long long total = 0;
    // After the name: state is field 3; utime, stime, cutime, cstime are fields 14 to 17.
    for (int field = 3; field <= 17 && fields >> f; ++field)
        if (field == 14 || field == 15 || (reaped && (field == 16 || field == 17)))
            total += std::stoll(f);
    return total;
}

// The process, its children that are gone, and the ones still running (a PostgreSQL server's backends).
long long treeTicks(pid_t pid)
{
    long long total = ticksOf(pid, true);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;)
        total += ticksOf(child, false);
    return total;
}

// The peak resident memory of a process, in MiB (0 when gone).
double peakRssMiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024; // in kB
    return 0;
}

struct Watched
{
    std::string name;
    pid_t pid;
    long long startTicks = 0, endTicks = 0;
    double peakMiB = 0;
    Clock::time_point start, end;
    bool ended = false;

    void finish()
    {
        if (ended)
            return;
        endTicks = treeTicks(pid);
        peakMiB = peakRssMiB(pid);
        end = Clock::now();
        ended = true;
    }
    double percentOfCore() const
    {
        double seconds = std::chrono::duration<double>(end - start).count();
        return seconds > 0 ? 100.0 * double(endTicks - startTicks) / double(sysconf(_SC_CLK_TCK)) / seconds
                           : 0;
    }
};

double ownCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- HTTP ----

struct Reply
{
    int status = 0; // 0: no reply (no connection, reset, timeout)
    std::string body;
};

// One keep-alive connection, reopened when it fails or the target changes.
class Connection
{
public:
    explicit Connection(asio::any_io_executor executor) : executor_(std::move(executor))
    {
        // Room for big reads: an empty buffer makes Beast read 512 bytes at a time.
        buffer_.reserve(64 * 1024);
    }

    awaitable<Reply> exchange(const tcp::endpoint& target, Request& req)
    {
        boost::system::error_code ec;
        if (!stream_ || target_ != target) {
            reset();
            stream_.emplace(executor_);
            stream_->expires_after(kRequestTimeout);
            co_await stream_->async_connect(target, noThrow(ec));
            if (ec)
                co_return failed();
            stream_->socket().set_option(tcp::no_delay(true), ec);
            target_ = target;
        }
        stream_->expires_after(kRequestTimeout);
        co_await http::async_write(*stream_, req, noThrow(ec));
        if (ec)
            co_return failed();
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        co_await http::async_read(*stream_, buffer_, parser, noThrow(ec));
        if (ec)
            co_return failed();
        auto& res = parser.get();
        Reply reply{static_cast<int>(res.result_int()), std::move(res.body())};
        if (!res.keep_alive())
            reset();
        co_return reply;
    }

    void reset()
    {
        stream_.reset();
        buffer_.clear();
    }

private:
    Reply failed()
    {
        reset();
        return {};
    }

    asio::any_io_executor executor_;
    std::optional<beast::tcp_stream> stream_;
    tcp::endpoint target_;
    beast::flat_buffer buffer_;
};

Request makeRequest(http::verb verb, const std::string& path, const std::string& token, std::string body = {})
{
    Request req{verb, path, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!token.empty())
        req.set(http::field::authorization, "Bearer " + token);
    if (verb == http::verb::post)
        req.set(http::field::content_type, "application/json");
    req.body() = std::move(body);
    req.prepare_payload();
    return req;
}

// The value of "encryptedData" in a download reply (the server writes Base64-like text without escapes).
std::string_view encryptedData(std::string_view body)
{
    constexpr std::string_view key = "\"encryptedData\":\"";
    auto at = body.find(key);
    if (at == body.npos)
        return {};
    at += key.size();
    auto end = body.find('"', at);
    return end == body.npos ? std::string_view{} : body.substr(at, end - at);
}

// ---- the sync run ----

struct Account
{
    std::size_t index = 0;
    std::string userId, token;
    int64_t acked = 0;             // the last upload the server acknowledged (0: the seeded vault)
    std::optional<int64_t> unsure; // an upload that failed twice: it may or may not be stored
};

struct RouteStats
{
    std::vector<double> ms; // successful requests
    uint64_t errors = 0, retried = 0;
};

struct Second
{
    uint32_t requests = 0, retried = 0, errors = 0;
    double maxMs = 0;
};

struct Checks
{
    uint64_t checked = 0, lost = 0, mixed = 0, unreachable = 0;
};

class SyncRun
{
public:
    std::vector<tcp::endpoint> targets;
    std::vector<Account> accounts;
    double interval = 2;
    std::size_t vaultBytes = 50 * 1024;
    Clock::time_point start, measuredFrom, end;
    RouteStats download, upload;
    std::vector<Second> timeline; // by second since the start
    Checks during, after;

    // Random Base64 text four times a vault, so each upload's vault is a different slice of it.
    void makeFiller()
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::mt19937_64 rng(42);
        filler_.resize(vaultBytes * 4);
        for (char& c : filler_)
            c = alphabet[rng() % 64];
    }

    // The vault text of upload `seq` of `a`: "<user id>-<seq>-" and filler, vaultBytes in all.
    std::string vaultText(const Account& a, int64_t seq) const
    {
        std::string text = a.userId + "-" + std::to_string(seq) + "-";
        std::size_t rest = vaultBytes - std::min(vaultBytes, text.size());
        std::size_t starts = filler_.size() - rest + 1;
        text.append(filler_, (a.index * 7919 + static_cast<std::size_t>(seq) * 104'729) % starts, rest);
        return text;
    }

    // Whether a downloaded vault is the one `a` last stored: its own, and not older.
    void check(Account& a, std::string_view body, Checks& into) const
    {
        ++into.checked;
        std::string_view data = encryptedData(body);
        if (data.rfind(a.userId + "-", 0) != 0) {
            ++into.mixed;
            return;
        }
        std::string_view rest = data.substr(a.userId.size() + 1);
        int64_t seq = std::strtoll(std::string(rest.substr(0, rest.find('-'))).c_str(), nullptr, 10);
        if (seq != a.acked && seq != a.unsure) {
            ++into.lost;
            return;
        }
        if (seq > 0 && data != vaultText(a, seq)) {
            ++into.mixed;
            return;
        }
        if (seq == a.unsure) {
            a.acked = seq;
            a.unsure.reset();
        }
    }

    // A request's outcome, for the figures (unless its sync was due in the warm-up) and the timeline.
    void note(RouteStats& route, Clock::time_point due, double ms, bool ok, bool retried)
    {
        if (due >= measuredFrom) {
            if (ok)
                route.ms.push_back(ms);
            else
                ++route.errors;
            if (retried)
                ++route.retried;
        }
        auto s = static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - start).count());
        if (timeline.size() <= s)
            timeline.resize(s + 1);
        Second& sec = timeline[s];
        ++sec.requests;
        sec.retried += retried;
        sec.errors += !ok;
        if (ok)
            sec.maxMs = std::max(sec.maxMs, ms);
    }

    // Sends `req` on the client's target; a failure is tried once more on the next target, which the client
    // keeps. Returns the reply and whether it took a second try.
    awaitable<std::pair<Reply, bool>> send(Connection& conn, std::size_t& target, Request& req)
    {
        Reply r = co_await conn.exchange(targets[target], req);
        if (r.status != 0 && r.status < 500)
            co_return std::pair{std::move(r), false};
        target = (target + 1) % targets.size();
        conn.reset();
        co_return std::pair{co_await conn.exchange(targets[target], req), true};
    }

    awaitable<void> client(std::size_t i)
    {
        Account& a = accounts[i];
        auto executor = co_await asio::this_coro::executor;
        Connection conn(executor);
        std::size_t target = i % targets.size();
        std::mt19937_64 rng(i + 1);
        std::exponential_distribution<double> gap(1.0 / interval);
        std::uniform_real_distribution<double> first(0, interval);
        asio::steady_timer timer(executor);
        for (auto due = start + toDuration(first(rng)); due < end; due += toDuration(gap(rng))) {
            boost::system::error_code ec;
            timer.expires_at(due);
            co_await timer.async_wait(noThrow(ec));

            Request get = makeRequest(http::verb::get, "/sync/download", a.token);
            auto [got, getRetried] = co_await send(conn, target, get);
            note(download, due, msSince(due), got.status == 200, getRetried);
            if (got.status == 200)
                check(a, got.body, during);

            const int64_t seq = std::max(a.acked, a.unsure.value_or(0)) + 1;
            std::string body = "{\"encryptedData\":\"" + vaultText(a, seq) +
                               "\",\"salt\":\"c2FsdHNhbHRzYWx0c2FsdA\",\"version\":" + std::to_string(seq) +
                               "}";
            Request post = makeRequest(http::verb::post, "/sync/upload", a.token, std::move(body));
            const auto sent = Clock::now();
            auto [put, putRetried] = co_await send(conn, target, post);
            note(upload, due, msSince(sent), put.status == 200, putRetried);
            if (put.status == 200) {
                a.acked = seq;
                a.unsure.reset();
            } else {
                a.unsure = seq;
            }
        }
    }

    // Every account once more, through whichever target answers.
    awaitable<void> verifier(std::size_t& next)
    {
        Connection conn(co_await asio::this_coro::executor);
        std::size_t target = 0;
        while (next < accounts.size()) {
            Account& a = accounts[next++];
            Request get = makeRequest(http::verb::get, "/sync/download", a.token);
            Reply r;
            for (std::size_t tries = 0; tries < targets.size() && r.status == 0; ++tries) {
                r = co_await conn.exchange(targets[target], get);
                if (r.status == 0)
                    target = (target + 1) % targets.size();
            }
            if (r.status == 200)
                check(a, r.body, after);
            else
                ++after.unreachable;
        }
    }

private:
    std::string filler_;
};

std::vector<Account> readAccounts(const std::string& path, std::size_t first, std::size_t limit)
{
    std::ifstream in(path);
    if (!in)
        usage("cannot read " + path);
    std::vector<Account> out;
    std::string line;
    for (std::size_t skip = 0; skip < first && std::getline(in, line); ++skip) {
    }
    while (out.size() < limit && std::getline(in, line)) {
        std::istringstream fields(line);
        Account a;
        std::string seedIndex, email;
        if (!(fields >> seedIndex >> a.userId >> email >> a.token))
            continue;
        a.index = out.size();
        out.push_back(std::move(a));
    }
    return out;
}

void printRoute(const std::string& phase, const std::string& route, RouteStats& s, double seconds)
{
    auto& v = s.ms;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * double(v.size() - 1))];
    };
    std::printf("route\t%s\t%s\t%zu\t%.0f\t%.1f\t%.1f\t%.1f\t%llu\t%llu\n", phase.c_str(), route.c_str(),
                v.size(), double(v.size()) / seconds, at(0.5), at(0.99), v.empty() ? 0.0 : v.back(),
                static_cast<unsigned long long>(s.errors), static_cast<unsigned long long>(s.retried));
}

int runSync(const Args& args)
{
    SyncRun run;
    std::istringstream targetList(args.text("targets"));
    for (std::string t; std::getline(targetList, t, ',');)
        run.targets.push_back(endpointOf(t));
    run.accounts = readAccounts(args.text("tokens"), static_cast<std::size_t>(args.number("first", 0)),
                                static_cast<std::size_t>(args.number("clients", 1000)));
    if (run.accounts.empty() || run.targets.empty())
        usage("no accounts or no targets");
    run.interval = args.number("interval", 2);
    run.vaultBytes = static_cast<std::size_t>(args.number("vault-bytes", 50 * 1024));
    run.makeFiller();
    const std::string phase = args.text("phase", "sync");
    const double runSeconds = args.number("seconds", 30);
    const double warmup = args.number("warmup", 0);

    std::vector<Watched> watched;
    for (const auto& w : args.watch) {
        Watched one;
        std::tie(one.name, one.pid) = namedPid(w);
        watched.push_back(std::move(one));
    }
    std::optional<std::pair<std::string, pid_t>> kill;
    if (args.values.count("kill"))
        kill = namedPid(args.text("kill"));
    const double killAt = args.number("kill-at", runSeconds / 2);

    asio::io_context ioc;
    run.start = Clock::now();
    run.measuredFrom = run.start + toDuration(warmup);
    run.end = run.start + toDuration(runSeconds);
    for (auto& w : watched) {
        w.startTicks = treeTicks(w.pid);
        w.start = run.start;
    }
    const double cpuBefore = ownCpuSeconds();
    for (std::size_t i = 0; i < run.accounts.size(); ++i)
        asio::co_spawn(ioc, run.client(i), asio::detached);
    std::optional<double> killedAt;
    asio::steady_timer killTimer(ioc);
    if (kill) {
        killTimer.expires_at(run.start + toDuration(killAt));
        killTimer.async_wait([&](boost::system::error_code ec) {
            if (ec)
                return;
            for (auto& w : watched)
                if (w.pid == kill->second)
                    w.finish(); // its CPU up to the end
            ::kill(kill->second, SIGKILL);
            killedAt = std::chrono::duration<double>(Clock::now() - run.start).count();
        });
    }
    ioc.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - run.start).count();
    const double ownCpu = ownCpuSeconds() - cpuBefore;
    for (auto& w : watched)
        w.finish();

    ioc.restart();
    std::size_t next = 0;
    for (unsigned v = 0; v < kVerifiers; ++v)
        asio::co_spawn(ioc, run.verifier(next), asio::detached);
    ioc.run();

    printRoute(phase, "GET /sync/download", run.download, elapsed - warmup);
    printRoute(phase, "POST /sync/upload", run.upload, elapsed - warmup);
    for (const auto& w : watched)
        std::printf("cpu\t%s\t%s\t%.0f\t%.0f\n", phase.c_str(), w.name.c_str(), w.percentOfCore(), w.peakMiB);
    std::printf("cpu\t%s\tload generator\t%.0f\t%.0f\n", phase.c_str(), 100.0 * ownCpu / elapsed,
                peakRssMiB(getpid()));
    std::printf("check\t%s\t%llu\t%llu\t%llu\t%llu\t%llu\n", phase.c_str(),
                static_cast<unsigned long long>(run.during.checked),
                static_cast<unsigned long long>(run.after.checked),
                static_cast<unsigned long long>(run.during.lost + run.after.lost),
                static_cast<unsigned long long>(run.during.mixed + run.after.mixed),
                static_cast<unsigned long long>(run.after.unreachable));
    if (kill) {
        if (killedAt)
            std::printf("event\t%s\t%.1f\tSIGKILL to %s\n", phase.c_str(), *killedAt, kill->first.c_str());
        for (std::size_t s = 0; s < run.timeline.size(); ++s) {
            const Second& sec = run.timeline[s];
            std::printf("second\t%s\t%zu\t%u\t%u\t%u\t%.1f\n", phase.c_str(), s, sec.requests, sec.retried,
                        sec.errors, sec.maxMs);
        }
    }
    return 0;
}

// ---- the ceiling ----

int runCeiling(const Args& args)
{
    const tcp::endpoint target = endpointOf(args.text("target"));
    const std::string path = args.text("path");
    const auto connections = static_cast<unsigned>(args.number("connections", 64));
    asio::io_context ioc;
    const auto end = Clock::now() + toDuration(args.number("seconds", 5));
    uint64_t done = 0, failed = 0;
    for (unsigned c = 0; c < connections; ++c)
        asio::co_spawn(
            ioc,
            [&]() -> awaitable<void> {
                Connection conn(co_await asio::this_coro::executor);
                Request get = makeRequest(http::verb::get, path, {});
                while (Clock::now() < end) {
                    Reply r = co_await conn.exchange(target, get);
                    if (r.status == 200)
                        ++done;
                    else
                        ++failed;
                }
            },
            asio::detached);
    const auto started = Clock::now();
    ioc.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (failed)
        std::cerr << "orvelle-load: " << failed << " requests failed\n";
    std::printf("ceiling\t%.0f\n", double(done) / elapsed);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A connection per client: make room for all of them.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);
    Args args(argc, argv);
    if (args.mode == "sync")
        return runSync(args);
    if (args.mode == "ceiling")
        return runCeiling(args);
    usage("unknown mode " + args.mode);
}
