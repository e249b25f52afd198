// The binary as an operator meets it: flags and their environment variables, defaults, the JWT key file,
// restarts on an existing database, HTTPS, and a clean stop on SIGTERM.
#define BOOST_TEST_MODULE server_process
#include "support/Fixtures.h"

#include <boost/test/unit_test.hpp>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace orvelle::test;

namespace {

// Pairs the exit code with everything the child wrote to its output file.
struct RunResult
{
    // The exit code when the child exited normally, else -1 (for example when a signal ended it).
    int status;
    std::string output;
};

// Runs the binary with the given arguments and extra environment, waits for it to end, and returns
// its exit code and output. Nothing is read until the process has exited.
RunResult runBinary(const std::string& binary, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {})
{
    TempDir t;
    ChildProcess p;
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    // The output goes to a file inside the temporary directory. The return statement reads that
    // file before `t` is destroyed.
    p.start(argv, t.path + "/out", env);
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(t.path + "/out")};
}

// Runs the test build of the server. `runBinary` with `shippedServerBinary()` covers the installed
// build.
RunResult runServer(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
{
    return runBinary(serverBinary(), args, env);
}

} // namespace

// The help text must mention each flag both as `--flag` and as its environment variable. Exit
// status 2 is used for every usage error.
BOOST_AUTO_TEST_CASE(help_documents_every_flag_and_its_variable)
{
    auto r = runServer({"--help"});
    BOOST_TEST(r.status == 0);
    for (const char* flag : {"listen",
                             "data-dir",
                             "db",
                             "tls-cert",
                             "tls-key",
                             "jwt-secret-file",
                             "mail",
                             "mail-from",
                             "max-vault-bytes",
                             "access-token-ttl",
                             "trust-proxy",
                             "threads",
                             "workers",
                             "argon2-memory-kib",
                             "argon2-iterations",
                             "argon2-parallelism",
                             "test-clock-offset-file",
                             "hash-workers",
                             "max-connections",
                             "metrics-token"}) {
        // The variable is derived from the flag name: "max-vault-bytes" becomes
        // "ORVELLE_MAX_VAULT_BYTES".
        std::string env = "ORVELLE_";
        for (const char* c = flag; *c; ++c)
            env += *c == '-' ? '_' : static_cast<char>(toupper(*c));
        BOOST_TEST(r.output.find(std::string("--") + flag) != std::string::npos, flag);
        BOOST_TEST(r.output.find(env) != std::string::npos, env);
    }
    // The default listen address is expected to appear in the help text.
    BOOST_TEST(r.output.find("127.0.0.1:8787") != std::string::npos);
    auto bad = runServer({"--no-such-flag"});
    BOOST_TEST(bad.status == 2);
    BOOST_TEST(bad.output.find("unknown flag") != std::string::npos);
    BOOST_TEST(runServer({"--max-vault-bytes", "lots"}).status == 2);
    // A certificate given without a matching `--tls-key` counts as a usage error, not a runtime
    // failure.
    BOOST_TEST(runServer({"--tls-cert", "/x.pem"}).status == 2);
}

