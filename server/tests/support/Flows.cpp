/*
 * Runs end-to-end flows against a live server process, sending real HTTP requests and checking
 * each reply's status, "error" text and JSON. accountLifeFlow is table-driven: runSteps takes its
 * list of Step records in order and shares one map of named variables between them. Tokens, codes
 * and session ids that one step's check stores there feed later steps' bodies, bearer headers and
 * ${name} paths. The other flows call request directly, read codes from the server's mail log and
 * move the server's clock with advanceClock, and some race threads against each other.
 * upgradeFromFirstSchema writes the first schema and its rows into a database before a server is
 * started on it.
 */
#include "Flows.h"

#include "Crypto.h"
#include "Db.h"

#include <atomic>
#include <boost/test/unit_test.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace orvelle::test {

namespace {

// One password for every account these flows create, so later logins need no variable for it.
const std::string kPassword = "Correct-Horse1!";

// Verify body with a device named "d"; parallelCodeAttempts has a local lambda of the same name
// that shadows this one inside it.
std::string verifyBody(const std::string& email, const std::string& code)
{
    return Json{{"email", email}, {"code", code}, {"device_info", deviceInfo("d")}}.dump();
}

// One request and what its reply must be. A step with an empty method only runs check with a
// default HttpResult, so such a step must set check.
struct Step
{
    std::string name;
    std::string method, path; // method "" = a local action only
    // Looked up with vars.at, so a name no earlier step stored throws std::out_of_range.
    std::string bearer;       // name of a variable that holds the token, or ""
    // Gets the variables so it can use values captured earlier; left empty, the request is sent
    // with an empty body.
    std::function<std::string(std::map<std::string, std::string>&)> body;
    // Not compared for local steps, which carry 0.
    long status;
    std::string error; // expected "error" text, or "" when the reply must not carry one
    // Runs only when the status matched, and may store values in the map for later steps.
    std::function<void(const HttpResult&, std::map<std::string, std::string>&)> check;
};

// Replaces each "${name}" with that variable's value, for every variable in map order; for example
// {sid1: "abc"} turns "/auth/sessions/${sid1}" into "/auth/sessions/abc". A placeholder with no
// variable stays as written.
std::string expand(std::string text, const std::map<std::string, std::string>& vars)
{
    for (const auto& [k, v] : vars) {
        std::string key = "${" + k + "}";
        // The search resumes after the inserted value, so a value that contains its own
        // placeholder is not expanded again and again.
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + v.size()))
            text.replace(pos, key.size(), v);
    }
    return text;
}

// A failing step does not stop the run: later steps still go out, and any that read a variable the
// failed step never stored throw from vars.at.
void runSteps(ServerProcess& s, const std::vector<Step>& steps, std::map<std::string, std::string>& vars)
{
    for (const auto& step : steps) {
        // Labels every failure inside with the step's name.
        BOOST_TEST_CONTEXT("step: " << step.name)
        {
            if (step.method.empty()) {
                step.check(HttpResult{}, vars);
                continue;
            }
            std::string body = step.body ? step.body(vars) : "";
            std::vector<std::string> headers;
            if (!step.bearer.empty())
                headers.push_back("Authorization: Bearer " + vars.at(step.bearer));
            HttpResult r = request(step.method, s.url(expand(step.path, vars)), body, headers);
            // The body goes into the message, so a wrong status shows the server's reply.
            BOOST_TEST(r.status == step.status, "status " << r.status << " body " << r.body);
            BOOST_TEST(r.error() == step.error);
            // check reads fields of the expected reply and fills variables, so it is skipped when
            // the status already shows a different reply.
            if (r.status == step.status && step.check)
                step.check(r, vars);
        }
    }
}

} // namespace

