#include "Fixtures.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvelle::test {

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "orvelle-server-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string HttpResult::error() const
{
    if (json.is_object() && json.contains("error") && json["error"].is_string())
        return json["error"];
    return {};
}

namespace {

size_t collect(char* data, size_t size, size_t n, void* user)
{
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

size_t collectHeader(char* data, size_t size, size_t n, void* user)
{
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
    }
    return size * n;
}

} // namespace

HttpResult request(const std::string& method, const std::string& url, const std::string& body,
                   const std::vector<std::string>& headers)
{
    CURL* curl = curl_easy_init();
    HttpResult r;
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    if (!body.empty())
        list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (!body.empty() || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        char* ct = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
        if (ct)
            r.contentType = ct;
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        throw std::runtime_error(method + " " + url + ": " + curl_easy_strerror(rc));
    r.json = Json::parse(r.body, nullptr, false);
    if (r.json.is_discarded())
        r.json = nullptr;
    return r;
}

HttpResult request(const std::string& method, const std::string& url, const std::string& body,
                   const std::string& bearer)
{
    return request(method, url, body, std::vector<std::string>{"Authorization: Bearer " + bearer});
}

uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

long metricValue(const std::string& metricsText, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(metricsText, m, std::regex("(^|\n)" + name + " (-?[0-9]+)\n")))
        return -1;
    return std::stol(m[2]);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

std::string environmentPath(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(
            std::string(name) +
            " is not set: run this test through ctest (ctest --test-dir build -R <test>)");
    return value;
}

} // namespace

const std::string& serverBinary()
{
    static const std::string path = environmentPath("ORVELLE_SERVER_BIN");
    return path;
}

const std::string& shippedServerBinary()
{
    static const std::string path = environmentPath("ORVELLE_SHIPPED_SERVER_BIN");
    return path;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    fs::rename(path + ".tmp", path);
}

bool waitFor(const std::function<bool()>& pred, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// ---- child processes ----

void ChildProcess::start(const std::vector<std::string>& argv, const std::string& logFile,
                         const std::map<std::string, std::string>& env, const std::string& runAsUser)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!runAsUser.empty()) {
        passwd* pw = getpwnam(runAsUser.c_str());
        if (!pw)
            throw std::runtime_error("no user " + runAsUser);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (!runAsUser.empty())
                (void)fchown(fd, uid, gid);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        if (!runAsUser.empty()) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(126);
        }
        // A test that dies (or is killed on a time-out) takes its peers with it. Set after the user switch,
        // which would clear it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execv(args[0], args.data());
        _exit(127);
    }
}

bool ChildProcess::running()
{
    if (pid <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        pid = -1;
        return false;
    }
    return true;
}

int ChildProcess::stop(double graceSeconds)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -WTERMSIG(status);
}

ChildProcess::~ChildProcess()
{
    stop(5);
}

// ---- orvelle-server ----

namespace {
constexpr const char* kTestJwtKey = "test-key-0123456789abcdefghijklmnopqrstuvwxyz-ABCDEFGH";
}

ServerProcess::ServerProcess(Options opts)
{
    dataDir_ = tmp_.path + "/data";
    clockFile_ = opts.clockFile.empty() ? tmp_.path + "/clock-offset" : opts.clockFile;
    if (opts.clockFile.empty())
        writeFile(clockFile_, "0");
    std::string keyFile = opts.jwtKeyFile;
    if (keyFile.empty()) {
        keyFile = tmp_.path + "/jwt.key";
        writeFile(keyFile, std::string(kTestJwtKey) + "\n");
        chmod(keyFile.c_str(), 0600);
    }
    jwtKey_ = readFile(keyFile);
    while (!jwtKey_.empty() && isspace(static_cast<unsigned char>(jwtKey_.back())))
        jwtKey_.pop_back();

    const std::string binary = opts.binary.empty() ? serverBinary() : opts.binary;
    std::vector<std::string> argv{binary};
    if (opts.defaultFlags) {
        argv.insert(argv.end(), {"--listen", "127.0.0.1:0", "--data-dir", dataDir_, "--jwt-secret-file",
                                 keyFile, "--argon2-memory-kib", "256", "--argon2-iterations", "1",
                                 "--threads", "2", "--workers", "8"});
        if (binary == serverBinary())
            argv.insert(argv.end(), {"--test-clock-offset-file", clockFile_});
        if (!opts.db.empty())
            argv.insert(argv.end(), {"--db", opts.db});
    }
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    proc_.start(argv, tmp_.path + "/server.log", opts.env);
    static const std::regex listening("listening on (https?://[^ ]+)");
    std::smatch m;
    bool up = waitFor(
        [&] {
            std::string text = log();
            if (std::regex_search(text, m, listening)) {
                base_ = m[1];
                return true;
            }
            return !proc_.running();
        },
        60);
    if (!up || base_.empty())
        throw std::runtime_error("orvelle-server did not start:\n" + log());
}

ServerProcess::~ServerProcess()
{
    proc_.stop();
}

std::string ServerProcess::log() const
{
    return readFile(tmp_.path + "/server.log");
}
std::string ServerProcess::mailLog() const
{
    return readFile(dataDir_ + "/mail.log");
}

void ServerProcess::advanceClock(int64_t ms)
{
    offset_ += ms;
    writeFile(clockFile_, std::to_string(offset_));
}

int ServerProcess::mailCount(const std::string& email) const
{
    std::istringstream in(mailLog());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(" " + email + " ") != std::string::npos)
            ++n;
    return n;
}

int ServerProcess::codeMailCount(const std::string& email) const
{
    static const std::regex code("code is ([0-9]{6})$");
    std::istringstream in(mailLog());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(" " + email + " ") != std::string::npos && std::regex_search(line, code))
            ++n;
    return n;
}

