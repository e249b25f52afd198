/*
 * Turns a cell's stored colours into 0xAARRGGBB values: indexed colours go through the 256-entry
 * palette, RGB colours get full alpha, and any other kind falls back to the theme's foreground or
 * background. cellColours resolves both colours this way and swaps them when the cell's reverse
 * attribute and the screen's reverse video disagree.
 */
#include "terminal/model/TerminalTheme.h"

#include <cstddef>
#include <utility>

const TerminalTheme& TerminalTheme::standard()
{
    static const TerminalTheme theme;
    return theme;
}

uint32_t TerminalTheme::paletteColour(int index) const
{
    // Only the low byte counts, so 256 is read as 0.
    index &= 0xFF;
    if (index < 16)
        return ansi[size_t(index)];
    if (index < 232) {
        static constexpr uint32_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
        const int i = index - 16;
        // Each index in 16-231 is a base-6 number for red, green and blue; for example 196 gives i
        // = 180, so red = levels[5] = 0xFF, green = levels[0], blue = levels[0]: 0xFFFF0000.
        return 0xFF000000u | (levels[i / 36] << 16) | (levels[(i / 6) % 6] << 8) | levels[i % 6];
    }
    // 24 greys in steps of 10: 232 gives 8, 255 gives 238.
    const uint32_t grey = uint32_t(8 + (index - 232) * 10);
    return 0xFF000000u | (grey << 16) | (grey << 8) | grey;
}

uint32_t TerminalTheme::resolve(uint32_t colour, bool asForeground) const
{
    switch (TerminalColour::kind(colour)) {
    case TerminalColour::Indexed:
        return paletteColour(TerminalColour::index(colour));
    case TerminalColour::Rgb:
        return 0xFF000000u | TerminalColour::rgbValue(colour);
    default:
        return asForeground ? foreground : background;
    }
}

TerminalTheme::CellColours TerminalTheme::cellColours(const TerminalCell& cell, bool screenReversed) const
{
    CellColours colours{resolve(cell.fg, true), resolve(cell.bg, false)};
    // A reversed cell on a reversed screen cancels out and keeps its colours.
    if (bool(cell.attrs & TerminalAttr::Reverse) != screenReversed)
        std::swap(colours.foreground, colours.background);
    return colours;
}
