#pragma once

#include <QColor>
#include <QRect>

class QPainter;

// Glyphs the terminal draws itself instead of taking them from a font, so that they fill their cell
// exactly and lines join from cell to cell whatever the font and the line height: box drawing
// (U+2500-257F), block elements (U+2580-259F) and the Powerline separators (U+E0B0-E0B7).
namespace TerminalGlyphs {

bool drawnByCode(char32_t c);

// Draws `c` (one that drawnByCode() takes) to fill `cell`, whose edges lie on pixels.
void draw(QPainter& painter, char32_t c, const QRect& cell, const QColor& colour);

} // namespace TerminalGlyphs
