// The service over real HTTP on 127.0.0.1, backed by SQLite: account life, every failure of the route table,
// the abuse limits, and isolation between accounts.
#define BOOST_TEST_MODULE server_api_sqlite
#include "Crypto.h"
#include "Db.h"
#include "support/Fixtures.h"
#include "support/Flows.h"

#include <boost/test/unit_test.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

using namespace orvelle::test;

namespace {

const std::string kPassword = "Correct-Horse1!";

std::string verifyBody(const std::string& email, const std::string& code)
{
    return Json{{"email", email}, {"code", code}, {"device_info", deviceInfo("d")}}.dump();
}

std::string makeToken(const std::string& headerJson, const Json& payload, const std::string& key,
                      bool sha512 = false)
{
    std::string input = srv::base64UrlEncode(headerJson) + "." + srv::base64UrlEncode(payload.dump());
    std::string sig;
    if (sha512) {
        unsigned char md[64];
        unsigned int len = 0;
        HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), md, &len);
        sig.assign(reinterpret_cast<char*>(md), len);
    } else {
        sig = srv::hmacSha256(key, input);
    }
    return input + "." + srv::base64UrlEncode(sig);
}

Json claimsOf(const std::string& token)
{
    auto d1 = token.find('.'), d2 = token.rfind('.');
    std::string payload;
    srv::base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1), payload);
    return Json::parse(payload);
}

} // namespace

BOOST_AUTO_TEST_CASE(account_life_from_signup_to_deletion)
{
    ServerProcess s;
    accountLifeFlow(s, "life@example.com");
}

BOOST_AUTO_TEST_CASE(request_shape_errors)
{
    ServerProcess s({.args = {"--max-vault-bytes", "4KiB"}});
    auto tokens = signUpAndVerify(s, "shape@example.com", kPassword);
    std::string token = tokens["token"];

    struct Case
    {
        std::string method, path;
        bool auth;
        std::string body;
        long status;
        std::string error;
        std::string allow = {}; // the Allow header of a 405
    };
    const std::string dev = deviceInfo("d").dump();
    const std::vector<Case> cases = {
        {"POST", "/auth/login", false, "not json", 400, "Invalid request"},
        {"POST", "/auth/login", false, "[1,2]", 400, "Invalid request"},
        {"POST", "/auth/login", false, R"({"email":"a@b.cd"})", 400, "Invalid request"},
        {"POST", "/auth/login", false, R"({"email":5,"password":"x","device_info":)" + dev + "}", 400,
         "Invalid request"},
        {"POST", "/auth/login", false, R"({"email":"a@b.cd","password":"x","device_info":"pc"})", 400,
         "Invalid request"},
        {"POST", "/auth/signup", false, R"({"email":"a@b.cd","password":null,"device_info":)" + dev + "}",
         400, "Invalid request"},
        {"POST", "/auth/verify", false, R"({"email":"a@b.cd","code":123456,"device_info":)" + dev + "}", 400,
         "Invalid request"},
        {"POST", "/auth/refresh", false, R"({"refresh_token":7})", 400, "Invalid request"},
        {"POST", "/auth/reset-password", false, R"({"email":"a@b.cd","code":"123456"})", 400,
         "Invalid request"},
        {"POST", "/sync/upload", true, R"({"encryptedData":"x","salt":"y","version":"1"})", 400,
         "Invalid request"},
        {"POST", "/sync/upload", true, R"({"encryptedData":"x","salt":"y","version":1.5})", 400,
         "Invalid request"},
        {"POST", "/sync/upload", true, R"({"encryptedData":1,"salt":"y","version":1})", 400,
         "Invalid request"},
        {"POST", "/sync/upload", true, R"({"encryptedData":"x","version":1})", 400, "Invalid request"},
        {"POST", "/sync/upload", true,
         R"({"encryptedData":")" + std::string(5000, 'A') + R"(","salt":"y","version":1})", 413,
         "Request too large"},
        {"POST", "/auth/login", false, std::string(70 * 1024, ' '), 413, "Request too large"},
        {"GET", "/auth/login", false, "", 405, "Method not allowed", "POST"},
        {"DELETE", "/sync/upload", true, "", 405, "Method not allowed", "POST"},
        {"POST", "/auth/sessions", true, "{}", 405, "Method not allowed", "GET, DELETE"},
        {"GET", "/auth/sessions/some-id", true, "", 405, "Method not allowed", "DELETE"},
        {"POST", "/terms", false, "", 405, "Method not allowed", "GET"},
        {"GET", "/nowhere", false, "", 404, "Not found"},
        {"GET", "/auth/sessions/", true, "", 404, "Not found"},
        {"DELETE", "/auth/sessions/a/b", true, "", 404, "Not found"},
        {"GET", "/sync/download?x=1", true, "", 404, "No vault found"},
    };
    for (const auto& c : cases) {
        BOOST_TEST_CONTEXT(c.method << " " << c.path << " " << c.body.substr(0, 60))
        {
            auto r = c.auth ? request(c.method, s.url(c.path), c.body, token)
                            : request(c.method, s.url(c.path), c.body);
            BOOST_TEST(r.status == c.status);
            BOOST_TEST(r.error() == c.error);
            BOOST_TEST(r.contentType == "application/json");
            BOOST_TEST((r.headers.count("allow") ? r.headers.at("allow") : "") == c.allow);
        }
    }
    // An upload just under the limit is accepted.
    std::string fits = Json{{"encryptedData", std::string(4000, 'A')}, {"salt", "y"}, {"version", 2}}.dump();
    BOOST_TEST(request("POST", s.url("/sync/upload"), fits, token).status == 200);
}

