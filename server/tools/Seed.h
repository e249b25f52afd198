#pragma once
// Fills an empty database with verified accounts, each with one session and one vault, for load tests: rows
// go in directly, many to a statement, in one transaction, so a hundred thousand accounts take a minute
// instead of a hundred thousand sign-ups. Every account gets the same password hash (one Argon2 hash,
// computed once). Each vault's text begins with "<user id>-0-", so a load generator can tell whose vault, and
// which upload of it, a download returned.

#include "Crypto.h"
#include "Db.h"
#include "Jwt.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvelle::server {

struct SeedOptions
{
    int64_t accounts = 0;
    std::size_t vaultBytes = 50 * 1024;
    // Accounts whose access tokens are returned, spread evenly over all of them (index i * accounts /
    // tokens).
    int64_t tokens = 0;
    std::string password = "Seed-Passw0rd!";
    Argon2Params argon2{};
    int64_t tokenTtlSeconds = 24 * 3600;
    int64_t now = 0;
    // Called after each batch with the number of accounts written so far.
    std::function<void(int64_t)> progress{};
};

struct SeededAccount
{
    int64_t index = 0;
    std::string userId, email, sessionId, accessToken, refreshToken;
};

// "seed<index>@example.com"
std::string seedEmail(int64_t index);

// Creates the schema when missing, then the accounts; refuses a database that already has accounts. Returns
// the accounts that SeedOptions::tokens asks for.
std::vector<SeededAccount> seedAccounts(DbPool& pool, const Jwt& jwt, const SeedOptions& options);

} // namespace orvelle::server
