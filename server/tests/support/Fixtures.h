#pragma once
// Test fixtures: a temporary directory, a plain HTTP client, and real peers started as child processes on
// random loopback ports (orvelle-server, a throwaway PostgreSQL cluster, an SMTP sink), each stopped by its
// PID.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvelle::server {
}

namespace orvelle::test {

// The server's own code, as test code names it.
namespace srv = orvelle::server;
using Json = nlohmann::ordered_json;

struct TempDir
{
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

struct HttpResult
{
    long status = 0;
    std::string body;
    std::string contentType;
    std::map<std::string, std::string> headers; // names in lower case
    Json json;                                  // null unless the body parses
    std::string error() const;                  // the "error" text, or "" when absent
};

HttpResult request(const std::string& method, const std::string& url, const std::string& body = {},
                   const std::vector<std::string>& headers = {});
HttpResult request(const std::string& method, const std::string& url, const std::string& body,
                   const std::string& bearer);

uint16_t freePort();
// The value of an unlabelled series in /metrics text, or -1 when it is missing.
long metricValue(const std::string& metricsText, const std::string& name);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// The server binaries under test: the test build (with the test-only flags) and the one that is installed.
// CTest hands their paths to the tests in ORVELLE_SERVER_BIN and ORVELLE_SHIPPED_SERVER_BIN rather than
// compiling them in, so the objects stay the same in every checkout and ccache can share them.
const std::string& serverBinary();
const std::string& shippedServerBinary();
// Polls until pred() holds or `seconds` pass; returns whether it held. Not a timing assertion: only a bound.
bool waitFor(const std::function<bool()>& pred, double seconds = 20);

struct ChildProcess
{
    pid_t pid = -1;
    // Starts argv[0] with stdout and stderr to logFile; runAsUser switches user in the child (root only).
    void start(const std::vector<std::string>& argv, const std::string& logFile,
               const std::map<std::string, std::string>& env = {}, const std::string& runAsUser = {});
    bool running();
    // SIGTERM, then waits (SIGKILL after `graceSeconds`). Returns the exit status, or -signal.
    int stop(double graceSeconds = 20);
    ~ChildProcess();
};

class ServerProcess
{
public:
    struct Options
    {
        // (Every member has an initializer, so designated initializers may leave any of them out.)
        std::vector<std::string> args{};          // extra flags
        std::string db{};                         // default: SQLite in the data dir
        std::string jwtKeyFile{};                 // default: a fixed test key in the temp dir
        std::string clockFile{};                  // default: one in the temp dir
        std::map<std::string, std::string> env{}; // extra environment
        bool defaultFlags = true;                 // add --listen/--data-dir/--argon2 test costs
        std::string binary{};                     // default: the test build, serverBinary()
    };
    explicit ServerProcess(Options opts);
    ServerProcess() : ServerProcess(Options{}) {}
    ~ServerProcess();

    const std::string& base() const { return base_; }
    const std::string& dataDir() const { return dataDir_; }
    const std::string& jwtKey() const { return jwtKey_; }
    std::string url(const std::string& path) const { return base_ + path; }
    std::string log() const;
    std::string mailLog() const;

    // Moves the server's clock by `ms` (cumulative), through the test-only clock offset file (the test
    // build's flag; the installed binary has none).
    void advanceClock(int64_t ms);
    // Waits for the n-th (1-based) mail to `email` that carries a code, and returns the code.
    std::string codeFor(const std::string& email, int nth = 1);
    int mailCount(const std::string& email) const;     // every mail to the address
    int codeMailCount(const std::string& email) const; // mails that carry a code
    // Mail goes out on one thread in order: once a marker mail is logged, every earlier one is too.
    void flushMail();
    int stop();

private:
    int markers_ = 0;
    TempDir tmp_;
    std::string base_, dataDir_, jwtKey_, clockFile_;
    int64_t offset_ = 0;
    ChildProcess proc_;
};

// A throwaway PostgreSQL 15 cluster owned by the postgres system user; needs root to switch to that user.
class PgCluster
{
public:
    static std::optional<std::string> unavailableReason();
    PgCluster();
    ~PgCluster();
    const std::string& url() const { return url_; }
    // A fresh empty database on the cluster, as a URL.
    std::string createDatabase(const std::string& name);

private:
    std::string dir_, url_;
    uint16_t port_ = 0;
    ChildProcess proc_;
};

// Debian's aiosmtpd, printing each received message to its log.
class SmtpSink
{
public:
    // On `port`, or on a free one when 0 (a test may pick the port first and start the sink later).
    explicit SmtpSink(uint16_t port = 0);
    uint16_t port() const { return port_; }
    std::string received() const;

private:
    TempDir tmp_;
    uint16_t port_ = 0;
    ChildProcess proc_;
};

// Registers a device and verifies it; returns the verify reply (token, refresh_token, user).
Json signUpAndVerify(ServerProcess& s, const std::string& email, const std::string& password,
                     const std::string& deviceName = "test-device");
Json deviceInfo(const std::string& name);
std::string loginBody(const std::string& email, const std::string& password,
                      const std::string& device = "dev");

} // namespace orvelle::test
