#pragma once
// Scenarios that must hold on every database; each test program runs them against its own server.
#include "Fixtures.h"

namespace orvelle::test {

// signup -> code -> verify -> login -> sessions -> revoke -> refresh refused -> revoke all -> delete account.
void accountLifeFlow(ServerProcess& s, const std::string& email);
// Many wrong codes at once cannot go past the attempt limit; a correct code is used once only.
void parallelCodeAttempts(ServerProcess& s, const std::string& email);
// The 11th failure is refused with 429 even with the right password, until the window passes.
void loginLimitFlow(ServerProcess& s, const std::string& email);
// A verification code opens the account only with the password it was sent for, whatever sign-ups follow.
void codeCarriesItsPassword(ServerProcess& s);
// Device texts (and a trusted proxy's location headers) come back as valid UTF-8, cut between characters.
// The server must run with --trust-proxy.
void deviceTextsFlow(ServerProcess& s);
// A database as the first schema left it (login failures, a verification code without its password) is
// upgraded at start-up: the failures still count, the old code no longer verifies, a new sign-up does.
void upgradeFromFirstSchema(const std::string& dbUrl);
// The server runs with one hashing thread and a costly Argon2 (kHashingFloodArgs). A flood of logins gets
// 503 "Server busy. Try again shortly." with Retry-After once the hashing queue is full, while /healthz and
// GET /sync/download answer and overtake logins that were waiting before them.
extern const std::vector<std::string> kHashingFloodArgs;
void hashingFloodFlow(ServerProcess& s, const std::string& email);

} // namespace orvelle::test
