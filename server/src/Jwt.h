#pragma once
#include "Crypto.h"

#include <cstdint>
#include <string>

namespace orvelle::server {

struct AccessClaims
{
    std::string sub; // user id
    std::string email;
    std::string sid; // session id
    int64_t iat = 0; // seconds
    int64_t exp = 0; // seconds
};

enum class JwtStatus
{
    Valid,
    Invalid,
    Expired
};

// HS256 only: the header's "alg" must be exactly "HS256"; anything else (none, HS512, RS256, ...) is refused.
class Jwt
{
public:
    explicit Jwt(std::string key); // throws when the key is empty
    std::string sign(const AccessClaims& claims) const;
    JwtStatus verify(const std::string& token, int64_t nowSeconds, AccessClaims& out) const;

private:
    HmacSha256 mac_;
};

} // namespace orvelle::server
