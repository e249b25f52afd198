#pragma once
// Small cryptographic helpers composed from OpenSSL and libargon2.

#include <cstdint>
#include <openssl/types.h>
#include <string>
#include <string_view>

namespace orvelle::server {

std::string randomBytes(std::size_t count);
std::string base64UrlEncode(std::string_view data);
// Accepts input with or without "=" padding; returns false on any character outside the alphabet.
bool base64UrlDecode(std::string_view text, std::string& out);
std::string base64Encode(std::string_view data, bool pad);
bool base64Decode(std::string_view text, std::string& out); // unpadded input accepted
std::string hexEncode(std::string_view data);
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

// HMAC-SHA-256 under one fixed key, set up once: each use copies the keyed state, where the one-shot function
// above looks up the algorithm and hashes the key again every time (the larger part of checking a token).
// Safe to use from several threads at once.
class HmacSha256
{
public:
    explicit HmacSha256(std::string_view key);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    std::string operator()(std::string_view data) const;

private:
    EVP_MAC_CTX* keyed_;
};
bool constantTimeEqual(std::string_view a, std::string_view b);
// Six decimal digits, uniformly drawn from the CSPRNG.
std::string randomDigits6();
// 16 random bytes as 32 lower-case hex characters.
std::string randomId();

struct Argon2Params
{
    uint32_t memoryKiB = 65536;
    uint32_t iterations = 3;
    uint32_t parallelism = 1;
};

// Argon2id in the usual encoded form: $argon2id$v=19$m=..,t=..,p=..$salt$hash (parameters travel with the
// hash). Each thread keeps its Argon2 work area between calls, so only the first hash on a thread pays for
// the allocation.
std::string argon2Hash(std::string_view password, const Argon2Params& params);
// True when the password matches. `needsRehash` is set when the stored parameters differ from `current`.
bool argon2Verify(std::string_view password, std::string_view encoded, const Argon2Params& current,
                  bool* needsRehash);

} // namespace orvelle::server