// Takes one account from sign-up through verification, two devices, session revocation, account
// deletion and a fresh sign-up at the same address. creds, refreshBody and keepTokens build the
// step pieces. keepTokens checks a token reply and stores token<suffix>, refresh<suffix> and user.
void accountLifeFlow(ServerProcess& s, const std::string& email)
{
    std::map<std::string, std::string> vars{{"email", email}};
    // Captures email and the device by value, so the returned body factory ignores the variables
    // it is given.
    auto creds = [email](const std::string& device) {
        return [email, device](auto&) { return loginBody(email, kPassword, device); };
    };
    auto refreshBody = [](const std::string& var) {
        return [var](std::map<std::string, std::string>& v) {
            return Json{{"refresh_token", v.at(var)}}.dump();
        };
    };
    auto keepTokens = [](const std::string& suffix) {
        return [suffix](const HttpResult& r, std::map<std::string, std::string>& v) {
            BOOST_TEST(r.json["token"].is_string());
            BOOST_TEST(r.json["refresh_token"].is_string());
            BOOST_TEST(r.json["user"]["id"].is_string());
            BOOST_TEST(r.json["user"]["email"] == v.at("email"));
            v["token" + suffix] = r.json["token"];
            v["refresh" + suffix] = r.json["refresh_token"];
            v["user"] = r.json["user"]["id"];
        };
    };

    // Variables filled along the way: code, token1/refresh1 (laptop), token2/refresh2 (phone),
    // sid1, token2b, token3, code2 and token4.
    std::vector<Step> steps = {
        {"sign up (address given in mixed case with spaces)", "POST", "/auth/signup", "",
         [email](auto&) {
             // The address is upper-cased and padded with spaces here. Every later step uses email
             // as passed in, so they find the account only if the server trims and folds the case
             // to match.
             std::string shouted = email;
             for (auto& c : shouted)
                 c = static_cast<char>(toupper(c));
             return loginBody("  " + shouted + " ", kPassword, "laptop");
         },
         200, "", [](const HttpResult& r, auto&) { BOOST_TEST(r.json["message"].is_string()); }},
        {"read the code from the mail log",
         "",
         "",
         "",
         {},
         0,
         "",
         [&s, email](const HttpResult&, std::map<std::string, std::string>& v) {
             // Local step: blocks until the sign-up mail is logged, then keeps its code for the
             // verify steps.
             v["code"] = s.codeFor(email);
         }},
        {"login before verification",
         "POST",
         "/auth/login",
         "",
         creds("laptop"),
         403,
         "Please verify your email before logging in",
         {}},
        {"verify creates the first session", "POST", "/auth/verify", "",
         [](std::map<std::string, std::string>& v) {
             // Spends the code and creates the laptop's session, whose tokens keepTokens("1")
             // stores.
             return Json{
                 {"email", v.at("email")}, {"code", v.at("code")}, {"device_info", deviceInfo("laptop")}}
                 .dump();
         },
         200, "", keepTokens("1")},
        {"the code is single-use",
         "POST",
         "/auth/verify",
         "",
         [](std::map<std::string, std::string>& v) {
             // The same body as the step before, sent again after the code was used.
             return Json{
                 {"email", v.at("email")}, {"code", v.at("code")}, {"device_info", deviceInfo("laptop")}}
                 .dump();
         },
         400,
         "Invalid or expired verification code",
         {}},
        {"login from a second device", "POST", "/auth/login", "", creds("phone"), 200, "", keepTokens("2")},
        {"upload a vault", "POST", "/sync/upload", "token1",
         [](auto&) {
             return Json{{"encryptedData", "c2VjcmV0"}, {"salt", "c2FsdA=="}, {"version", 1}}.dump();
         },
         200, "", [](const HttpResult& r, auto&) { BOOST_TEST(r.json["lastModified"].is_number_integer()); }},
        {"list sessions from the second device",
         "GET",
         "/auth/sessions",
         "token2",
         {},
         200,
         "",
         [](const HttpResult& r, std::map<std::string, std::string>& v) {
             // REQUIRE stops this check when the shape is wrong, since the lines below index two
             // entries.
             BOOST_TEST_REQUIRE(r.json.is_array());
             BOOST_TEST_REQUIRE(r.json.size() == 2u);
             // newest first: the phone's session, which is also the caller's
             BOOST_TEST(r.json[0]["device_name"] == "phone");
             BOOST_TEST(r.json[0]["is_current"] == true);
             BOOST_TEST(r.json[1]["device_name"] == "laptop");
             BOOST_TEST(r.json[1]["is_current"] == false);
             for (const auto& o : r.json) {
                 for (const char* k :
                      {"session_id", "device_name", "device_type", "device_os_version", "app_version"})
                     BOOST_TEST(o[k].is_string(), k);
                 BOOST_TEST(o["created_at"].is_number_integer());
                 BOOST_TEST(o["last_active"].is_number_integer());
                 BOOST_TEST(o["is_current"].is_boolean());
                 BOOST_TEST(!o.contains("city")); // unknown without a trusted proxy
             }
             BOOST_TEST(r.json[0]["device_os_version"] == "Debian GNU/Linux 12");
             // The older, laptop session; the revoke steps put it into their path as ${sid1}.
             v["sid1"] = r.json[1]["session_id"];
         }},
        {"revoke the laptop's session", "DELETE", "/auth/sessions/${sid1}", "token2", {}, 200, "", {}},
        {"its access token stops working at once",
         "GET",
         "/sync/download",
         "token1",
         {},
         401,
         "Unauthorized",
         {}},
        {"its refresh token is refused",
         "POST",
         "/auth/refresh",
         "",
         refreshBody("refresh1"),
         401,
         "Invalid refresh token",
         {}},
        {"and session validation says revoked",
         "POST",
         "/auth/validate-and-refresh",
         "",
         refreshBody("refresh1"),
         401,
         "Session revoked or invalid",
         {}},
        {"revoking it again finds nothing",
         "DELETE",
         "/auth/sessions/${sid1}",
         "token2",
         {},
         404,
         "Session not found",
         {}},
        {"the phone's refresh token still works", "POST", "/auth/refresh", "", refreshBody("refresh2"), 200,
         "",
         [](const HttpResult& r, std::map<std::string, std::string>& v) { v["token2b"] = r.json["token"]; }},
        {"validate-and-refresh too", "POST", "/auth/validate-and-refresh", "", refreshBody("refresh2"), 200,
         "", [](const HttpResult& r, auto&) { BOOST_TEST(r.json["token"].is_string()); }},
        {"the refreshed token reads the vault",
         "GET",
         "/sync/download",
         "token2b",
         {},
         200,
         "",
         [](const HttpResult& r, auto&) {
             // Expects the very values the upload step sent, so the vault came back unchanged.
             BOOST_TEST(r.json["encryptedData"] == "c2VjcmV0");
             BOOST_TEST(r.json["salt"] == "c2FsdA==");
             BOOST_TEST(r.json["version"] == 1);
             BOOST_TEST(r.json["createdAt"].is_number_integer());
             BOOST_TEST(r.json["lastModified"].is_number_integer());
         }},
        {"revoke all", "DELETE", "/auth/sessions", "token2", {}, 200, "", {}},
        {"every token of the account is dead",
         "GET",
         "/auth/sessions",
         "token2b",
         {},
         401,
         "Unauthorized",
         {}},
        {"the phone's refresh token too",
         "POST",
         "/auth/refresh",
         "",
         refreshBody("refresh2"),
         401,
         "Invalid refresh token",
         {}},
        {"log in again", "POST", "/auth/login", "", creds("desktop"), 200, "", keepTokens("3")},
        {"the vault survived revoking sessions", "GET", "/sync/download", "token3", {}, 200, "", {}},
        {"delete the account", "DELETE", "/auth/delete-account", "token3", {}, 200, "", {}},
        {"its token is dead", "GET", "/sync/download", "token3", {}, 401, "Unauthorized", {}},
        {"its password is gone",
         "POST",
         "/auth/login",
         "",
         creds("desktop"),
         401,
         "Invalid email or password",
         {}},
        {"the address can sign up afresh", "POST", "/auth/signup", "", creds("desktop"), 200, "", {}},
        {"verify the new account",
         "",
         "",
         "",
         {},
         0,
         "",
         [&s, email](const HttpResult&, std::map<std::string, std::string>& v) {
             // The count is per address: the first code mail is the original sign-up's, so the new
             // account's code is the second.
             v["code2"] = s.codeFor(email, 2); // waits for the mail, which goes out after the reply
         }},
        {"verify", "POST", "/auth/verify", "",
         [](std::map<std::string, std::string>& v) {
             // Uses code2, the code from the second sign-up; the first code was spent before the
             // account was deleted.
             return Json{{"email", v.at("email")}, {"code", v.at("code2")}, {"device_info", deviceInfo("d")}}
                 .dump();
         },
         200, "", keepTokens("4")},
        {"the new account has no vault of the old one",
         "GET",
         "/sync/download",
         "token4",
         {},
         404,
         "No vault found",
         {}},
        {"and one session only",
         "GET",
         "/auth/sessions",
         "token4",
         {},
         200,
         "",
         [](const HttpResult& r, auto&) { BOOST_TEST(r.json.size() == 1u); }},
    };
    // vars is passed by reference, so values stored by one step's check are there for every later
    // step.
    runSteps(s, steps, vars);
}