std::string ServerProcess::codeFor(const std::string& email, int nth)
{
    static const std::regex code("code is ([0-9]{6})$");
    std::string found;
    waitFor([&] {
        std::istringstream in(mailLog());
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            std::smatch m;
            if (line.find(" " + email + " ") != std::string::npos && std::regex_search(line, m, code) &&
                ++n == nth) {
                found = m[1];
                return true;
            }
        }
        return false;
    });
    if (found.empty())
        throw std::runtime_error("no code mail #" + std::to_string(nth) + " for " + email);
    return found;
}

int ServerProcess::stop()
{
    return proc_.stop();
}

void ServerProcess::flushMail()
{
    // Unique per instance: instances that share a database share its per-address limits too.
    std::string marker =
        "marker" + std::to_string(++markers_) + "-" + std::to_string(proc_.pid) + "@example.com";
    request("POST", url("/auth/signup"), loginBody(marker, "Marker-Passw0rd!"));
    codeFor(marker);
}

// ---- PostgreSQL ----

namespace {
constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";
}

std::optional<std::string> PgCluster::unavailableReason()
{
    if (!fs::exists(std::string(kPgBin) + "/initdb"))
        return "PostgreSQL 15 is not installed (scripts/install-deps)";
    if (geteuid() != 0)
        return "initdb must run as the postgres user, and only root can switch to it";
    if (!getpwnam("postgres"))
        return "there is no postgres system user";
    return std::nullopt;
}

PgCluster::PgCluster()
{
    if (auto why = unavailableReason())
        throw std::runtime_error(*why);
    std::string tmpl = "/tmp/orvelle-pg-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    passwd* pw = getpwnam("postgres");
    if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("chown failed");
    std::string pwfile = dir_ + "/pw";
    writeFile(pwfile, "test-secret\n");
    chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid);

    ChildProcess initdb;
    initdb.start({std::string(kPgBin) + "/initdb", "-D", dir_ + "/data", "-U", "orvelle",
                  "--pwfile=" + pwfile, "-A", "scram-sha-256", "-E", "UTF8", "--no-sync"},
                 dir_ + "/initdb.log", {{"LC_ALL", "C"}}, "postgres");
    int status = 0;
    waitpid(initdb.pid, &status, 0);
    initdb.pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("initdb failed:\n" + readFile(dir_ + "/initdb.log"));

    port_ = freePort();
    proc_.start({std::string(kPgBin) + "/postgres", "-D", dir_ + "/data", "-h", "127.0.0.1", "-p",
                 std::to_string(port_), "-k", dir_, "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                 "full_page_writes=off", "-c", "max_connections=100"},
                dir_ + "/postgres.log", {{"LC_ALL", "C"}}, "postgres");
    url_ = "postgresql://orvelle:test-secret@127.0.0.1:" + std::to_string(port_) + "/postgres";
    bool ready = waitFor(
        [&] {
            if (!proc_.running())
                return true;
            return readFile(dir_ + "/postgres.log").find("ready to accept connections") != std::string::npos;
        },
        60);
    if (!ready || !proc_.running())
        throw std::runtime_error("postgres did not start:\n" + readFile(dir_ + "/postgres.log"));
}

std::string PgCluster::createDatabase(const std::string& name)
{
    ChildProcess p;
    std::string log = dir_ + "/createdb-" + name + ".log";
    p.start({std::string(kPgBin) + "/createdb", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U",
             "orvelle", name},
            log, {{"PGPASSWORD", "test-secret"}});
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("createdb failed:\n" + readFile(log));
    return "postgresql://orvelle:test-secret@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

PgCluster::~PgCluster()
{
    proc_.stop(30);
    std::error_code ec;
    if (!dir_.empty())
        fs::remove_all(dir_, ec);
}

// ---- SMTP sink ----

SmtpSink::SmtpSink(uint16_t port)
{
    port_ = port ? port : freePort();
    proc_.start({"/usr/bin/python3", "-u", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_),
                 "-c", "aiosmtpd.handlers.Debugging"},
                tmp_.path + "/smtp.log");
    // Ready once it accepts a connection.
    bool up = waitFor(
        [&] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(port_);
            bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            return ok || !proc_.running();
        },
        30);
    if (!up || !proc_.running())
        throw std::runtime_error("aiosmtpd did not start:\n" + received());
}

std::string SmtpSink::received() const
{
    return readFile(tmp_.path + "/smtp.log");
}

// ---- helpers ----

Json deviceInfo(const std::string& name)
{
    return Json{{"device_id", "id-" + name},
                {"device_name", name},
                {"device_type", "linux"},
                {"device_os_version", "Debian GNU/Linux 12"},
                {"app_version", "0.1.0"}};
}

std::string loginBody(const std::string& email, const std::string& password, const std::string& device)
{
    return Json{{"email", email}, {"password", password}, {"device_info", deviceInfo(device)}}.dump();
}

Json signUpAndVerify(ServerProcess& s, const std::string& email, const std::string& password,
                     const std::string& deviceName)
{
    int before = s.codeMailCount(email);
    auto r = request("POST", s.url("/auth/signup"), loginBody(email, password, deviceName));
    if (r.status != 200)
        throw std::runtime_error("signup failed: " + r.body);
    std::string code = s.codeFor(email, before + 1);
    auto v = request("POST", s.url("/auth/verify"),
                     Json{{"email", email}, {"code", code}, {"device_info", deviceInfo(deviceName)}}.dump());
    if (v.status != 200)
        throw std::runtime_error("verify failed: " + v.body);
    return v.json;
}

} // namespace orvelle::test