BOOST_AUTO_TEST_CASE(access_token_checks)
{
    ServerProcess s;
    auto tokens = signUpAndVerify(s, "tokens@example.com", kPassword);
    std::string good = tokens["token"];
    Json claims = claimsOf(good);
    BOOST_TEST(claims["sub"] == tokens["user"]["id"]);
    BOOST_TEST(claims["email"] == "tokens@example.com");
    BOOST_TEST(claims["sid"].is_string());
    BOOST_TEST(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>() == 3600);

    const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
    std::string none = srv::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                       srv::base64UrlEncode(claims.dump()) + ".";
    struct Case
    {
        std::string name;
        std::vector<std::string> headers;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no header", {}, "Unauthorized"},
        {"not bearer", {"Authorization: Basic " + good}, "Unauthorized"},
        {"garbage", {"Authorization: Bearer abc.def"}, "Unauthorized"},
        {"alg none", {"Authorization: Bearer " + none}, "Unauthorized"},
        {"HS512 with the same key",
         {"Authorization: Bearer " + makeToken(R"({"alg":"HS512","typ":"JWT"})", claims, s.jwtKey(), true)},
         "Unauthorized"},
        {"HS512 signature under an HS256 header",
         {"Authorization: Bearer " + makeToken(hs256, claims, s.jwtKey(), true)},
         "Unauthorized"},
        {"another key",
         {"Authorization: Bearer " + makeToken(hs256, claims, "some-other-key-that-is-long-enough-000")},
         "Unauthorized"},
        {"payload changed after signing",
         {"Authorization: Bearer " + good.substr(0, good.find('.') + 1) +
          srv::base64UrlEncode(Json{{"sub", "x"}, {"sid", claims["sid"]}, {"exp", claims["exp"]}}.dump()) +
          good.substr(good.rfind('.'))},
         "Unauthorized"},
        {"validly signed but unknown session",
         {"Authorization: Bearer " + makeToken(hs256,
                                               Json{{"sub", claims["sub"]},
                                                    {"email", "x"},
                                                    {"sid", "nope"},
                                                    {"iat", 0},
                                                    {"exp", claims["exp"]}},
                                               s.jwtKey())},
         "Unauthorized"},
        {"validly signed, expired",
         {"Authorization: Bearer " +
          makeToken(
              hs256,
              Json{{"sub", claims["sub"]}, {"email", "x"}, {"sid", claims["sid"]}, {"iat", 0}, {"exp", 1000}},
              s.jwtKey())},
         "Token expired"},
    };
    for (const auto& c : cases) {
        BOOST_TEST_CONTEXT(c.name)
        {
            auto r = request("GET", s.url("/auth/sessions"), "", c.headers);
            BOOST_TEST(r.status == 401);
            BOOST_TEST(r.error() == c.error);
        }
    }
    BOOST_TEST(request("GET", s.url("/auth/sessions"), "", good).status == 200);
    // The server's own token expires after its lifetime, and the refresh token then gives a new one.
    s.advanceClock(3601'000);
    auto expired = request("GET", s.url("/auth/sessions"), "", good);
    BOOST_TEST(expired.status == 401);
    BOOST_TEST(expired.error() == "Token expired");
    auto renewed =
        request("POST", s.url("/auth/refresh"), Json{{"refresh_token", tokens["refresh_token"]}}.dump());
    BOOST_TEST_REQUIRE(renewed.status == 200);
    BOOST_TEST(request("GET", s.url("/auth/sessions"), "", renewed.json["token"].get<std::string>()).status ==
               200);
    // A session unused for 90 days expires.
    s.advanceClock(91ll * 24 * 3600 * 1000);
    auto stale = request("POST", s.url("/auth/validate-and-refresh"),
                         Json{{"refresh_token", tokens["refresh_token"]}}.dump());
    BOOST_TEST(stale.status == 401);
    BOOST_TEST(stale.error() == "Session revoked or invalid");
}

BOOST_AUTO_TEST_CASE(signup_checks_and_no_account_discovery)
{
    ServerProcess s;
    const std::string dev = deviceInfo("d").dump();
    struct Case
    {
        std::string email, password;
        long status;
        std::string error;
    };
    const std::string rule =
        "Password must contain at least 8 characters, 1 uppercase letter, 1 number, and 1 special character";
    const std::vector<Case> cases = {
        {"not-an-address", kPassword, 400, "Please enter a valid email"},
        {"a@b", kPassword, 400, "Please enter a valid email"},
        {"two@@example.com", kPassword, 400, "Please enter a valid email"},
        {"spa ce@example.com", kPassword, 400, "Please enter a valid email"},
        {"x@example.com\r\nBcc: y@example.com", kPassword, 400, "Please enter a valid email"},
        {"ok@example.com", "Sh0rt!", 400, rule},
        {"ok@example.com", "nouppercase1!", 400, rule},
        {"ok@example.com", "NoDigits!!", 400, rule},
        {"ok@example.com", "NoSpecial11", 400, rule},
    };
    for (const auto& c : cases) {
        BOOST_TEST_CONTEXT(c.email << " / " << c.password)
        {
            auto r = request("POST", s.url("/auth/signup"), loginBody(c.email, c.password));
            BOOST_TEST(r.status == c.status);
            BOOST_TEST(r.error() == c.error);
        }
    }
    BOOST_TEST(s.mailLog().empty());

    // An address that already has an account gets the same reply as a new one; its owner gets a notice, no
    // code, and the password stays as it was.
    signUpAndVerify(s, "taken@example.com", kPassword);
    auto fresh = request("POST", s.url("/auth/signup"), loginBody("new@example.com", kPassword));
    auto taken = request("POST", s.url("/auth/signup"), loginBody("TAKEN@example.com", "Other-Passw0rd!"));
    BOOST_TEST(fresh.status == taken.status);
    BOOST_TEST(fresh.body == taken.body);
    BOOST_TEST(waitFor([&] { return s.mailCount("taken@example.com") == 2; }));
    BOOST_TEST(s.codeMailCount("taken@example.com") == 1);
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody("taken@example.com", kPassword)).status ==
               200);
    BOOST_TEST(
        request("POST", s.url("/auth/login"), loginBody("taken@example.com", "Other-Passw0rd!")).status ==
        401);

    // Login: unknown address and wrong password read the same.
    auto unknown = request("POST", s.url("/auth/login"), loginBody("nobody@example.com", kPassword));
    auto wrong = request("POST", s.url("/auth/login"), loginBody("taken@example.com", "Wrong-Passw0rd"));
    BOOST_TEST(unknown.status == 401);
    BOOST_TEST(unknown.body == wrong.body);

    // Forgot password: the same reply whether or not the account exists; mail only for a real one.
    auto f1 = request("POST", s.url("/auth/forgot-password"), R"({"email":"nobody@example.com"})");
    auto f2 = request("POST", s.url("/auth/forgot-password"), R"({"email":"taken@example.com"})");
    BOOST_TEST(f1.status == 200);
    BOOST_TEST(f1.body == f2.body);
    BOOST_TEST(request("POST", s.url("/auth/forgot-password"), R"({"email":"bad"})").error() ==
               "Please enter a valid email");
    BOOST_TEST(waitFor([&] { return s.codeMailCount("taken@example.com") == 2; }));
    s.flushMail();
    BOOST_TEST(s.mailCount("nobody@example.com") == 0);
}