// Sixteen wrong codes sent at once must all be refused, and afterwards even the right code is
// dead, so the attempt limit holds under concurrency. A second sign-up a minute later gives a
// fresh code, which five concurrent verifies may spend only once.
void parallelCodeAttempts(ServerProcess& s, const std::string& email)
{
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    std::string code = s.codeFor(email);
    // Picks a wrong code that can never equal the real one: "111111" when the real code happens to
    // be "000000".
    std::string wrong = code == "000000" ? "111111" : "000000";
    auto verifyBody = [&](const std::string& c) {
        return Json{{"email", email}, {"code", c}, {"device_info", deviceInfo("d")}}.dump();
    };
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    // Each thread counts a 400 into an atomic counter, since all sixteen run at once.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            if (request("POST", s.url("/auth/verify"), verifyBody(wrong)).status == 400)
                ++refused;
        });
    for (auto& t : threads)
        t.join();
    BOOST_TEST(refused == 16);
    auto r = request("POST", s.url("/auth/verify"), verifyBody(code));
    // The message states the expectation, so a failure shows the reply that broke it.
    BOOST_TEST(r.status == 400, "the correct code must be dead after 16 wrong tries: " << r.body);
    BOOST_TEST(r.error() == "Invalid or expired verification code");

    // A new code (a minute later); the same correct code sent many times at once verifies exactly once.
    s.advanceClock(61'000);
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    std::string fresh = s.codeFor(email, 2);
    std::atomic<int> accepted{0};
    threads.clear();
    for (int i = 0; i < 5; ++i)
        threads.emplace_back([&] {
            if (request("POST", s.url("/auth/verify"), verifyBody(fresh)).status == 200)
                ++accepted;
        });
    for (auto& t : threads)
        t.join();
    // Five threads send the same fresh code; only one may get 200, so a race cannot spend the code
    // twice.
    BOOST_TEST(accepted == 1);
}

