#include "Utf8.h"

namespace orvelle::server {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at text[i], or 0 when it is ill-formed; `consumed` is then the length of
// its maximal ill-formed part (at least 1).
std::size_t sequenceAt(std::string_view text, std::size_t i, std::size_t& consumed)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    consumed = 1;
    if (lead >= 0x01 && lead <= 0x7F)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return 0; // NUL, a continuation byte, C0/C1 or F5..FF
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size())
            return 0;
        const unsigned char b = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return 0;
        consumed = k + 1;
    }
    return length;
}

} // namespace

std::string validUtf8(std::string_view text, std::size_t maxBytes)
{
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequenceAt(text, i, consumed);
        const std::string_view piece = length ? text.substr(i, length) : kReplacement;
        if (out.size() + piece.size() > maxBytes)
            break;
        out += piece;
        i += length ? length : consumed;
    }
    return out;
}

} // namespace orvelle::server