BOOST_AUTO_TEST_CASE(a_code_activates_only_the_password_it_was_sent_for)
{
    ServerProcess s;
    codeCarriesItsPassword(s);
}

BOOST_AUTO_TEST_CASE(code_limits)
{
    ServerProcess s;
    const std::string email = "codes@example.com";
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    std::string code = s.codeFor(email);
    std::string wrong = code == "999999" ? "888888" : "999999";

    // A second request inside the minute gets the same reply and sends nothing.
    auto again = request("POST", s.url("/auth/signup"), loginBody(email, kPassword));
    BOOST_TEST(again.status == 200);
    s.advanceClock(59'000);
    BOOST_TEST(request("POST", s.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    s.flushMail();
    BOOST_TEST(s.codeMailCount(email) == 1);

    // Five wrong attempts kill the code: the sixth is refused even though it is right.
    for (int i = 0; i < 5; ++i)
        BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(email, wrong)).status == 400);
    auto sixth = request("POST", s.url("/auth/verify"), verifyBody(email, code));
    BOOST_TEST(sixth.status == 400);
    BOOST_TEST(sixth.error() == "Invalid or expired verification code");
    // Not-six-digit input is refused the same way.
    BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(email, "12345")).error() ==
               "Invalid or expired verification code");

    // A new code expires after 15 minutes.
    s.advanceClock(2'000);
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    std::string second = s.codeFor(email, 2);
    s.advanceClock(15 * 60'000 + 1'000);
    BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(email, second)).status == 400);

    // At most ten codes a day for one address.
    for (int i = 0; i < 12; ++i) {
        s.advanceClock(61'000);
        BOOST_TEST(request("POST", s.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    }
    s.flushMail();
    BOOST_TEST(s.codeMailCount(email) == 10);
    // The next day it works again, and the last code verifies.
    s.advanceClock(24ll * 3600 * 1000);
    BOOST_TEST(request("POST", s.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    std::string last = s.codeFor(email, 11);
    BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(email, last)).status == 200);
}

BOOST_AUTO_TEST_CASE(parallel_code_attempts_stay_within_the_limit)
{
    ServerProcess s;
    parallelCodeAttempts(s, "race@example.com");
}

BOOST_AUTO_TEST_CASE(login_limit_per_address)
{
    ServerProcess s;
    loginLimitFlow(s, "limit@example.com");
}

BOOST_AUTO_TEST_CASE(login_limit_per_client_address)
{
    ServerProcess s;
    // 100 failures from one client across many addresses block that client, also for a good account.
    signUpAndVerify(s, "victim@example.com", kPassword);
    for (int i = 0; i < 100; ++i)
        request("POST", s.url("/auth/login"),
                loginBody("spray" + std::to_string(i) + "@example.com", kPassword));
    auto r = request("POST", s.url("/auth/login"), loginBody("victim@example.com", kPassword));
    BOOST_TEST(r.status == 429);
    s.advanceClock(15 * 60'000 + 1'000);
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody("victim@example.com", kPassword)).status ==
               200);
}

