#pragma once

#include <cstddef>
#include <string_view>

// UTF-8, both ways, for the terminal's byte streams.
namespace Utf8 {

// How many bytes the character starting with `lead` takes: 1 for ASCII, 2 to 4 for a multi-byte lead, 0
// for a byte no character starts with (a continuation byte, 0xF8 and above).
constexpr size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

struct Decoded
{
    char32_t codePoint = 0;
    size_t length = 0; // bytes taken, at least 1
    bool valid = false;
};

// The character at the start of `text`, which is not empty. A malformed one (an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short) is not valid; it spans its lead byte and the
// continuation bytes that follow it, at most as many as the lead byte announces.
inline Decoded decode(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = sequenceLength(p[0]);
    if (length == 0)
        return {0xFFFD, 1, false};
    if (length == 1)
        return {p[0], 1, true};
    static constexpr unsigned char leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t c = p[0] & leadBits[length];
    size_t taken = 1;
    for (; taken < length && taken < text.size() && (p[taken] & 0xC0) == 0x80; ++taken)
        c = (c << 6) | (p[taken] & 0x3F);
    if (taken < length || c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {0xFFFD, taken, false};
    return {c, taken, true};
}

// Appends the encoding of `c` to `out` (a std::string or a QByteArray); a value above U+10FFFF is
// written as U+FFFD.
template <typename Bytes> void append(Bytes& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        append(out, 0xFFFD);
    }
}

} // namespace Utf8
