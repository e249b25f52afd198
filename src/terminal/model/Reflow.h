#pragma once

#include "terminal/model/LineRing.h"
#include "terminal/model/TerminalCell.h"

namespace TerminalInternal {

// Re-wraps a screen and the scrollback above it to a new width. Lines joined by automatic wrapping
// are one line of text: they are joined, then cut again at the new width, so narrowing and widening
// back gives the same text. A double-width glyph that would straddle the new edge moves to the next
// line and leaves a padding cell (TerminalAttr::WrapPad) behind.
struct ReflowScreen
{
    int oldRows = 0;
    int newRows = 0;
    int newCols = 0;
    size_t maxLines = 0;      // lines kept at most, screen and scrollback together
    bool trackCursor = false; // the cursor is on these lines (not on the alternate screen)
    int cursorRow = 0;        // on the old screen
    int cursorCol = 0;
    TerminalCell fill; // what cells a line gains hold
};

struct ReflowResult
{
    int cursorRow = 0; // on the new screen, when the cursor was tracked
    int cursorCol = 0;
};

// `lines` holds the scrollback followed by the old screen's rows; afterwards it holds the new
// scrollback followed by newRows screen rows, at most maxLines in all (the oldest dropped first).
// Empty rows below the text and the cursor are dropped first when the screen gets fewer rows.
ReflowResult reflow(LineRing& lines, const ReflowScreen& screen);

} // namespace TerminalInternal