BOOST_AUTO_TEST_CASE(per_client_request_limits)
{
    ServerProcess s({.args = {"--trust-proxy"}});
    struct Case
    {
        std::string path, body;
        long status; // the reply while under the limit
    };
    const std::string email = "flood@example.com";
    const std::vector<Case> cases = {
        {"/auth/signup", loginBody(email, kPassword), 200},
        {"/auth/forgot-password", Json{{"email", email}}.dump(), 200},
        {"/auth/reset-password",
         Json{{"email", email}, {"code", "000000"}, {"new_password", kPassword}}.dump(), 400},
    };
    // Each route takes 20 requests an hour from one client address; the 21st is refused, other clients pass.
    auto client = [](std::size_t i) { return "203.0.113." + std::to_string(i + 1); };
    auto post = [&](std::size_t i, const std::string& from) {
        return request("POST", s.url(cases[i].path), cases[i].body,
                       std::vector<std::string>{"X-Forwarded-For: " + from});
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        BOOST_TEST_CONTEXT(cases[i].path)
        {
            for (int n = 0; n < 20; ++n)
                BOOST_TEST(post(i, client(i)).status == cases[i].status);
            auto refused = post(i, client(i));
            BOOST_TEST(refused.status == 429);
            BOOST_TEST(refused.error() == "Too many attempts. Try again later.");
            BOOST_TEST(post(i, "198.51.100.7").status == cases[i].status);
        }
    }
    // The window is an hour.
    s.advanceClock(59 * 60'000);
    for (std::size_t i = 0; i < cases.size(); ++i)
        BOOST_TEST(post(i, client(i)).status == 429, cases[i].path);
    s.advanceClock(2 * 60'000);
    for (std::size_t i = 0; i < cases.size(); ++i)
        BOOST_TEST(post(i, client(i)).status == cases[i].status, cases[i].path);
}

BOOST_AUTO_TEST_CASE(per_client_wrong_code_limit)
{
    ServerProcess s({.args = {"--trust-proxy"}});
    const std::string email = "patient@example.com";
    const std::vector<std::string> owner = {"X-Forwarded-For: 192.0.2.10"},
                                   guesser = {"X-Forwarded-For: 192.0.2.66"};
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, kPassword), owner).status ==
                       200);
    std::string code = s.codeFor(email);
    std::string wrong = code == "123456" ? "654321" : "123456";

    // 100 wrong codes from one client, at verify and reset-password together, spread over many addresses so
    // that no single code dies of its own five attempts.
    for (int i = 0; i < 80; ++i) {
        std::string guessed = "guess" + std::to_string(i) + "@example.com";
        BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(guessed, wrong), guesser).status == 400);
    }
    for (int i = 0; i < 20; ++i) {
        Json body{{"email", "guess" + std::to_string(i) + "@example.com"},
                  {"code", wrong},
                  {"new_password", kPassword}};
        BOOST_TEST(request("POST", s.url("/auth/reset-password"), body.dump(), guesser).status == 400);
    }
    // Then that client is refused even with the right code, which stays good for its owner elsewhere.
    auto refused = request("POST", s.url("/auth/verify"), verifyBody(email, code), guesser);
    BOOST_TEST(refused.status == 429);
    BOOST_TEST(refused.error() == "Too many attempts. Try again later.");
    BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(email, code), owner).status == 200);
    // After 15 minutes the guesser's codes are checked again.
    s.advanceClock(15 * 60'000 + 1'000);
    BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(email, wrong), guesser).status == 400);
}

