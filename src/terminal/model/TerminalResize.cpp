// A new screen size: the grid re-wrapped, cut or padded, and libvterm's margins reset.
#include "terminal/model/Reflow.h"
#include "terminal/model/TerminalModelImpl.h"

#include <cstdio>

// A new width: the normal screen and its scrollback re-wrap (the alternate screen does not:
// programs redraw it). Line numbers taken before no longer name any line.
void TerminalModel::Impl::reflowPrimary(int newRows, int newCols, VTermPos cursor, VTermPos* delta)
{
    TerminalInternal::ReflowScreen screen;
    screen.oldRows = rows;
    screen.newRows = newRows;
    screen.newCols = newCols;
    screen.maxLines = size_t(maxLines);
    screen.trackCursor = !altActive;
    screen.cursorRow = cursor.row;
    screen.cursorCol = cursor.col;
    screen.fill = penFill();
    // Numbering goes on past every number given out so far: a position taken before the
    // reflow names no line afterwards instead of some other text.
    droppedLines += int64_t(primary.size());
    const TerminalInternal::ReflowResult moved = TerminalInternal::reflow(primary, screen);
    if (!altActive) {
        delta->row = moved.cursorRow - cursor.row;
        delta->col = moved.cursorCol - cursor.col;
    }
}

// The same width, other rows: lines keep their text; when rows shrink, lines above the cursor
// move into the scrollback, and when rows grow, lines come back from the scrollback.
void TerminalModel::Impl::resizePrimaryRows(int newRows, int newCols, VTermPos cursor, VTermPos* delta)
{
    const int oldRows = rows;
    const TerminalCell fill = penFill();
    // The normal screen: its rows are the last oldRows lines of primary.
    int kept = std::min(oldRows, newRows); // old screen rows that stay on screen
    int pulled = 0;                        // scrollback lines that come back on screen
    if (newRows < oldRows) {
        int keepBelow = newRows; // old rows from here down are dropped
        if (!altActive) {
            // Keep the rows down to the cursor or the last non-empty row; the ones that no
            // longer fit at the top go into the scrollback.
            int r = oldRows - 1;
            const size_t base = primary.size() - size_t(oldRows);
            for (; r >= newRows; --r) {
                if (!primary.at(base + size_t(r)).isEmpty() || cursor.row == r)
                    break;
            }
            if (r + 1 > newRows) {
                keepBelow = r + 1;
                delta->row -= keepBelow - newRows;
            }
        }
        primary.popBack(size_t(oldRows - keepBelow));
    } else if (newRows > oldRows) {
        int add = newRows - oldRows;
        if (!altActive) {
            pulled = std::min(add, scrollback());
            delta->row += pulled;
            add -= pulled;
        }
        for (int i = 0; i < add; ++i)
            pushLine(primary).reset(newCols, fill);
    }
    const size_t base = primary.size() - size_t(newRows);
    if (pulled > 0) {
        // Lines back from the scrollback: cut or padded to the new width.
        const uint32_t bits = lineBits(0);
        const uint32_t clear =
            TerminalAttr::Protected | TerminalAttr::DoubleWidthLine | TerminalAttr::DoubleHeightMask;
        for (int r = 0; r < pulled; ++r) {
            TerminalLine& line = primary.at(base + size_t(r));
            line.setWidth(newCols, TerminalCell{0, 0, 0, 0});
            for (int c = 0; c < newCols; ++c)
                line.cellRef(c).attrs = (line.cell(c).attrs & ~clear) | bits;
        }
    }
    for (int r = pulled; r < pulled + kept; ++r)
        primary.at(base + size_t(r)).setWidth(newCols, fill);
}

int TerminalModel::Impl::resize(int newRows, int newCols, VTermPos* delta)
{
    dropRowCache();
    wrapRow = kNoWrap;
    const int oldRows = rows;
    const TerminalCell fill = penFill();
    VTermPos cursor;
    vterm_state_get_cursorpos(state, &cursor);

    if (newCols != cols)
        reflowPrimary(newRows, newCols, cursor, delta);
    else
        resizePrimaryRows(newRows, newCols, cursor, delta);

    // The alternate screen keeps its top rows.
    const int kept = std::min(oldRows, newRows);
    if (newRows < oldRows)
        alt.popBack(size_t(oldRows - newRows));
    alt.setCapacity(size_t(newRows));
    for (int r = 0; r < kept; ++r)
        alt.at(size_t(r)).setWidth(newCols, fill);
    while (alt.size() < size_t(newRows))
        pushLine(alt).reset(newCols, fill);

    rows = newRows;
    cols = newCols;
    rowDirty.assign(size_t(rows), 0);
    allDirty = resizedDamaged = damaged = true;
    return 1;
}

// After a resize the scroll region and the left/right margins start over as the whole screen,
// as xterm does. libvterm 0.1.4 only cuts their bottom and right edges, and a region whose top
// or left edge ends up outside the screen makes it write outside its line tables. The cursor
// stays where it was.
void TerminalModel::Impl::resetMargins()
{
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    char sequence[48];
    const int n =
        std::snprintf(sequence, sizeof sequence, "\x1b[r\x1b[s\x1b[%d;%dH", pos.row + 1, pos.col + 1);
    vterm_input_write(vt, sequence, size_t(n));
    syncCursor();
}