BOOST_AUTO_TEST_CASE(installed_binary_has_no_test_flags)
{
    // The clock offset file exists in the test build only: the installed binary neither lists nor takes it,
    // from the command line or from the environment.
    auto help = runBinary(shippedServerBinary(), {"--help"});
    BOOST_TEST(help.status == 0);
    BOOST_TEST(help.output.find("--listen") != std::string::npos);
    BOOST_TEST(help.output.find("test-clock-offset-file") == std::string::npos);
    BOOST_TEST(help.output.find("TESTING") == std::string::npos);
    TempDir t;
    // The offset is 30 days in milliseconds: 30*24*3600*1000 = 2,592,000,000. That is past the
    // range of a 32-bit int, hence `30ll`.
    writeFile(t.path + "/clock", std::to_string(30ll * 24 * 3600 * 1000));
    // (--version after it ends the run at once should the flag ever be taken.)
    auto refused =
        runBinary(shippedServerBinary(), {"--test-clock-offset-file", t.path + "/clock", "--version"});
    BOOST_TEST(refused.status == 2);
    BOOST_TEST(refused.output.find("unknown flag: --test-clock-offset-file") != std::string::npos);

    // Here the offset comes through the environment variable rather than the flag. The shipped
    // binary must start and ignore it.
    ServerProcess s(
        {.env = {{"ORVELLE_TEST_CLOCK_OFFSET_FILE", t.path + "/clock"}}, .binary = shippedServerBinary()});
    std::string token = signUpAndVerify(s, "clock@example.com", "Correct-Horse1!")["token"];
    auto list = request("GET", s.url("/auth/sessions"), "", token);
    BOOST_TEST_REQUIRE(list.status == 200);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // A session time within one hour (3,600,000 ms) of the real clock shows the offset was not
    // applied. A 30-day shift would miss by 2,592,000,000 ms.
    BOOST_TEST(std::llabs(list.json[0]["created_at"].get<int64_t>() - now) < 3600'000); // the real time
    BOOST_TEST(s.log().find("test-clock-offset-file") == std::string::npos);
}

BOOST_AUTO_TEST_CASE(environment_and_default_data_directory)
{
    // No data-dir flag: data goes to $XDG_DATA_HOME/orvelle-server with a generated 0600 key. Settings come
    // from ORVELLE_* variables alone.
    TempDir home;
    // With `defaultFlags = false` the process gets no flags, so settings come from these variables
    // only. Port 0 lets the system choose a free port.
    ServerProcess s({.env = {{"XDG_DATA_HOME", home.path},
                             {"ORVELLE_LISTEN", "127.0.0.1:0"},
                             {"ORVELLE_ARGON2_MEMORY_KIB", "256"},
                             {"ORVELLE_ARGON2_ITERATIONS", "1"},
                             {"ORVELLE_ACCESS_TOKEN_TTL", "2m"}},
                     .defaultFlags = false});
    std::string dir = home.path + "/orvelle-server";
    struct stat st
    {
    };
    BOOST_TEST_REQUIRE(stat((dir + "/jwt.key").c_str(), &st) == 0);
    // Only the permission bits are compared, so the file-type bits in `st_mode` do not affect the
    // check.
    BOOST_TEST((st.st_mode & 0777) == 0600);
    BOOST_TEST(readFile(dir + "/jwt.key").size() >= 32u);
    BOOST_TEST(std::filesystem::exists(dir + "/orvelle.db"));
    BOOST_TEST(
        request("POST", s.url("/auth/signup"), loginBody("env@example.com", "Correct-Horse1!")).status ==
        200);
    // The mail log is polled because the mail may appear there after the signup reply has already
    // arrived.
    BOOST_TEST(
        waitFor([&] { return readFile(dir + "/mail.log").find("env@example.com") != std::string::npos; }));
    std::smatch m;
    std::string mail = readFile(dir + "/mail.log");
    BOOST_TEST_REQUIRE(
        std::regex_search(mail, m, std::regex("Your Orvelle verification code is ([0-9]{6})")));
    BOOST_TEST(s.log().find("Your Orvelle verification code is " + m[1].str()) !=
               std::string::npos); // stdout too
    auto v = request(
        "POST", s.url("/auth/verify"),
        Json{{"email", "env@example.com"}, {"code", m[1].str()}, {"device_info", deviceInfo("d")}}.dump());
    BOOST_TEST_REQUIRE(v.status == 200);
    std::string token = v.json["token"];
    std::string payload;
    // exp - iat follows ORVELLE_ACCESS_TOKEN_TTL
    auto d1 = token.find('.'), d2 = token.rfind('.');
    std::string part = token.substr(d1 + 1, d2 - d1 - 1);
    // Padding is restored to a multiple of 4. For example, a 22-character segment gets two '='
    // characters.
    while (part.size() % 4)
        part += '=';
    for (auto& c : part)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    unsigned char out[1024];
    // `EVP_DecodeBlock` returns a length rounded to whole 3-byte groups, which can include
    // trailing zero bytes. The text is therefore cut after its last '}' before parsing.
    int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(part.data()),
                            static_cast<int>(part.size()));
    Json claims = Json::parse(std::string(reinterpret_cast<char*>(out), n)
                                  .substr(0, std::string(reinterpret_cast<char*>(out), n).rfind('}') + 1));
    // A TTL of "2m" from the environment must give exactly 120 seconds between `iat` and `exp`.
    BOOST_TEST(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>() == 120);
}