BOOST_AUTO_TEST_CASE(stale_accounts_and_limit_rows_are_pruned)
{
    // Two runs on one SQLite file and one clock: the second starts a week later and prunes at start-up.
    TempDir t;
    const std::string dbFile = t.path + "/prune.db", clock = t.path + "/clock", key = t.path + "/jwt.key";
    writeFile(clock, "0");
    writeFile(key, "prune-key-0123456789abcdefghijklmnopqrstuvwxyz\n");
    const ServerProcess::Options opts{.db = "sqlite:" + dbFile, .jwtKeyFile = key, .clockFile = clock};
    auto count = [&](const std::string& sql, std::vector<srv::Param> params = {}) {
        return srv::toInt(srv::openSqlite(dbFile)->exec(sql, params).at(0).at(0));
    };
    auto login = [](ServerProcess& s, const std::string& email) {
        return request("POST", s.url("/auth/login"), loginBody(email, kPassword)).status;
    };
    const int64_t day = 24ll * 3600 * 1000;
    {
        ServerProcess s(opts);
        signUpAndVerify(s, "kept@example.com", kPassword);
        BOOST_TEST_REQUIRE(
            request("POST", s.url("/auth/signup"), loginBody("stale@example.com", kPassword)).status == 200);
        s.codeFor("stale@example.com");
        writeFile(clock, std::to_string(6 * day));
        BOOST_TEST_REQUIRE(
            request("POST", s.url("/auth/signup"), loginBody("young@example.com", kPassword)).status == 200);
        BOOST_TEST(login(s, "stale@example.com") == 403);
        BOOST_TEST(count("SELECT COUNT(*) FROM codes WHERE email = $1", {"stale@example.com"}) == 1);
        BOOST_TEST(count("SELECT COUNT(*) FROM limit_events") > 0);
        BOOST_TEST(s.stop() == 0);
    }
    writeFile(clock, std::to_string(7 * day + 60'000));
    ServerProcess s(opts);
    BOOST_TEST(count("SELECT COUNT(*) FROM limit_events") == 0);
    BOOST_TEST(count("SELECT COUNT(*) FROM codes WHERE email = $1", {"stale@example.com"}) == 0);
    BOOST_TEST(login(s, "stale@example.com") == 401); // gone
    BOOST_TEST(login(s, "young@example.com") == 403); // signed up six days ago: still waits for its code
    BOOST_TEST(login(s, "kept@example.com") == 200);
}

BOOST_AUTO_TEST_CASE(device_texts_are_stored_as_valid_utf8)
{
    ServerProcess s({.args = {"--trust-proxy"}});
    deviceTextsFlow(s);
}

BOOST_AUTO_TEST_CASE(upgrade_from_the_first_schema)
{
    TempDir t;
    upgradeFromFirstSchema("sqlite:" + t.path + "/first.db");
}

BOOST_AUTO_TEST_CASE(password_reset)
{
    ServerProcess s;
    const std::string email = "reset@example.com";
    auto first = signUpAndVerify(s, email, kPassword);
    BOOST_TEST_REQUIRE(
        request("POST", s.url("/auth/forgot-password"), Json{{"email", " Reset@Example.com "}}.dump())
            .status == 200);
    std::string code = s.codeFor(email, 2);
    BOOST_TEST(s.mailLog().find("Your Orvelle password reset code is " + code) != std::string::npos);
    auto reset = [&](const std::string& c, const std::string& pw) {
        return request("POST", s.url("/auth/reset-password"),
                       Json{{"email", email}, {"code", c}, {"new_password", pw}}.dump());
    };
    auto weak = reset(code, "weak");
    BOOST_TEST(weak.status == 400);
    BOOST_TEST(
        weak.error() ==
        "Password must contain at least 8 characters, 1 uppercase letter, 1 number, and 1 special character");
    auto bad = reset(code == "123456" ? "654321" : "123456", "New-Passw0rd!");
    BOOST_TEST(bad.status == 400);
    BOOST_TEST(bad.error() == "Invalid or expired reset code");
    // A verification code is no reset code.
    BOOST_TEST(reset(s.codeFor(email, 1), "New-Passw0rd!").status == 400);
    BOOST_TEST(reset(code, "New-Passw0rd!").status == 200);
    BOOST_TEST(reset(code, "Newer-Passw0rd!").error() == "Invalid or expired reset code");
    // Every session of the account is revoked; only the new password logs in.
    BOOST_TEST(request("GET", s.url("/auth/sessions"), "", first["token"].get<std::string>()).status == 401);
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody(email, kPassword)).status == 401);
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody(email, "New-Passw0rd!")).status == 200);
}

