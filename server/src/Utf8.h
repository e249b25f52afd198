#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvelle::server {

// `text` as valid UTF-8 of at most `maxBytes` bytes, fit to be stored and sent back in JSON. Each ill-formed
// sequence (a stray continuation byte, a truncated or overlong sequence, a surrogate, a code point past
// U+10FFFF) becomes one U+FFFD per maximal ill-formed part, as Unicode recommends, and so does NUL, which
// PostgreSQL cannot store. The cut falls on a character boundary.
std::string validUtf8(std::string_view text, std::size_t maxBytes);

} // namespace orvelle::server