// Ten wrong passwords block even the right one with 429. Fourteen minutes later it is still
// blocked; two more minutes puts the failures past the 15-minute window, and the login succeeds.
void loginLimitFlow(ServerProcess& s, const std::string& email)
{
    signUpAndVerify(s, email, kPassword);
    for (int i = 1; i <= 10; ++i) {
        auto r =
            request("POST", s.url("/auth/login"), loginBody(email, "Wrong-Passw0rd" + std::to_string(i)));
        BOOST_TEST(r.status == 401, "failure " << i << ": " << r.body);
    }
    auto blocked = request("POST", s.url("/auth/login"), loginBody(email, kPassword));
    BOOST_TEST(blocked.status == 429);
    BOOST_TEST(blocked.error() == "Too many attempts. Try again later.");
    s.advanceClock(14 * 60'000);
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody(email, kPassword)).status == 429);
    s.advanceClock(2 * 60'000); // the window (15 minutes) has passed
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody(email, kPassword)).status == 200);
}

// Checks that a pending sign-up's code works only with the password it was sent with. Inside the
// resend minute a second sign-up changes neither; after it, the new sign-up replaces both.
void codeCarriesItsPassword(ServerProcess& s)
{
    const std::string ownPassword = "Owners-Passw0rd!", otherPassword = "Intruder-Passw0rd!";
    auto login = [&](const std::string& email, const std::string& password) {
        return request("POST", s.url("/auth/login"), loginBody(email, password)).status;
    };

    // Inside the resend minute, someone else signs up with the owner's address and another password: the same
    // reply, no mail, and the owner's code still opens the account with the owner's password.
    const std::string owner = "owner@example.com";
    auto first = request("POST", s.url("/auth/signup"), loginBody(owner, ownPassword));
    BOOST_TEST_REQUIRE(first.status == 200);
    std::string c1 = s.codeFor(owner);
    // 30 seconds: still inside the resend minute of the first sign-up.
    s.advanceClock(30'000);
    auto intruder = request("POST", s.url("/auth/signup"), loginBody(owner, otherPassword));
    BOOST_TEST(intruder.status == 200);
    // Byte for byte the same reply, so the second sign-up's reply does not show that the address
    // already had one.
    BOOST_TEST(intruder.body == first.body);
    // Mail is sent after the reply; flushing first means a count of one shows that the intruder's
    // sign-up sent no mail.
    s.flushMail();
    BOOST_TEST(s.mailCount(owner) == 1);
    BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(owner, c1)).status == 200);
    BOOST_TEST(login(owner, ownPassword) == 200);
    BOOST_TEST(login(owner, otherPassword) == 401);

    // After the minute, a new sign-up replaces password and code together: the old code is dead, the new one
    // opens the account with the new password only.
    const std::string again = "again@example.com";
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(again, ownPassword)).status == 200);
    std::string old = s.codeFor(again);
    s.advanceClock(61'000);
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(again, otherPassword)).status == 200);
    std::string fresh = s.codeFor(again, 2);
    // Two codes may match by chance; trying the old one then would spend the fresh one, so that
    // check is skipped.
    if (old != fresh)
        BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(again, old)).status == 400);
    BOOST_TEST(request("POST", s.url("/auth/verify"), verifyBody(again, fresh)).status == 200);
    BOOST_TEST(login(again, ownPassword) == 401);
    BOOST_TEST(login(again, otherPassword) == 200);
}