BOOST_AUTO_TEST_CASE(accounts_are_isolated)
{
    ServerProcess s;
    std::string a = signUpAndVerify(s, "alice@example.com", kPassword)["token"];
    std::string b = signUpAndVerify(s, "bob@example.com", kPassword)["token"];
    BOOST_TEST(
        request("POST", s.url("/sync/upload"), R"({"encryptedData":"alice-data","salt":"s","version":1})", a)
            .status == 200);

    // Bob sees no vault, and deleting "his" vault leaves Alice's alone.
    BOOST_TEST(request("GET", s.url("/sync/download"), "", b).status == 404);
    BOOST_TEST(request("DELETE", s.url("/sync/forgot-master-password"), "", b).error() == "No vault found");
    // Bob cannot revoke Alice's session: it reads as not found.
    std::string aliceSession = request("GET", s.url("/auth/sessions"), "", a).json[0]["session_id"];
    auto steal = request("DELETE", s.url("/auth/sessions/" + aliceSession), "", b);
    BOOST_TEST(steal.status == 404);
    BOOST_TEST(steal.error() == "Session not found");
    // Bob's session list holds only his own; his revoke-all and account deletion do not touch Alice.
    auto bobs = request("GET", s.url("/auth/sessions"), "", b);
    BOOST_TEST(bobs.json.size() == 1u);
    BOOST_TEST(bobs.json[0]["session_id"] != aliceSession);
    BOOST_TEST(
        request("POST", s.url("/sync/upload"), R"({"encryptedData":"bob-data","salt":"t","version":3})", b)
            .status == 200);
    BOOST_TEST(request("DELETE", s.url("/auth/delete-account"), "", b).status == 200);
    auto alice = request("GET", s.url("/sync/download"), "", a);
    BOOST_TEST(alice.status == 200);
    BOOST_TEST(alice.json["encryptedData"] == "alice-data");
    BOOST_TEST(request("GET", s.url("/auth/sessions"), "", a).json.size() == 1u);
}

