// The server's request handling (routing, authorization, JSON bodies, limits) on arbitrary requests,
// against a real SQLite store in a temporary folder. One account is signed up and verified first, so
// inputs can reach the authorized routes with its token.
#include "Api.h"
#include "Clock.h"
#include "Config.h"
#include "Db.h"
#include "FlatJson.h"
#include "Jwt.h"
#include "Mailer.h"
#include "Metrics.h"
#include "Store.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using namespace orvelle::server;

namespace {

struct Service
{
    std::filesystem::path dir;
    Config cfg;
    std::unique_ptr<DbPool> pool;
    std::unique_ptr<Store> store;
    std::unique_ptr<Jwt> jwt;
    std::unique_ptr<Mailer> mailer;
    Metrics metrics;
    std::unique_ptr<Api> api;
    std::string token;

    Service()
    {
        char pattern[] = "/tmp/orvelle-fuzz-server-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        dir = pattern;
        cfg.dataDir = dir.string();
        cfg.db = "sqlite:" + (dir / "orvelle.db").string();
        cfg.argon2.memoryKiB = 8;
        cfg.argon2.iterations = 1;
        cfg.maxVaultBytes = 64 * 1024;
        // The client address comes from the input's X-Forwarded-For line, so the per-client limits on
        // sign-up, reset and codes do not close those routes for the rest of a run.
        cfg.trustProxy = true;
        const std::string key(32, 'k');
        pool = std::make_unique<DbPool>(cfg.db, 2);
        store = std::make_unique<Store>(*pool);
        store->migrate(Clock::nowMs());
        jwt = std::make_unique<Jwt>(key);
        mailer = std::make_unique<Mailer>("log", cfg.mailFrom, cfg.dataDir);
        api = std::make_unique<Api>(cfg, *store, *jwt, key, *mailer, metrics);
        signUp();
    }

    ~Service()
    {
        api.reset();
        mailer.reset();
        store.reset();
        pool.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    HttpResponse post(const std::string& path, const nlohmann::json& body)
    {
        HttpRequest request;
        request.method = "POST";
        request.path = path;
        request.body = body.dump();
        request.peerAddress = "127.0.0.1";
        return api->handle(request);
    }

    void signUp()
    {
        const nlohmann::json device = {
            {"device_id", "fuzz"}, {"device_name", "fuzz"}, {"device_type", "linux"}};
        const std::string email = "fuzz@example.com";
        if (post("/auth/signup", {{"email", email}, {"password", "Fuzzing-Pass1!"}, {"device_info", device}})
                .status != 200)
            std::abort();
        // The mailer writes the code to mail.log from its own thread.
        std::string code;
        for (int i = 0; i < 500 && code.empty(); ++i) {
            std::ifstream in(dir / "mail.log");
            std::stringstream text;
            text << in.rdbuf();
            std::smatch match;
            const std::string log = text.str();
            if (std::regex_search(log, match, std::regex("\\b([0-9]{6})\\b")))
                code = match[1];
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const HttpResponse verified =
            post("/auth/verify", {{"email", email}, {"code", code}, {"device_info", device}});
        if (verified.status != 200)
            std::abort();
        token = nlohmann::json::parse(verified.body).at("token").get<std::string>();
    }
};

Service& service()
{
    static Service instance;
    return instance;
}

// Splits off the text up to the next '\n'.
std::string takeLine(std::string& rest)
{
    const size_t end = rest.find('\n');
    std::string line = rest.substr(0, end);
    rest.erase(0, end == std::string::npos ? rest.size() : end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Service& s = service();
    if (size == 0)
        return 0;
    // First byte: 0 no authorization, 1 the account's token, otherwise the header line from the input.
    const uint8_t authMode = data[0] % 3;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    HttpRequest request;
    request.method = takeLine(rest);
    request.path = takeLine(rest);
    const std::string authorization = takeLine(rest);
    request.forwardedFor = takeLine(rest);
    request.peerAddress = "127.0.0.1";
    request.authorization = authMode == 0   ? std::string()
                            : authMode == 1 ? "Bearer " + s.token
                                            : authorization;
    request.body = rest;
    if (request.body.size() > s.api->bodyLimit(request.path))
        return 0; // the HTTP layer refuses these before the routes see them
    // The quick reader of flat bodies must agree with the general parser wherever it accepts a text.
    if (const auto flat = parseFlatObject(request.body)) {
        const auto full = nlohmann::ordered_json::parse(request.body, nullptr, false);
        if (full.is_discarded() || *flat != full)
            std::abort();
    }
    (void)Api::routeLabel(request.method, request.path);
    (void)Api::lane(request.path);
    const HttpResponse response = s.api->handle(request);
    if (response.status < 200 || response.status > 599)
        std::abort();
    if (response.contentType == "application/json" && !response.body.empty() &&
        !nlohmann::json::accept(response.body))
        std::abort();
    return 0;
}