// Sends device texts and proxy headers that are too long, not UTF-8 or contain NUL, then reads
// back how the session list stores them.
void deviceTextsFlow(ServerProcess& s)
{
    const std::string email = "utf8@example.com";
    signUpAndVerify(s, email, kPassword);
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    // 256 bytes at most, cut between characters; bytes that are no UTF-8 (a proxy's Latin-1 header) and NUL,
    // which PostgreSQL cannot store, become U+FFFD.
    Json device = deviceInfo("d");
    // Each euro sign is 3 bytes, so 100 are 300 bytes; cutting at 256 between characters keeps 85
    // of them (255 bytes).
    device["device_name"] = repeat("\u20ac", 100);
    // 255 bytes plus a 2-byte é is 257 bytes; the é does not fit whole, so only the 255 't's
    // remain.
    device["device_type"] = std::string(255, 't') + "\u00e9";
    // The explicit length 8 keeps the embedded NUL, which comes back as U+FFFD.
    device["app_version"] = std::string("1.0\0beta", 8);
    auto r = request("POST", s.url("/auth/login"),
                     Json{{"email", email}, {"password", kPassword}, {"device_info", device}}.dump(),
                     {"X-Geo-City: M\xfcnchen", "X-Geo-Country: " + repeat("\u00fc", 100)});
    BOOST_TEST_REQUIRE(r.status == 200);
    // The bearer overload, used with the token of the session just created.
    auto list = request("GET", s.url("/auth/sessions"), "", r.json["token"].get<std::string>());
    BOOST_TEST_REQUIRE(list.status == 200, list.body);
    Json current;
    // Picks the caller's own session; if none is flagged, current stays null and the checks below
    // fail.
    for (const auto& session : list.json)
        if (session["is_current"] == true)
            current = session;
    BOOST_TEST(current["device_name"] == repeat("\u20ac", 85));
    BOOST_TEST(current["device_type"] == std::string(255, 't'));
    BOOST_TEST(current["app_version"] == "1.0\ufffdbeta");
    BOOST_TEST(current["city"] == "M\ufffdnchen");
    BOOST_TEST(current["country"] == repeat("\u00fc", 64));
}

