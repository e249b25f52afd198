#pragma once

#include "core/Json.h"

#include <QString>
#include <optional>

// Reads the claims of a JSON Web Token without verifying it (only the service can do that): the
// client uses them to know when to renew and which address is signed in.
namespace AccessToken {

// The payload (second part, base64url with or without padding) as a JSON object; none when malformed.
std::optional<Json> claims(const QString& token);

// Expired when now is past "exp" (whole seconds). A token without a readable "exp" counts as expired,
// so it is renewed rather than sent.
bool isExpired(const QString& token);

std::optional<QString> email(const QString& token);

} // namespace AccessToken
