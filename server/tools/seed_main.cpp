// orvelle-server-seed: fills a database with verified accounts, sessions and vaults for load tests (see
// Seed.h), and prints the access tokens of some of them, minted with the deployment's JWT key, one account a
// line: index, user id, e-mail, access token.
//   orvelle-server-seed --db URL --jwt-secret-file FILE --accounts N [--vault-bytes B] [--tokens K]
//                       [--token-ttl SECONDS] [--argon2-memory-kib M --argon2-iterations T]
// Not part of the installed server.

#include "Clock.h"
#include "Seed.h"
#include "Validation.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

using namespace orvelle::server;

namespace {

const char* const kUsage =
    "usage: orvelle-server-seed --db URL --jwt-secret-file FILE --accounts N [--vault-bytes B] [--tokens K]\n"
    "                           [--token-ttl SECONDS] [--argon2-memory-kib M] [--argon2-iterations T]\n";

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0 || i + 1 >= argc) {
            std::cerr << kUsage;
            return 2;
        }
        args[name.substr(2)] = argv[++i];
    }
    auto number = [&](const char* name, int64_t fallback) {
        auto it = args.find(name);
        return it == args.end() ? fallback : std::stoll(it->second);
    };
    if (!args.count("db") || !args.count("jwt-secret-file") || !args.count("accounts")) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        std::ifstream keyFile(args["jwt-secret-file"], std::ios::binary);
        std::stringstream key;
        key << keyFile.rdbuf();
        if (!keyFile)
            throw std::runtime_error("cannot read " + args["jwt-secret-file"]);
        Jwt jwt(trim(key.str()));

        SeedOptions o;
        o.accounts = number("accounts", 0);
        o.vaultBytes = static_cast<std::size_t>(number("vault-bytes", static_cast<int64_t>(o.vaultBytes)));
        o.tokens = number("tokens", 0);
        o.tokenTtlSeconds = number("token-ttl", o.tokenTtlSeconds);
        o.argon2.memoryKiB = static_cast<uint32_t>(number("argon2-memory-kib", o.argon2.memoryKiB));
        o.argon2.iterations = static_cast<uint32_t>(number("argon2-iterations", o.argon2.iterations));
        o.now = Clock::nowMs();
        const auto started = std::chrono::steady_clock::now();
        int64_t reported = 0;
        o.progress = [&](int64_t done) {
            if (done - reported < 10'000 && done != o.accounts)
                return;
            reported = done;
            std::cerr << "seeded " << done << " of " << o.accounts << " accounts" << std::endl;
        };

        DbPool pool(args["db"], 1);
        for (const SeededAccount& a : seedAccounts(pool, jwt, o))
            std::cout << a.index << '\t' << a.userId << '\t' << a.email << '\t' << a.accessToken << '\n';
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cerr << "seeded " << o.accounts << " accounts with " << o.vaultBytes << "-byte vaults in "
                  << seconds << " s" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "orvelle-server-seed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