// Creates the first schema by hand, with a verified account blocked by ten login failures and a
// pending account whose live code hash includes no password. It then starts a server on that
// database and checks how those rows are treated.
void upgradeFromFirstSchema(const std::string& dbUrl)
{
    TempDir t;
    // Goes into the server's key file and also keys the HMAC of the stored code below.
    const std::string key = "first-schema-key-0123456789abcdefghijklmnopqrstuvwxyz";
    writeFile(t.path + "/jwt.key", key + "\n");
    const std::string old = "old@example.com", pending = "pending@example.com", code = "123456";
    // Wall-clock milliseconds, the unit of every time column written below.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    {
        // The tables as the first schema created them, with an account blocked by ten login failures and an
        // unverified one whose live code carries no password.
        srv::DbPool pool(dbUrl, 1);
        // The inner block ends the pool and its connection before the server is started on the
        // same database.
        auto c = pool.acquire();
        const char* const firstSchema[] = {
            "CREATE TABLE schema_migrations (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)",
            "INSERT INTO schema_migrations (version, applied_at) VALUES (1, 0)",
            "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT "
            "NULL, "
            "verified BIGINT NOT NULL DEFAULT 0, created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL)",
            "CREATE TABLE sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON "
            "DELETE "
            "CASCADE, refresh_hash TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL, device_name TEXT NOT NULL, "
            "device_type TEXT NOT NULL, device_os_version TEXT NOT NULL, app_version TEXT NOT NULL, "
            "client_address TEXT NOT NULL, city TEXT, country TEXT, created_at BIGINT NOT NULL, "
            "last_used BIGINT NOT NULL)",
            "CREATE INDEX sessions_user ON sessions(user_id)",
            "CREATE TABLE codes (email TEXT NOT NULL, purpose TEXT NOT NULL, code_hash TEXT NOT NULL, "
            "created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL, attempts BIGINT NOT NULL DEFAULT 0, "
            "PRIMARY KEY (email, purpose))",
            "CREATE TABLE code_sends (email TEXT NOT NULL, purpose TEXT NOT NULL, sent_at BIGINT NOT NULL)",
            "CREATE INDEX code_sends_key ON code_sends(email, purpose, sent_at)",
            "CREATE TABLE login_failures (subject TEXT NOT NULL, failed_at BIGINT NOT NULL)",
            "CREATE INDEX login_failures_key ON login_failures(subject, failed_at)",
            "CREATE TABLE vaults (user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE, "
            "encrypted_data TEXT NOT NULL, salt TEXT NOT NULL, version BIGINT NOT NULL, size_bytes BIGINT "
            "NOT NULL, "
            "created_at BIGINT NOT NULL, last_modified BIGINT NOT NULL)",
        };
        for (const char* sql : firstSchema)
            c->exec(sql);
        // Hashes the shared password, so both old accounts store a hash of kPassword.
        const std::string hash = srv::argon2Hash(kPassword, {256, 1, 1});
        // verified = 1, with created_at and updated_at both at now.
        c->exec("INSERT INTO users VALUES ('u1', $1, $2, 1, $3, $3)", {old, hash, now});
        c->exec("INSERT INTO users VALUES ('u2', $1, $2, 0, $3, $3)", {pending, hash, now});
        // Hex HMAC over newline-joined fields: a prefix, the purpose, the address and the code,
        // with no password among them.
        const std::string codeHash =
            srv::hexEncode(srv::hmacSha256(key, "orvelle-code\nverify\n" + pending + "\n" + code));
        // Expires fifteen minutes after now with no attempts used, so the code is still live when
        // verify refuses it below.
        c->exec("INSERT INTO codes VALUES ($1, 'verify', $2, $3, $4, 0)",
                {pending, codeHash, now, now + 15 * 60'000});
        // Ten failures under the subject "email:" plus the address, all at now.
        for (int i = 0; i < 10; ++i)
            c->exec("INSERT INTO login_failures VALUES ($1, $2)", {"email:" + old, now});
    }
    // Uses the database prepared above and the key file written with the same key.
    ServerProcess s({.db = dbUrl, .jwtKeyFile = t.path + "/jwt.key"});
    auto verify = [&](const std::string& c) {
        return request("POST", s.url("/auth/verify"),
                       Json{{"email", pending}, {"code", c}, {"device_info", deviceInfo("d")}}.dump());
    };
    // The failures written under the first schema still block the login.
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody(old, kPassword)).status == 429);
    // The stored code, though unexpired, is refused.
    BOOST_TEST(verify(code).status == 400);
    BOOST_TEST_REQUIRE(request("POST", s.url("/auth/signup"), loginBody(pending, kPassword)).status == 200);
    // A new sign-up gives a code that verifies.
    BOOST_TEST(verify(s.codeFor(pending)).status == 200);
    // Sixteen minutes puts the ten failures past the fifteen-minute window.
    s.advanceClock(16 * 60'000);
    BOOST_TEST(request("POST", s.url("/auth/login"), loginBody(old, kPassword)).status == 200);
}

