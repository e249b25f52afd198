#pragma once

#include "terminal/model/TerminalCell.h"

#include <array>
#include <cstdint>

// The terminal's colours (0xAARRGGBB) and how a cell's stored colours turn into them.
struct TerminalTheme
{
    uint32_t cursor = 0xFFE0E0E0;
    uint32_t foreground = 0xFFE0E0E0;
    uint32_t background = 0xFF1E1E1E;
    uint32_t selection = 0xFF4CAF50;
    double selectionOpacity = 0.3;
    uint32_t searchHitBackground = 0xFFFFD740;
    double searchHitOpacity = 0.35;
    uint32_t currentSearchHitBackground = 0xFFFFD740;
    double currentSearchHitOpacity = 0.7;
    uint32_t searchHitForeground = 0xFF1E1E1E;

    // Palette 0-15: black, red, green, yellow, blue, magenta, cyan, white, then the bright ones.
    std::array<uint32_t, 16> ansi = {
        0xFF000000, 0xFFFF5252, 0xFF4CAF50, 0xFFFFD740, 0xFF42A5F5, 0xFFAB47BC, 0xFF26C6DA, 0xFFE0E0E0,
        0xFF757575, 0xFFEF5350, 0xFF66BB6A, 0xFFFFEE58, 0xFF42A5F5, 0xFFAB47BC, 0xFF26C6DA, 0xFFFFFFFF,
    };

    static const TerminalTheme& standard();

    // Palette entry 0-255: the theme for 0-15, the xterm 6x6x6 cube for 16-231, greys above.
    uint32_t paletteColour(int index) const;
    // A stored colour, drawn as foreground or background (Default picks the theme's own).
    uint32_t resolve(uint32_t colour, bool asForeground) const;

    struct CellColours
    {
        uint32_t foreground;
        uint32_t background;
    };
    // The colours to draw a cell with, after its reverse attribute and the screen's reverse video.
    CellColours cellColours(const TerminalCell& cell, bool screenReversed = false) const;
};
