#pragma once
#include "Crypto.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::server {

struct Config
{
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 8787;
    std::string dataDir;
    std::string db; // "sqlite:<path>" or "postgresql://..."
    std::string tlsCert, tlsKey;
    std::string jwtSecretFile;
    bool jwtSecretFileGiven = false;
    std::string mail = "log";
    std::string mailFrom = "Orvelle <no-reply@localhost>";
    uint64_t maxVaultBytes = 16ull * 1024 * 1024;
    int64_t accessTokenTtlSeconds = 3600;
    bool trustProxy = false;
    unsigned threads = 0;     // I/O threads
    unsigned workers = 0;     // database work
    unsigned hashWorkers = 0; // password hashing
    unsigned maxConnections = 1024;
    std::string metricsToken; // empty: /metrics is open
    // How long a keep-alive connection may sit between requests. Not a flag; tests shorten it in process.
    std::chrono::milliseconds idleTimeout{30'000};
    Argon2Params argon2;
    std::string testClockOffsetFile; // set only by the test build's flag
};

struct ParseResult
{
    enum Kind
    {
        Run,
        Help,
        Version,
        Error
    } kind = Run;
    std::string message;
};

// Reads flags (`--name value` or `--name=value`) and, for every flag not given, ORVELLE_<NAME> from the
// environment. Fills defaults that depend on other values (data dir, database, secret file).
ParseResult parseConfig(int argc, char** argv, Config& out);
std::string helpText();

// "90s", "15m", "1h", "2d" or a plain number of seconds.
std::optional<int64_t> parseDurationSeconds(const std::string& text);
// "16MiB", "512KiB", "1GiB", "1000", "4k" (k/M/G are 1024-based too).
std::optional<uint64_t> parseByteSize(const std::string& text);

} // namespace orvelle::server
