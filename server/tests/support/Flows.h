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
// The server runs with one hashing thread and a costly Argon2 (hashingFloodArgs). A flood of logins gets
// 503 "Server busy. Try again shortly." with Retry-After once the hashing queue is full, while /healthz and
// GET /sync/download answer and overtake logins that were waiting before them.
extern const std::vector<std::string> hashingFloodArgs;
void hashingFloodFlow(ServerProcess& s, const std::string& email);

} // namespace orvelle::test