BOOST_AUTO_TEST_CASE(vault_upload_keeps_created_at_and_deletes)
{
    ServerProcess s;
    std::string t = signUpAndVerify(s, "vault@example.com", kPassword)["token"];
    auto up1 =
        request("POST", s.url("/sync/upload"), R"({"encryptedData":"one","salt":"s1","version":1})", t);
    BOOST_TEST_REQUIRE(up1.status == 200);
    s.advanceClock(5'000);
    auto up2 =
        request("POST", s.url("/sync/upload"), R"({"encryptedData":"two","salt":"s2","version":2})", t);
    BOOST_TEST_REQUIRE(up2.status == 200);
    BOOST_TEST(up2.json["lastModified"].get<int64_t>() >= up1.json["lastModified"].get<int64_t>() + 5'000);
    auto down = request("GET", s.url("/sync/download"), "", t);
    BOOST_TEST(down.json["encryptedData"] == "two");
    BOOST_TEST(down.json["salt"] == "s2");
    BOOST_TEST(down.json["version"] == 2);
    BOOST_TEST(down.json["createdAt"] == up1.json["lastModified"]);
    BOOST_TEST(down.json["lastModified"] == up2.json["lastModified"]);
    // Stored as received: text that needs escaping comes back unchanged.
    const std::string odd = "quote\" back\\ line\n tab\t \u00e9\u20ac \x01 end";
    BOOST_TEST(request("POST", s.url("/sync/upload"),
                       Json{{"encryptedData", odd}, {"salt", "s\"3"}, {"version", 3}}.dump(), t)
                   .status == 200);
    auto oddDown = request("GET", s.url("/sync/download"), "", t);
    BOOST_TEST(oddDown.json["encryptedData"] == odd);
    BOOST_TEST(oddDown.json["salt"] == "s\"3");
    BOOST_TEST(request("DELETE", s.url("/sync/forgot-master-password"), "", t).status == 200);
    BOOST_TEST(request("GET", s.url("/sync/download"), "", t).error() == "No vault found");
    BOOST_TEST(request("DELETE", s.url("/sync/forgot-master-password"), "", t).status == 404);
}

BOOST_AUTO_TEST_CASE(metrics_series_stay_bounded_and_the_token_is_checked)
{
    ServerProcess s({.args = {"--metrics-token", "metrics-secret"}});
    // Made-up methods all count as "other": none adds a series of its own.
    for (const char* method : {"BREW", "WHEN", "X-SCAN", "PROPFIND"})
        BOOST_TEST(request(method, s.url("/healthz")).status == 405);
    const struct
    {
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {{}, 401},
        {{"Authorization: Bearer wrong-secret!"}, 401}, // same length
        {{"Authorization: Bearer metrics-secre"}, 401},
        {{"Authorization: Bearer metrics-secret-and-more"}, 401},
        {{"Authorization: Basic metrics-secret"}, 401},
        {{"Authorization: metrics-secret"}, 401},
        {{"Authorization: Bearer metrics-secret"}, 200},
    };
    std::string body;
    for (const auto& c : cases) {
        auto r = request("GET", s.url("/metrics"), "", c.headers);
        BOOST_TEST(r.status == c.status, (c.headers.empty() ? "no header" : c.headers[0]));
        if (c.status == 401)
            BOOST_TEST(r.error() == "Unauthorized");
        else
            body = r.body;
    }
    BOOST_TEST(body.find("route=\"/healthz\",method=\"other\",status=\"405\"} 4") != std::string::npos, body);
    for (const char* made_up : {"BREW", "WHEN", "X-SCAN", "PROPFIND"})
        BOOST_TEST(body.find(made_up) == std::string::npos);
    BOOST_TEST(body.find("route=\"/metrics\",method=\"GET\",status=\"401\"} 6") != std::string::npos);
}

BOOST_AUTO_TEST_CASE(health_metrics_and_pages)
{
    ServerProcess s;
    std::string t = signUpAndVerify(s, "ops@example.com", kPassword)["token"];
    request("POST", s.url("/sync/upload"), R"({"encryptedData":"12345678","salt":"ab","version":1})", t);
    auto h = request("GET", s.url("/healthz"));
    BOOST_TEST(h.status == 200);
    BOOST_TEST(h.json == Json({{"status", "ok"}}));
    auto m = request("GET", s.url("/metrics"));
    BOOST_TEST(m.status == 200);
    BOOST_TEST(m.contentType.find("text/plain") == 0u);
    BOOST_TEST(
        m.body.find("orvelle_http_requests_total{route=\"/auth/verify\",method=\"POST\",status=\"200\"} 1") !=
        std::string::npos);
    BOOST_TEST(m.body.find("orvelle_http_request_duration_seconds_bucket{le=\"+Inf\"}") != std::string::npos);
    BOOST_TEST(m.body.find("orvelle_accounts 1\n") != std::string::npos);
    BOOST_TEST(m.body.find("orvelle_vault_bytes 10\n") != std::string::npos);
    for (const char* page : {"/terms", "/privacy", "/security"}) {
        auto p = request("GET", s.url(page));
        BOOST_TEST(p.status == 200);
        BOOST_TEST(p.contentType.find("text/html") == 0u);
        BOOST_TEST(p.body.find("<html") != std::string::npos);
    }
    std::filesystem::create_directories(s.dataDir() + "/pages");
    writeFile(s.dataDir() + "/pages/terms.html", "<html>our own terms</html>");
    BOOST_TEST(request("GET", s.url("/terms")).body == "<html>our own terms</html>");

    // The request log names method, path and status, and no secret.
    std::string log = s.log();
    BOOST_TEST(log.find("POST /auth/verify 200") != std::string::npos);
    BOOST_TEST(log.find(t) == std::string::npos);
    BOOST_TEST(log.find(kPassword) == std::string::npos);
}
