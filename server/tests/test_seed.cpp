// The load-test seeding: accounts written straight into the database are whole accounts to the real server,
// on SQLite and on PostgreSQL: their minted tokens download their own vaults, their password logs in, their
// session is listed, and uploads replace the seeded vault. A database that has accounts is refused.
#define BOOST_TEST_MODULE server_seed
#include "Clock.h"
#include "Seed.h"
#include "support/Fixtures.h"
#include "support/PgAvailable.h"

#include <boost/test/included/unit_test.hpp>
#include <set>

using namespace orvelle::test;
namespace utf = boost::unit_test;

namespace {

constexpr const char* kKey = "seed-test-key-0123456789abcdefghijklmnopqrstuvwxyz";

// Seeds 7 accounts (tokens for 3) into `db`, then checks them through a server on the same database.
void seededAccountsServeTheirVaults(const std::string& db)
{
    TempDir tmp;
    writeFile(tmp.path + "/jwt.key", std::string(kKey) + "\n");
    srv::SeedOptions o;
    o.accounts = 7;
    o.tokens = 3;
    o.vaultBytes = 3000;
    o.argon2 = {1024, 1, 1};
    o.now = srv::Clock::nowMs();
    std::vector<srv::SeededAccount> seeded;
    {
        srv::DbPool pool(db, 1);
        seeded = srv::seedAccounts(pool, srv::Jwt(kKey), o);
        BOOST_CHECK_THROW(srv::seedAccounts(pool, srv::Jwt(kKey), o),
                          std::runtime_error); // only into an empty one
    }
    BOOST_TEST_REQUIRE(seeded.size() == 3u);
    std::vector<int64_t> indexes;
    for (const auto& a : seeded)
        indexes.push_back(a.index);
    BOOST_TEST(indexes == std::vector<int64_t>({0, 2, 4}), boost::test_tools::per_element());

    ServerProcess s({.db = db, .jwtKeyFile = tmp.path + "/jwt.key"});
    BOOST_TEST(metricValue(request("GET", s.url("/metrics")).body, "orvelle_accounts") == 7);
    std::set<std::string> fillers;
    for (const auto& a : seeded) {
        BOOST_TEST_CONTEXT("account " << a.index)
        {
            auto vault = request("GET", s.url("/sync/download"), {}, a.accessToken);
            BOOST_TEST_REQUIRE(vault.status == 200);
            const std::string data = vault.json["encryptedData"];
            BOOST_TEST(data.size() == o.vaultBytes);
            BOOST_TEST(data.rfind(a.userId + "-0-", 0) == 0u);
            BOOST_TEST(vault.json["version"] == 0);
            fillers.insert(data.substr(a.userId.size() + 3));

            auto sessions = request("GET", s.url("/auth/sessions"), {}, a.accessToken);
            BOOST_TEST_REQUIRE(sessions.status == 200);
            BOOST_TEST(sessions.json.size() == 1u);
            BOOST_TEST(sessions.json[0]["session_id"] == a.sessionId);

            auto login = request("POST", s.url("/auth/login"), loginBody(a.email, o.password));
            BOOST_TEST(login.status == 200);
            BOOST_TEST(login.json["user"]["id"] == a.userId);

            Json upload = {{"encryptedData", a.userId + "-1-new"}, {"salt", "c2FsdA"}, {"version", 1}};
            BOOST_TEST(request("POST", s.url("/sync/upload"), upload.dump(), a.accessToken).status == 200);
            BOOST_TEST(request("GET", s.url("/sync/download"), {}, a.accessToken).json["encryptedData"] ==
                       a.userId + "-1-new");
        }
    }
    BOOST_TEST(fillers.size() == seeded.size(), "each account has a vault of its own");
}

} // namespace

BOOST_AUTO_TEST_CASE(seeded_accounts_on_sqlite)
{
    TempDir tmp;
    seededAccountsServeTheirVaults("sqlite:" + tmp.path + "/seeded.db");
}

BOOST_AUTO_TEST_CASE(seeded_accounts_on_postgres, *utf::precondition(PgAvailable()))
{
    PgCluster cluster;
    seededAccountsServeTheirVaults(cluster.createDatabase("orvelle_seed"));
}