// One hashing worker with costlier argon2 settings, so logins back up behind it and some are
// turned away.
const std::vector<std::string> kHashingFloodArgs = {
    "--hash-workers", "1", "--argon2-memory-kib", "32768", "--argon2-iterations", "3"};

// Sixteen threads log in without pause until the server turns logins away with 503. Then a health
// check and a vault download are sent as probes. The flow checks the busy replies, that the probes
// succeed, and that they finished ahead of logins queued before them.
void hashingFloodFlow(ServerProcess& s, const std::string& email)
{
    std::string token = signUpAndVerify(s, email, kPassword)["token"];
    BOOST_TEST_REQUIRE(
        request("POST", s.url("/sync/upload"), R"({"encryptedData":"flood","salt":"s","version":1})", token)
            .status == 200);

    // Every request start and end takes the next number, so the order of events is known without a clock.
    std::atomic<int> events{0};
    // started and ended are event numbers, not times.
    struct Login
    {
        int started, ended;
        long status;
    };
    std::mutex mutex;
    std::vector<Login> logins;
    std::vector<std::string> badBusyReplies;
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 16; ++i)
        flood.emplace_back([&] {
            while (!stop) {
                // Numbered just before the request is sent and just after its reply, so spans from
                // different threads can be compared.
                int started = ++events;
                HttpResult r = request("POST", s.url("/auth/login"), loginBody(email, kPassword));
                int ended = ++events;
                // Guards both vectors, which every thread appends to.
                std::lock_guard lock(mutex);
                logins.push_back({started, ended, r.status});
                if (r.status == 503) {
                    ++busy;
                    std::string retryAfter =
                        r.headers.count("retry-after") ? r.headers.at("retry-after") : "";
                    // A 503 must carry exactly this body and a Retry-After of decimal digits only;
                    // a missing header counts as bad.
                    if (r.body != R"({"error":"Server busy. Try again shortly."})" || retryAfter.empty() ||
                        retryAfter.find_first_not_of("0123456789") != std::string::npos)
                        badBusyReplies.push_back(r.body + " Retry-After: " + retryAfter);
                }
            }
        });
    // Sets the flag each loop checks, then joins, so no thread still writes the vectors when they
    // are read.
    auto finish = [&] {
        stop = true;
        for (auto& t : flood)
            t.join();
    };

    // Waits up to 60 seconds for the first 503, so the probes go out while the server is
    // saturated.
    bool saturated = waitFor([&] { return busy > 0; }, 60);
    int probeStart = ++events;
    HttpResult health = request("GET", s.url("/healthz"));
    HttpResult download = request("GET", s.url("/sync/download"), "", token);
    int probeEnd = ++events;
    // Waiting for a further 503 after the probes shows the server was still turning logins away
    // while they ran.
    int busyAfterProbes = busy;
    bool stillSaturated = waitFor([&] { return busy > busyAfterProbes; }, 60);
    finish();

    BOOST_TEST(saturated, "no login was turned away with 503");
    BOOST_TEST(stillSaturated);
    // Shows the first bad reply when there is one.
    BOOST_TEST(badBusyReplies.empty(), (badBusyReplies.empty() ? "" : badBusyReplies.front()));
    BOOST_TEST(health.status == 200);
    BOOST_TEST(download.status == 200);
    BOOST_TEST(download.json.value("encryptedData", "") == "flood");
    // Logins admitted to the hashing queue still succeed; the probes went past logins that waited before
    // them.
    bool overtook = false;
    long admitted = 0;
    for (const auto& l : logins) {
        if (l.status == 200)
            ++admitted;
        else
            BOOST_TEST(l.status == 503);
        // A login that was sent before the probes and answered 200 after both were answered was
        // overtaken by them.
        if (l.started < probeStart && l.ended > probeEnd && l.status == 200)
            overtook = true;
    }
    BOOST_TEST(admitted > 0);
    BOOST_TEST(overtook, "/healthz and /sync/download waited for every login sent before them");
}

} // namespace orvelle::test