// A bad key file stops the server with exit status 1, unlike the status 2 used for usage errors.
BOOST_AUTO_TEST_CASE(jwt_key_file_rules)
{
    TempDir t;
    // After the surrounding whitespace, "too-short" is 9 bytes, well under the 32-byte minimum.
    writeFile(t.path + "/short.key", "  too-short  \n");
    auto shortKey = runServer(
        {"--data-dir", t.path + "/d", "--listen", "127.0.0.1:0", "--jwt-secret-file", t.path + "/short.key"});
    BOOST_TEST(shortKey.status == 1);
    BOOST_TEST(shortKey.output.find("shorter than 32 bytes") != std::string::npos);
    // A key file named explicitly is never invented: instances of one deployment must share it.
    auto missing = runServer(
        {"--data-dir", t.path + "/d", "--listen", "127.0.0.1:0", "--jwt-secret-file", t.path + "/none.key"});
    BOOST_TEST(missing.status == 1);
    BOOST_TEST(missing.output.find("does not exist") != std::string::npos);
}

BOOST_AUTO_TEST_CASE(restart_keeps_accounts_and_migrates_once)
{
    TempDir t;
    std::string key = t.path + "/jwt.key";
    writeFile(key, "restart-key-0123456789abcdefghijklmnopqrstuvwxyz\n");
    // The database is given as a "sqlite:" URL to a file that outlives the first process.
    std::string db = "sqlite:" + t.path + "/keep.db";
    std::string token;
    {
        ServerProcess s({.db = db, .jwtKeyFile = key});
        token = signUpAndVerify(s, "keep@example.com", "Correct-Horse1!")["token"];
        BOOST_TEST(
            request("POST", s.url("/sync/upload"), R"({"encryptedData":"x","salt":"y","version":1})", token)
                .status == 200);
        // A clean stop must exit with 0 before the same database file is reopened.
        BOOST_TEST(s.stop() == 0);
    }
    // The same key file is passed again, so a token issued by the first process must still be
    // accepted here.
    ServerProcess again({.db = db, .jwtKeyFile = key});
    BOOST_TEST(request("GET", again.url("/sync/download"), "", token).json["encryptedData"] == "x");
    BOOST_TEST(
        request("POST", again.url("/auth/login"), loginBody("keep@example.com", "Correct-Horse1!")).status ==
        200);
}

// The curl handle is kept until after `stop()`, so its keep-alive connection to the server is
// still open while the server shuts down.
BOOST_AUTO_TEST_CASE(sigterm_stops_cleanly_with_idle_connections_open)
{
    ServerProcess s;
    // An idle keep-alive connection must not hold the stop up.
    CURL* curl = curl_easy_init();
    std::string sink;
    curl_easy_setopt(curl, CURLOPT_URL, s.url("/healthz").c_str());
    // The callback discards the body but returns the full size, so curl treats the transfer as
    // successful.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    BOOST_TEST(curl_easy_perform(curl) == CURLE_OK);
    BOOST_TEST(s.stop() == 0);
    curl_easy_cleanup(curl);
    BOOST_TEST(s.log().find("stopped") != std::string::npos);
}

BOOST_AUTO_TEST_CASE(serves_https_with_tls_flags)
{
    TempDir t;
    ChildProcess gen;
    // Generates a self-signed P-256 certificate whose subjectAltName is IP 127.0.0.1. Without that
    // entry, curl would reject the certificate for the loopback URL.
    gen.start({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", t.path + "/key.pem", "-out",
               t.path + "/cert.pem", "-days", "2", "-subj", "/CN=localhost", "-addext",
               "subjectAltName=IP:127.0.0.1"},
              t.path + "/openssl.log");
    int status = 0;
    waitpid(gen.pid, &status, 0);
    gen.pid = -1;
    BOOST_TEST_REQUIRE(WEXITSTATUS(status) == 0, readFile(t.path + "/openssl.log"));
    ServerProcess s({.args = {"--tls-cert", t.path + "/cert.pem", "--tls-key", t.path + "/key.pem"}});
    // The server must report an https base URL once both TLS flags are given.
    BOOST_TEST_REQUIRE(s.base().rfind("https://", 0) == 0u);
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, s.url("/healthz").c_str());
    // Trusting the generated certificate as the only CA lets curl verify the server without
    // disabling checks.
    curl_easy_setopt(curl, CURLOPT_CAINFO, (t.path + "/cert.pem").c_str());
    // Appends each received chunk to the string passed through `CURLOPT_WRITEDATA`, and returns
    // the chunk size to keep the transfer going.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t a, size_t b, void* u) {
            static_cast<std::string*>(u)->append(d, a * b);
            return a * b;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    BOOST_TEST(curl_easy_perform(curl) == CURLE_OK);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    BOOST_TEST(code == 200);
    BOOST_TEST(body == R"({"status":"ok"})");
}
