#pragma once

#include <cstdint>

// Colours as the terminal model stores them: the kind in bits 24-25, the value below.
//   Default: the theme's foreground or background (which one depends on where the colour is used)
//   Indexed: a palette index 0-255 (0-15 are the theme's ANSI colours)
//   Rgb:     a direct 24-bit colour, 0xRRGGBB
namespace TerminalColour {

enum Kind : uint32_t
{
    Default = 0,
    Indexed = 1u << 24,
    Rgb = 2u << 24,
};

constexpr uint32_t kKindMask = 3u << 24;

constexpr uint32_t indexed(uint8_t index)
{
    return Indexed | index;
}
constexpr uint32_t rgb(uint8_t red, uint8_t green, uint8_t blue)
{
    return Rgb | (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
}
constexpr Kind kind(uint32_t colour)
{
    return Kind(colour & kKindMask);
}
constexpr uint8_t index(uint32_t colour)
{
    return uint8_t(colour & 0xFF);
}
constexpr uint32_t rgbValue(uint32_t colour)
{
    return colour & 0xFFFFFF;
}

} // namespace TerminalColour

// Attribute bits of a cell.
namespace TerminalAttr {

constexpr uint32_t Bold = 1u << 0;
constexpr int UnderlineShift = 1; // 0 none, 1 single, 2 double, 3 curly
constexpr uint32_t UnderlineMask = 3u << UnderlineShift;
constexpr uint32_t Italic = 1u << 3;
constexpr uint32_t Blink = 1u << 4;
constexpr uint32_t Reverse = 1u << 5;
constexpr uint32_t Strike = 1u << 6;
constexpr int FontShift = 7; // alternative font 0-9 (SGR 10-19)
constexpr uint32_t FontMask = 0xFu << FontShift;
constexpr uint32_t DoubleWidthLine = 1u << 11; // the cell sits on a DECDWL/DECDHL line
constexpr int DoubleHeightShift = 12;          // 0 none, 1 top half, 2 bottom half
constexpr uint32_t DoubleHeightMask = 3u << DoubleHeightShift;
constexpr uint32_t Protected = 1u << 14; // DECSCA: kept by selective erase
constexpr uint32_t WrapPad = 1u << 15;   // left empty at the end of a wrapped line because the
                                         // double-width glyph that follows did not fit there
constexpr uint32_t Faint = 1u << 16;     // SGR 2
// The underline colour (SGR 58), in bits 17-31: its kind in 17-18 (TerminalColour's kind shifted
// down), then a palette index, or a direct colour kept to 4-5-4 bits of red, green and blue.
constexpr int UnderlineColourShift = 17;
constexpr uint32_t UnderlineColourMask = 0x7FFFu << UnderlineColourShift;
constexpr uint32_t ExtrasMask = Faint | UnderlineColourMask; // what libvterm's pen does not have

constexpr int underline(uint32_t attrs)
{
    return int((attrs & UnderlineMask) >> UnderlineShift);
}
constexpr int font(uint32_t attrs)
{
    return int((attrs & FontMask) >> FontShift);
}
constexpr int doubleHeight(uint32_t attrs)
{
    return int((attrs & DoubleHeightMask) >> DoubleHeightShift);
}

constexpr uint32_t packUnderlineColour(uint32_t colour)
{
    uint32_t payload = 0;
    if (TerminalColour::kind(colour) == TerminalColour::Indexed) {
        payload = TerminalColour::index(colour);
    } else if (TerminalColour::kind(colour) == TerminalColour::Rgb) {
        const uint32_t v = TerminalColour::rgbValue(colour);
        payload = ((v >> 20) & 0xF) << 9 | ((v >> 11) & 0x1F) << 4 | ((v >> 4) & 0xF);
    }
    return ((colour >> 24 & 3u) | payload << 2) << UnderlineColourShift;
}
// The underline colour as a TerminalColour value: Default when none was set (the view then
// underlines in the text's colour).
constexpr uint32_t underlineColour(uint32_t attrs)
{
    const uint32_t packed = (attrs & UnderlineColourMask) >> UnderlineColourShift;
    const uint32_t payload = packed >> 2;
    switch ((packed & 3u) << 24) {
    case TerminalColour::Indexed:
        return TerminalColour::indexed(uint8_t(payload));
    case TerminalColour::Rgb: {
        const auto widen = [](uint32_t v, int bits) {
            return uint8_t((v << (8 - bits)) | (v >> (2 * bits - 8)));
        };
        return TerminalColour::rgb(widen(payload >> 9 & 0xF, 4), widen(payload >> 4 & 0x1F, 5),
                                   widen(payload & 0xF, 4));
    }
    default:
        return TerminalColour::Default;
    }
}

} // namespace TerminalAttr

// A hyperlink (OSC 8) on a cell: an id from 1 to kMaxId (0 for none) kept in the top bits of the colour
// words, which colours leave unused: its low six bits in fg, its high six in bg. The colour functions above
// never look at those bits.
namespace TerminalLink {

constexpr int kShift = 26;
constexpr uint32_t kMask = 0x3Fu << kShift;
constexpr uint32_t kMaxId = 0xFFF;

constexpr uint32_t id(uint32_t fg, uint32_t bg)
{
    return (fg & kMask) >> kShift | ((bg & kMask) >> kShift) << 6;
}
// The colour words with the link id set (fg, bg).
constexpr void set(uint32_t& fg, uint32_t& bg, uint32_t link)
{
    fg = (fg & ~kMask) | (link & 0x3Fu) << kShift;
    bg = (bg & ~kMask) | (link >> 6 & 0x3Fu) << kShift;
}

} // namespace TerminalLink

// One character cell of the grid, 16 bytes.
struct TerminalCell
{
    // 0: empty (never written, or erased; an erased cell keeps the colours and attributes of the
    // pen it was erased with, as libvterm's own screen does). kWideTail: the right half of the
    // double-width glyph to its left; only its character is meaningful. With kCombinedBit set: an index into
    // its line's table of combined glyphs (a base character followed by combining marks). Anything else: the
    // one code point shown.
    uint32_t ch = 0;
    uint32_t fg = TerminalColour::Default;
    uint32_t bg = TerminalColour::Default;
    uint32_t attrs = 0;

    static constexpr uint32_t kWideTail = 0xFFFFFFFFu;
    static constexpr uint32_t kCombinedBit = 0x80000000u;

    bool isEmpty() const { return ch == 0; }
    bool isWideTail() const { return ch == kWideTail; }
    bool isCombined() const { return (ch & kCombinedBit) != 0 && ch != kWideTail; }
    uint32_t link() const { return TerminalLink::id(fg, bg); }

    friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

static_assert(sizeof(TerminalCell) == 16, "cells are meant to stay 16 bytes");
