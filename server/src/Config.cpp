#include "Config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace orvelle::server {

namespace {

struct FlagSpec
{
    const char* name;
    bool boolean;
    const char* valueName;
    const char* defaultText;
    const char* help;
};

const FlagSpec kFlags[] = {
    {"listen", false, "HOST:PORT", "127.0.0.1:8787", "Address and port to serve on ([::1]:8787 for IPv6)."},
    {"data-dir", false, "DIR", "$XDG_DATA_HOME/orvelle-server",
     "Holds the SQLite database, the generated JWT key, the local mail log and optional pages/."},
    {"db", false, "URL", "sqlite:<data-dir>/orvelle.db",
     "Database: sqlite:<file> or postgresql://user:pass@host:port/db."},
    {"tls-cert", false, "FILE", "none", "PEM certificate chain; with --tls-key, serve HTTPS directly."},
    {"tls-key", false, "FILE", "none", "PEM private key for --tls-cert."},
    {"jwt-secret-file", false, "FILE", "<data-dir>/jwt.key",
     "HS256 key (trimmed file content, at least 32 bytes). The default file is generated (0600) on first "
     "start; "
     "an explicitly named file must exist. Every instance of one deployment uses the same key."},
    {"mail", false, "MODE", "log",
     "log: print each mail as one line on stdout and in <data-dir>/mail.log; smtp://user:pass@host:port "
     "(STARTTLS required unless the host is loopback) or smtps://user:pass@host:port."},
    {"mail-from", false, "ADDRESS", "Orvelle <no-reply@localhost>", "Sender of outgoing mail."},
    {"max-vault-bytes", false, "SIZE", "16MiB",
     "Largest accepted upload body (e.g. 16MiB, 512KiB, 1048576)."},
    {"access-token-ttl", false, "DURATION", "1h", "Access token lifetime (e.g. 1h, 30m, 900s, 900)."},
    {"trust-proxy", true, nullptr, "off",
     "Take the client address from X-Forwarded-For (last entry) or X-Real-IP, and X-Geo-City/X-Geo-Country, "
     "as "
     "set by the reverse proxy in front. Only enable behind a proxy that sets these headers itself."},
    {"threads", false, "N", "number of CPUs", "Threads that run network I/O."},
    {"workers", false, "N", "2 x CPUs, at least 4", "Threads (and database connections) for database work."},
    {"hash-workers", false, "N", "number of CPUs",
     "Threads that hash passwords (Argon2id). A queue of 8 per thread waits in front of them; when it is "
     "full, "
     "sign-up, login and password reset answer 503 with Retry-After."},
    {"max-connections", false, "N", "1024",
     "Open connections at most; beyond it new ones are closed at once. Idle keep-alive connections close "
     "after "
     "30 s."},
    {"metrics-token", false, "TOKEN", "none",
     "When set, /metrics needs the header Authorization: Bearer TOKEN."},
    {"argon2-memory-kib", false, "KIB", "65536", "Argon2id memory cost for new password hashes."},
    {"argon2-iterations", false, "N", "3", "Argon2id time cost for new password hashes."},
    {"argon2-parallelism", false, "N", "1", "Argon2id lanes for new password hashes."},
#ifdef ORVELLE_SERVER_TEST_FLAGS
    // Only in the test build (orvelle-server-test); the installed server neither knows nor lists these.
    {"test-clock-offset-file", false, "FILE", "none",
     "TESTING ONLY: a file holding a number of milliseconds added to the clock, re-read on each use. "
     "Lets tests move time forward (token expiry, abuse windows)."},
#endif
};

std::string envName(const std::string& flag)
{
    std::string out = "ORVELLE_";
    for (char c : flag)
        out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::optional<bool> parseBool(const std::string& v)
{
    std::string s = lower(v);
    if (s == "1" || s == "true" || s == "yes" || s == "on")
        return true;
    if (s == "0" || s == "false" || s == "no" || s == "off" || s.empty())
        return false;
    return std::nullopt;
}

std::optional<unsigned long long> parseUnsigned(const std::string& s)
{
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    try {
        return std::stoull(s);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<int64_t> parseDurationSeconds(const std::string& text)
{
    std::string s = lower(text);
    if (s.empty())
        return std::nullopt;
    int64_t mult = 1;
    char unit = s.back();
    if (!std::isdigit(static_cast<unsigned char>(unit))) {
        s.pop_back();
        switch (unit) {
        case 's':
            mult = 1;
            break;
        case 'm':
            mult = 60;
            break;
        case 'h':
            mult = 3600;
            break;
        case 'd':
            mult = 86400;
            break;
        default:
            return std::nullopt;
        }
    }
    auto n = parseUnsigned(s);
    if (!n || *n == 0 || *n > 10'000'000'000ull / static_cast<unsigned long long>(mult))
        return std::nullopt;
    return static_cast<int64_t>(*n) * mult;
}

std::optional<uint64_t> parseByteSize(const std::string& text)
{
    std::string s = lower(text);
    uint64_t mult = 1;
    auto strip = [&](const std::string& suffix, uint64_t m) {
        if (s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) {
            s.resize(s.size() - suffix.size());
            mult = m;
            return true;
        }
        return false;
    };
    strip("kib", 1024) || strip("mib", 1024 * 1024) || strip("gib", 1024ull * 1024 * 1024) ||
        strip("k", 1024) || strip("m", 1024 * 1024) || strip("g", 1024ull * 1024 * 1024) || strip("b", 1);
    auto n = parseUnsigned(s);
    if (!n || *n == 0 || *n > (1ull << 40) / mult)
        return std::nullopt;
    return *n * mult;
}

std::string helpText()
{
    std::ostringstream out;
    out << "Usage: orvelle-server [flags]\n\n"
           "The Orvelle account and sync server. Every flag can also be set through the environment "
           "variable\n"
           "ORVELLE_<FLAG> (upper case, '-' becomes '_'), e.g. ORVELLE_LISTEN=0.0.0.0:8787; a flag on the\n"
           "command line wins over the environment. Flags take `--flag value` or `--flag=value`.\n\nFlags:\n";
    for (const auto& f : kFlags) {
        std::string head = std::string("  --") + f.name + (f.valueName ? std::string(" ") + f.valueName : "");
        out << head << "\n      " << f.help << "\n      default: " << f.defaultText
            << "; environment: " << envName(f.name) << "\n";
    }
    out << "  --help\n      Print this text and exit.\n  --version\n      Print the version and exit.\n";
    return out.str();
}

ParseResult parseConfig(int argc, char** argv, Config& cfg)
{
    std::map<std::string, std::string> values;
    std::map<std::string, const FlagSpec*> specs;
    for (const auto& f : kFlags)
        specs[f.name] = &f;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return {ParseResult::Help, {}};
        if (arg == "--version")
            return {ParseResult::Version, {}};
        if (arg.rfind("--", 0) != 0)
            return {ParseResult::Error, "unexpected argument: " + arg};
        std::string name = arg.substr(2), value;
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto it = specs.find(name);
        if (it == specs.end())
            return {ParseResult::Error, "unknown flag: --" + name};
        if (!hasValue) {
            if (it->second->boolean) {
                value = "true";
            } else {
                if (i + 1 >= argc)
                    return {ParseResult::Error, "--" + name + " needs a value"};
                value = argv[++i];
            }
        }
        values[name] = value;
    }
    for (const auto& f : kFlags) {
        if (values.count(f.name))
            continue;
        if (const char* env = std::getenv(envName(f.name).c_str()); env && *env)
            values[f.name] = env;
    }

    auto get = [&](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
    auto fail = [](const std::string& m) { return ParseResult{ParseResult::Error, m}; };

    if (auto v = get("listen")) {
        std::string s = *v;
        auto colon = s.rfind(':');
        if (colon == std::string::npos)
            return fail("--listen must be HOST:PORT");
        std::string host = s.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        auto port = parseUnsigned(s.substr(colon + 1));
        if (host.empty() || !port || *port > 65535)
            return fail("--listen must be HOST:PORT");
        cfg.listenHost = host;
        cfg.listenPort = static_cast<uint16_t>(*port);
    }
    if (auto v = get("data-dir")) {
        cfg.dataDir = *v;
    } else {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        if (xdg && *xdg == '/')
            cfg.dataDir = std::string(xdg) + "/orvelle-server";
        else if (home && *home)
            cfg.dataDir = std::string(home) + "/.local/share/orvelle-server";
        else
            return fail("no --data-dir given and neither XDG_DATA_HOME nor HOME is set");
    }
    while (cfg.dataDir.size() > 1 && cfg.dataDir.back() == '/')
        cfg.dataDir.pop_back();
    cfg.db = get("db").value_or("sqlite:" + cfg.dataDir + "/orvelle.db");
    if (cfg.db.rfind("sqlite:", 0) != 0 && cfg.db.rfind("postgresql://", 0) != 0 &&
        cfg.db.rfind("postgres://", 0) != 0)
        return fail("--db must start with sqlite: or postgresql://");
    cfg.tlsCert = get("tls-cert").value_or("");
    cfg.tlsKey = get("tls-key").value_or("");
    if (cfg.tlsCert.empty() != cfg.tlsKey.empty())
        return fail("--tls-cert and --tls-key go together");
    if (auto v = get("jwt-secret-file")) {
        cfg.jwtSecretFile = *v;
        cfg.jwtSecretFileGiven = true;
    } else {
        cfg.jwtSecretFile = cfg.dataDir + "/jwt.key";
    }
    cfg.mail = get("mail").value_or("log");
    if (cfg.mail != "log" && cfg.mail.rfind("smtp://", 0) != 0 && cfg.mail.rfind("smtps://", 0) != 0)
        return fail("--mail must be log, smtp://... or smtps://...");
    cfg.mailFrom = get("mail-from").value_or(cfg.mailFrom);
    if (cfg.mailFrom.find_first_of("\r\n") != std::string::npos)
        return fail("--mail-from must be one line");
    if (auto v = get("max-vault-bytes")) {
        auto n = parseByteSize(*v);
        if (!n)
            return fail("--max-vault-bytes: not a size: " + *v);
        cfg.maxVaultBytes = *n;
    }
    if (auto v = get("access-token-ttl")) {
        auto n = parseDurationSeconds(*v);
        if (!n)
            return fail("--access-token-ttl: not a duration: " + *v);
        cfg.accessTokenTtlSeconds = *n;
    }
    if (auto v = get("trust-proxy")) {
        auto b = parseBool(*v);
        if (!b)
            return fail("--trust-proxy: expected true or false");
        cfg.trustProxy = *b;
    }
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    auto count = [&](const char* name, unsigned def, unsigned& out, unsigned lo,
                     unsigned hi) -> std::optional<ParseResult> {
        out = def;
        if (auto v = get(name)) {
            auto n = parseUnsigned(*v);
            if (!n || *n < lo || *n > hi)
                return fail(std::string("--") + name + ": expected a number from " + std::to_string(lo) +
                            " to " + std::to_string(hi));
            out = static_cast<unsigned>(*n);
        }
        return std::nullopt;
    };
    if (auto e = count("threads", cpus, cfg.threads, 1, 256))
        return *e;
    if (auto e = count("workers", std::max(4u, 2 * cpus), cfg.workers, 1, 1024))
        return *e;
    if (auto e = count("hash-workers", cpus, cfg.hashWorkers, 1, 256))
        return *e;
    if (auto e = count("max-connections", 1024, cfg.maxConnections, 1, 1'000'000))
        return *e;
    cfg.metricsToken = get("metrics-token").value_or("");
    unsigned m = 0, t = 0, p = 0;
    if (auto e = count("argon2-memory-kib", 65536, m, 8, 4u * 1024 * 1024))
        return *e;
    if (auto e = count("argon2-iterations", 3, t, 1, 1000))
        return *e;
    if (auto e = count("argon2-parallelism", 1, p, 1, 64))
        return *e;
    if (m < 8 * p)
        return fail("--argon2-memory-kib must be at least 8 x --argon2-parallelism");
    cfg.argon2 = {m, t, p};
#ifdef ORVELLE_SERVER_TEST_FLAGS
    cfg.testClockOffsetFile = get("test-clock-offset-file").value_or("");
#endif
    return {ParseResult::Run, {}};
}

} // namespace orvelle::server
