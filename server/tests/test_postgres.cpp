// The same service on PostgreSQL: a throwaway cluster on a random port, and two server instances sharing it.
#define BOOST_TEST_MODULE server_postgres
#include "support/Fixtures.h"
#include "support/Flows.h"
#include "support/PgAvailable.h"

#include <boost/test/unit_test.hpp>
#include <iostream>
#include <memory>

using namespace orvelle::test;
namespace utf = boost::unit_test;

namespace {

const std::string kPassword = "Correct-Horse1!";

PgCluster& cluster()
{
    static std::unique_ptr<PgCluster> c = std::make_unique<PgCluster>();
    return *c;
}

int dbCounter = 0;
std::string freshDb()
{
    return cluster().createDatabase("orvelle_t" + std::to_string(++dbCounter));
}

} // namespace

BOOST_AUTO_TEST_CASE(account_life_on_postgres, *utf::precondition(PgAvailable()))
{
    ServerProcess s({.db = freshDb()});
    accountLifeFlow(s, "pg-life@example.com");
}

BOOST_AUTO_TEST_CASE(parallel_code_attempts_on_postgres, *utf::precondition(PgAvailable()))
{
    ServerProcess s({.db = freshDb()});
    parallelCodeAttempts(s, "pg-race@example.com");
}

BOOST_AUTO_TEST_CASE(login_limit_on_postgres, *utf::precondition(PgAvailable()))
{
    ServerProcess s({.db = freshDb()});
    loginLimitFlow(s, "pg-limit@example.com");
}

BOOST_AUTO_TEST_CASE(code_carries_its_password_on_postgres, *utf::precondition(PgAvailable()))
{
    ServerProcess s({.db = freshDb()});
    codeCarriesItsPassword(s);
}

BOOST_AUTO_TEST_CASE(device_texts_on_postgres, *utf::precondition(PgAvailable()))
{
    ServerProcess s({.args = {"--trust-proxy"}, .db = freshDb()});
    deviceTextsFlow(s);
}

BOOST_AUTO_TEST_CASE(upgrade_from_the_first_schema_on_postgres, *utf::precondition(PgAvailable()))
{
    upgradeFromFirstSchema(freshDb());
}

BOOST_AUTO_TEST_CASE(hashing_flood_on_postgres, *utf::precondition(PgAvailable()))
{
    ServerProcess s({.args = kHashingFloodArgs, .db = freshDb()});
    hashingFloodFlow(s, "pg-flood@example.com");
}

BOOST_AUTO_TEST_CASE(two_instances_share_sessions_and_limits, *utf::precondition(PgAvailable()))
{
    std::string db = freshDb();
    TempDir shared;
    std::string key = shared.path + "/jwt.key", clock = shared.path + "/clock";
    writeFile(key, "a-shared-deployment-key-0123456789abcdef\n");
    writeFile(clock, "0");
    ServerProcess a({.db = db, .jwtKeyFile = key, .clockFile = clock});
    ServerProcess b({.db = db, .jwtKeyFile = key, .clockFile = clock});

    // Sign up on A, verify on B with the code A mailed.
    const std::string email = "shared@example.com";
    BOOST_TEST_REQUIRE(request("POST", a.url("/auth/signup"), loginBody(email, kPassword)).status == 200);
    std::string code = a.codeFor(email);
    auto v = request("POST", b.url("/auth/verify"),
                     Json{{"email", email}, {"code", code}, {"device_info", deviceInfo("x")}}.dump());
    BOOST_TEST_REQUIRE(v.status == 200);
    std::string tokenFromB = v.json["token"];

    // A token from B works on A; a vault uploaded through A downloads through B.
    BOOST_TEST(
        request("POST", a.url("/sync/upload"), R"({"encryptedData":"d","salt":"s","version":1})", tokenFromB)
            .status == 200);
    BOOST_TEST(request("GET", b.url("/sync/download"), "", tokenFromB).json["encryptedData"] == "d");

    // A second session through A; revoking B's session on A holds on B at once.
    auto login = request("POST", a.url("/auth/login"), loginBody(email, kPassword, "second"));
    BOOST_TEST_REQUIRE(login.status == 200);
    std::string tokenFromA = login.json["token"];
    auto list = request("GET", b.url("/auth/sessions"), "", tokenFromA);
    BOOST_TEST_REQUIRE(list.json.size() == 2u);
    std::string sessionOfB = list.json[1]["session_id"];
    BOOST_TEST(request("DELETE", a.url("/auth/sessions/" + sessionOfB), "", tokenFromA).status == 200);
    BOOST_TEST(request("GET", b.url("/sync/download"), "", tokenFromB).status == 401);
    BOOST_TEST(
        request("POST", b.url("/auth/refresh"), Json{{"refresh_token", v.json["refresh_token"]}}.dump())
            .status == 401);

    // Login failures add up across instances: ten on A and B together, the eleventh refused on either.
    for (int i = 0; i < 10; ++i) {
        ServerProcess& s = i % 2 ? b : a;
        BOOST_TEST(request("POST", s.url("/auth/login"), loginBody(email, "Wrong-Passw0rd")).status == 401);
    }
    BOOST_TEST(request("POST", a.url("/auth/login"), loginBody(email, kPassword)).status == 429);
    BOOST_TEST(request("POST", b.url("/auth/login"), loginBody(email, kPassword)).status == 429);

    // The once-a-minute code limit holds across instances too.
    BOOST_TEST(request("POST", a.url("/auth/forgot-password"), Json{{"email", email}}.dump()).status == 200);
    BOOST_TEST(request("POST", b.url("/auth/forgot-password"), Json{{"email", email}}.dump()).status == 200);
    a.codeFor(email, 2);
    a.flushMail();
    b.flushMail();
    BOOST_TEST(a.codeMailCount(email) + b.codeMailCount(email) ==
               2); // the verification code and one reset code

    // So does the per-client limit on forgot-password: 20 an hour through A and B together.
    for (int i = 2; i < 20; ++i) {
        ServerProcess& s = i % 2 ? b : a;
        BOOST_TEST(request("POST", s.url("/auth/forgot-password"), Json{{"email", email}}.dump()).status ==
                   200);
    }
    BOOST_TEST(request("POST", a.url("/auth/forgot-password"), Json{{"email", email}}.dump()).status == 429);
    BOOST_TEST(request("POST", b.url("/auth/forgot-password"), Json{{"email", email}}.dump()).status == 429);
}
