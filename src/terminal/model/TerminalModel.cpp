#include "terminal/model/TerminalModel.h"

#include "terminal/model/InputGuard.h"
#include "terminal/model/LineRing.h"
#include "terminal/model/Reflow.h"
#include "terminal/model/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vterm.h>

namespace {

using TerminalInternal::InputGuard;
using TerminalInternal::LineRing;

uint32_t packColour(const VTermColor& colour)
{
    if (colour.type & VTERM_COLOR_DEFAULT_MASK)
        return TerminalColour::Default;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return TerminalColour::indexed(colour.indexed.idx);
    return TerminalColour::rgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

// Calls fn(code point) for each character of UTF-8 text; malformed bytes give U+FFFD.
template <typename Fn> void forEachCodePoint(std::string_view text, Fn&& fn)
{
    while (!text.empty()) {
        const Utf8::Decoded next = Utf8::decode(text);
        fn(next.codePoint);
        text.remove_prefix(next.length);
    }
}

} // namespace

bool TerminalDamage::any() const
{
    return all || scrolled != 0 || cursor || modes || resized ||
           std::find(rows.begin(), rows.end(), true) != rows.end();
}

struct TerminalModel::Impl
{
    VTerm* vt = nullptr;
    VTermState* state = nullptr;

    int rows = 0;
    int cols = 0;
    int maxLines = 0;
    LineRing primary; // scrollback followed by the normal screen's rows
    LineRing alt;     // exactly the alternate screen's rows
    bool altActive = false;
    int64_t droppedLines = 0; // lines dropped from the front of primary (for line numbers)

    // The pen as an empty cell: libvterm's attributes and the ones it does not keep (faint, the
    // underline colour, set from InputGuard's marks).
    TerminalCell pen;

    int cursorRow = 0;
    int cursorCol = 0;
    bool cursorVisible = true;
    bool cursorBlink = true;
    CursorShape cursorShape = CursorShape::Block;
    MouseMode mouseMode = MouseMode::None;
    bool reverseVideo = false;

    int cachedRow = -1;
    static constexpr int kNoWrap = -1000000;
    static constexpr uint32_t kMaxCodePoint = 0x10FFFF;
    int wrapRow = kNoWrap; // row whose last column was just written
    TerminalLine* cachedLine = nullptr;
    TerminalCell* cachedCells = nullptr;

    // Damage since the last takeDamage().
    std::vector<uint8_t> rowDirty;
    bool damaged = false;
    bool allDirty = false;
    int scrolled = 0;
    bool cursorDamaged = false;
    bool modesDamaged = false;
    bool resizedDamaged = false;
    bool notified = false;

    InputGuard inputGuard;
    std::string guardScratch;
    std::vector<InputGuard::Mark> guardMarks;
    int lastGlyphWidth = 0; // of the last character printed, the one REP repeats
    std::string utf8Carry;  // an incomplete UTF-8 character at the end of the last write
    std::string output;
    std::vector<size_t> keyEnds; // key presses among `output` (TerminalOutput::keyEnds)
    OutputHandler outputHandler;
    DamageHandler damageHandler;

    ~Impl()
    {
        if (vt)
            vterm_free(vt);
    }

    LineRing& ring() { return altActive ? alt : primary; }
    TerminalLine& row(int r)
    {
        LineRing& g = ring();
        return g.at(g.size() - size_t(rows) + size_t(r));
    }
    int scrollback() const { return int(primary.size()) - rows; }

    void markRow(int r)
    {
        rowDirty[size_t(r)] = 1;
        damaged = true;
    }
    void markRows(int from, int to)
    {
        if (from <= 0 && to >= rows) {
            allDirty = true;
        } else {
            for (int r = std::max(from, 0); r < std::min(to, rows); ++r)
                rowDirty[size_t(r)] = 1;
        }
        damaged = true;
    }

    uint32_t lineBits(int r) const
    {
        const VTermLineInfo* info = vterm_state_get_lineinfo(state, r);
        return (info->doublewidth ? TerminalAttr::DoubleWidthLine : 0) |
               (uint32_t(info->doubleheight) << TerminalAttr::DoubleHeightShift);
    }
    // What an erased cell holds: no character and the whole pen (as libvterm 0.1.4's screen does:
    // an erase with reverse or underline on leaves reversed or underlined blanks).
    TerminalCell blankFor(int r) const { return TerminalCell{0, pen.fg, pen.bg, pen.attrs | lineBits(r)}; }
    // What a cell added by a resize holds: the whole pen.
    TerminalCell penFill() const { return pen; }

    TerminalLine& pushLine(LineRing& g)
    {
        bool dropped = false;
        TerminalLine& line = g.pushBack(&dropped);
        if (dropped && &g == &primary)
            ++droppedLines;
        return line;
    }

    // --- libvterm state callbacks ---

    // One call per character printed. The fast path covers a plain character of width one on the
    // row last written, short of its last column: that row's cells are cached (and it was marked
    // damaged when cached); anything that moves lines or their storage drops the cache. The slow
    // path also notices automatic wrapping: a character in the last column followed, with no
    // cursor movement in between, by one at the start of the next row.
    static int putGlyphThunk(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        Impl* d = from(user);
        if (pos.row != d->cachedRow || unsigned(pos.col) >= unsigned(d->cols - 1) || info->chars[1] != 0 ||
            info->width != 1 || (info->protected_cell | info->dwl | info->dhl) ||
            info->chars[0] > kMaxCodePoint) [[unlikely]]
            return d->putGlyph(info, pos);
        d->lastGlyphWidth = 1;
        TerminalCell* cell = d->cachedCells + pos.col;
        *cell = d->pen;
        cell->ch = info->chars[0];
        return 1;
    }

    [[gnu::noinline]] int putGlyph(VTermGlyphInfo* info, VTermPos pos)
    {
        lastGlyphWidth = info->width;
        if (wrapRow != kNoWrap) {
            if (pos.col == 0 && pos.row == wrapRow + 1 && wrapRow >= 0 && wrapRow < rows)
                row(wrapRow).setWrapped(true);
            wrapRow = kNoWrap;
        }
        if (pos.row != cachedRow) {
            if (unsigned(pos.row) >= unsigned(rows))
                return 0;
            cachedLine = &row(pos.row);
            cachedCells = cachedLine->cellData();
            cachedRow = pos.row;
            markRow(pos.row);
        }
        if (unsigned(pos.col) >= unsigned(cols))
            return 0;
        // A cell's character is a code point or, with the top bit, an index into the line's table:
        // anything beyond Unicode that libvterm hands over is shown as U+FFFD.
        uint32_t ch = info->chars[0] > kMaxCodePoint ? 0xFFFDu : info->chars[0];
        if (info->chars[1] != 0) {
            int n = 1;
            while (n < TerminalLine::kMaxCharsPerCell && info->chars[n] != 0)
                ++n;
            ch = cachedLine->storeCombined(info->chars, n);
        }
        const uint32_t lineAttrs = (info->protected_cell ? TerminalAttr::Protected : 0) |
                                   (info->dwl ? TerminalAttr::DoubleWidthLine : 0) |
                                   (uint32_t(info->dhl) << TerminalAttr::DoubleHeightShift);
        cachedCells[pos.col] = TerminalCell{ch, pen.fg, pen.bg, pen.attrs | lineAttrs};
        for (int c = 1; c < info->width && pos.col + c < cols; ++c)
            cachedCells[pos.col + c].ch = TerminalCell::kWideTail;
        if (pos.col + info->width >= cols)
            wrapRow = pos.row;
        return 1;
    }

    void dropRowCache() { cachedRow = -1; }

    // libvterm keeps the cursor on a double-width line within half the columns, which on a one-column
    // screen puts it at column -1.
    static int onScreenColumn(int col) { return std::max(col, 0); }

    int moveCursor(VTermPos pos, int visible)
    {
        if (wrapRow != kNoWrap && (pos.row != wrapRow || pos.col != cols - 1))
            wrapRow = kNoWrap; // moved away: the next character does not continue the line
        cursorRow = pos.row;
        cursorCol = onScreenColumn(pos.col);
        cursorVisible = visible != 0;
        cursorDamaged = true;
        damaged = true;
        return 1;
    }

    int erase(VTermRect rect, int selective)
    {
        dropRowCache();
        const int c0 = std::max(rect.start_col, 0);
        const int c1 = std::min(rect.end_col, cols);
        const int r1 = std::min(rect.end_row, rows);
        if (c0 >= c1)
            return 1;
        for (int r = std::max(rect.start_row, 0); r < r1; ++r) {
            const TerminalCell blank = blankFor(r);
            TerminalLine& line = row(r);
            if (!selective && c0 == 0 && c1 == cols) {
                line.reset(cols, blank);
            } else {
                for (int c = c0; c < c1; ++c) {
                    TerminalCell& cell = line.cellRef(c);
                    if (selective && (cell.attrs & TerminalAttr::Protected))
                        continue;
                    cell = blank;
                }
            }
            rowDirty[size_t(r)] = 1;
        }
        damaged = true;
        return 1;
    }

    int scrollRect(VTermRect rect, int downward, int rightward)
    {
        dropRowCache();
        if (wrapRow != kNoWrap) {
            // Wrapping at the bottom of the scroll region scrolls it up by one line first.
            const bool wrapScroll = downward == 1 && rightward == 0 && rect.start_col == 0 &&
                                    rect.end_col == cols && rect.end_row - 1 == wrapRow &&
                                    rect.start_row < wrapRow;
            wrapRow = wrapScroll ? wrapRow - 1 : kNoWrap;
        }
        rect.start_row = std::max(rect.start_row, 0);
        rect.end_row = std::min(rect.end_row, rows);
        rect.start_col = std::max(rect.start_col, 0);
        rect.end_col = std::min(rect.end_col, cols);
        const int height = rect.end_row - rect.start_row;
        const int width = rect.end_col - rect.start_col;
        if (height <= 0 || width <= 0)
            return 1;
        if (std::abs(downward) >= height || std::abs(rightward) >= width) {
            // Scrolling by the whole area or more: nothing survives, nothing goes to the scrollback.
            return erase(rect, 0);
        }
        if (rightward == 0 && rect.start_col == 0 && rect.end_col == cols)
            scrollLines(rect.start_row, rect.end_row, downward);
        else
            moveCells(rect, downward, rightward);
        return 1;
    }

    // Full-width vertical scroll of the rows [top, bottom) by n (up when n > 0).
    void scrollLines(int top, int bottom, int n)
    {
        if (n == 0)
            return;
        LineRing& g = ring();
        if (n > 0 && top == 0) {
            // The top lines go into the scrollback (on the alternate screen, whose ring holds
            // exactly the screen, they are dropped): append fresh lines below the screen.
            for (int i = 0; i < n; ++i)
                pushLine(g).reset(cols, blankFor(bottom - n + i));
            if (bottom < rows) {
                // Rows below the scroll region stay: move the fresh lines up above them.
                const size_t base = g.size() - size_t(rows);
                g.rotateLeft(base + size_t(bottom - n), base + size_t(rows), size_t(rows - bottom));
            }
        } else {
            const size_t base = g.size() - size_t(rows);
            const int height = bottom - top;
            if (n > 0) {
                g.rotateLeft(base + size_t(top), base + size_t(bottom), size_t(n));
                for (int r = bottom - n; r < bottom; ++r)
                    row(r).reset(cols, blankFor(r));
            } else {
                g.rotateLeft(base + size_t(top), base + size_t(bottom), size_t(height + n));
                for (int r = top; r < top - n; ++r)
                    row(r).reset(cols, blankFor(r));
            }
        }
        if (top == 0 && bottom == rows && n > 0)
            scrolled += n;
        markRows(top, bottom);
    }

    // Any other scroll: move the cells inside the rectangle, then erase what was uncovered.
    void moveCells(VTermRect rect, int downward, int rightward)
    {
        VTermRect src;
        VTermRect dest;
        if (rightward >= 0) {
            dest.start_col = rect.start_col;
            dest.end_col = rect.end_col - rightward;
            src.start_col = rect.start_col + rightward;
            src.end_col = rect.end_col;
        } else {
            const int leftward = -rightward;
            dest.start_col = rect.start_col + leftward;
            dest.end_col = rect.end_col;
            src.start_col = rect.start_col;
            src.end_col = rect.end_col - leftward;
        }
        if (downward >= 0) {
            dest.start_row = rect.start_row;
            dest.end_row = rect.end_row - downward;
            src.start_row = rect.start_row + downward;
            src.end_row = rect.end_row;
        } else {
            const int upward = -downward;
            dest.start_row = rect.start_row + upward;
            dest.end_row = rect.end_row;
            src.start_row = rect.start_row;
            src.end_row = rect.end_row - upward;
        }

        const int count = src.end_col - src.start_col;
        const int step = src.start_row - dest.start_row;
        const int first = step < 0 ? dest.end_row - 1 : dest.start_row;
        const int stop = step < 0 ? dest.start_row - 1 : dest.end_row;
        const int inc = step < 0 ? -1 : 1;
        for (int r = first; r != stop; r += inc) {
            TerminalLine& to = row(r);
            if (step == 0) {
                std::memmove(&to.cellRef(dest.start_col), &to.cellRef(src.start_col),
                             size_t(count) * sizeof(TerminalCell));
            } else {
                const TerminalLine& from = row(r + step);
                for (int c = 0; c < count; ++c)
                    to.copyCell(dest.start_col + c, from, src.start_col + c);
            }
        }

        if (downward > 0)
            rect.start_row = rect.end_row - downward;
        else if (downward < 0)
            rect.end_row = rect.start_row - downward;
        if (rightward > 0)
            rect.start_col = rect.end_col - rightward;
        else if (rightward < 0)
            rect.end_col = rect.start_col - rightward;
        markRows(dest.start_row, dest.end_row);
        erase(rect, 0);
    }

    int setPenAttr(VTermAttr attr, VTermValue* val)
    {
        auto setBit = [this](uint32_t bit, bool on) {
            pen.attrs = on ? (pen.attrs | bit) : (pen.attrs & ~bit);
        };
        switch (attr) {
        case VTERM_ATTR_BOLD:
            setBit(TerminalAttr::Bold, val->boolean);
            break;
        case VTERM_ATTR_UNDERLINE:
            pen.attrs = (pen.attrs & ~TerminalAttr::UnderlineMask) |
                        ((uint32_t(val->number) & 3u) << TerminalAttr::UnderlineShift);
            break;
        case VTERM_ATTR_ITALIC:
            setBit(TerminalAttr::Italic, val->boolean);
            break;
        case VTERM_ATTR_BLINK:
            setBit(TerminalAttr::Blink, val->boolean);
            break;
        case VTERM_ATTR_REVERSE:
            setBit(TerminalAttr::Reverse, val->boolean);
            break;
        case VTERM_ATTR_STRIKE:
            setBit(TerminalAttr::Strike, val->boolean);
            break;
        case VTERM_ATTR_FONT:
            pen.attrs = (pen.attrs & ~TerminalAttr::FontMask) |
                        ((uint32_t(val->number) & 0xFu) << TerminalAttr::FontShift);
            break;
        case VTERM_ATTR_FOREGROUND:
            pen.fg = packColour(val->color);
            break;
        case VTERM_ATTR_BACKGROUND:
            pen.bg = packColour(val->color);
            break;
        default:
            return 0;
        }
        return 1;
    }

    int setTermProp(VTermProp prop, VTermValue* val)
    {
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            cursorVisible = val->boolean != 0;
            cursorDamaged = modesDamaged = true;
            break;
        case VTERM_PROP_CURSORBLINK:
            cursorBlink = val->boolean != 0;
            cursorDamaged = true;
            break;
        case VTERM_PROP_CURSORSHAPE:
            cursorShape = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::Underline
                          : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                           : CursorShape::Block;
            cursorDamaged = true;
            break;
        case VTERM_PROP_ALTSCREEN:
            dropRowCache();
            wrapRow = kNoWrap;
            if (altActive != (val->boolean != 0)) {
                altActive = val->boolean != 0;
                allDirty = modesDamaged = true;
            }
            break;
        case VTERM_PROP_REVERSE:
            reverseVideo = val->boolean != 0;
            allDirty = modesDamaged = true;
            break;
        case VTERM_PROP_MOUSE:
            mouseMode = val->number == VTERM_PROP_MOUSE_CLICK  ? MouseMode::Click
                        : val->number == VTERM_PROP_MOUSE_DRAG ? MouseMode::Drag
                        : val->number == VTERM_PROP_MOUSE_MOVE ? MouseMode::Move
                                                               : MouseMode::None;
            modesDamaged = true;
            break;
        case VTERM_PROP_TITLE:
        case VTERM_PROP_ICONNAME:
        default:
            return 1; // window and icon titles are ignored
        }
        damaged = true;
        return 1;
    }

    // A new width: the normal screen and its scrollback re-wrap (the alternate screen does not:
    // programs redraw it). Line numbers taken before no longer name any line.
    void reflowPrimary(int newRows, int newCols, VTermPos cursor, VTermPos* delta)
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
    void resizePrimaryRows(int newRows, int newCols, VTermPos cursor, VTermPos* delta)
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

    int resize(int newRows, int newCols, VTermPos* delta)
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

    int setLineInfo(int r, const VTermLineInfo* newInfo, const VTermLineInfo* oldInfo)
    {
        dropRowCache();
        if (r < 0 || r >= rows)
            return 1;
        if (newInfo->doublewidth == oldInfo->doublewidth && newInfo->doubleheight == oldInfo->doubleheight)
            return 1;
        const uint32_t bits = (newInfo->doublewidth ? TerminalAttr::DoubleWidthLine : 0) |
                              (uint32_t(newInfo->doubleheight) << TerminalAttr::DoubleHeightShift);
        const uint32_t mask = TerminalAttr::DoubleWidthLine | TerminalAttr::DoubleHeightMask;
        TerminalLine& line = row(r);
        for (int c = 0; c < cols; ++c)
            line.cellRef(c).attrs = (line.cell(c).attrs & ~mask) | bits;
        if (newInfo->doublewidth) {
            // A double-width line shows only its left half: the right half is cleared.
            VTermRect rect{r, r + 1, cols / 2, cols};
            erase(rect, 0);
        }
        markRow(r);
        return 1;
    }

    // True when the server has bracketed paste on. libvterm 0.1.4 has no query for it, but its
    // paste start writes the opening bracket only in that mode and changes nothing else.
    bool bracketedPasteOn()
    {
        const size_t before = output.size();
        vterm_keyboard_start_paste(vt);
        const bool on = output.size() != before;
        output.resize(before);
        return on;
    }

    // libvterm 0.1.4 turns a UTF-8 character split across two writes into replacement
    // characters, so an incomplete character at the end of a write waits for the next one.
    void write(std::string_view data)
    {
        data = inputGuard.filter(data, guardScratch, guardMarks);
        size_t done = 0;
        for (const InputGuard::Mark& mark : guardMarks) {
            const size_t replied = output.size();
            writeUtf8(data.substr(done, mark.at - done));
            done = mark.at;
            switch (mark.kind) {
            case InputGuard::Mark::StatusRequested:
                correctPositionReport(replied);
                break;
            case InputGuard::Mark::CursorRestored:
                keepCursorOnScreen();
                break;
            case InputGuard::Mark::ScreenAligned:
                lastGlyphWidth = 0;
                break;
            case InputGuard::Mark::RepeatFinal:
                // With nothing to repeat, CAN ends the sequence instead (libvterm would loop forever).
                writeUtf8(lastGlyphWidth > 0 ? std::string_view("b") : std::string_view("\x18"));
                done = mark.at + 1;
                break;
            case InputGuard::Mark::SaveCursor:
                vterm_input_write(vt,
                                  "\x1b"
                                  "7",
                                  2);
                break;
            case InputGuard::Mark::RestoreCursor:
                vterm_input_write(vt,
                                  "\x1b"
                                  "8",
                                  2);
                break;
            case InputGuard::Mark::SetCharsets: {
                const std::string sets = mark.charsets.sequenceFrom(mark.previous);
                vterm_input_write(vt, sets.data(), sets.size());
                break;
            }
            case InputGuard::Mark::SetPenExtras:
                pen.attrs = (pen.attrs & ~TerminalAttr::ExtrasMask) | mark.extras;
                break;
            case InputGuard::Mark::TextRun:
                writeText(data.substr(mark.at, mark.end - mark.at));
                done = mark.end;
                break;
            }
        }
        writeUtf8(data.substr(done));
        syncCursor();
    }

    // Printable ASCII that libvterm would print one character at a time, with US ASCII in GL and no
    // insert mode, margins or protection: written into the row directly. libvterm still prints the
    // last character of each piece after a cursor-forward over the others, so its cursor, its
    // pending wrap and the character REP repeats stay its own. Characters in the last two columns
    // (where a pending wrap may wait, after a narrow or a wide glyph) and double-width lines take
    // libvterm's path.
    void writeText(std::string_view run)
    {
        if (!utf8Carry.empty()) {
            writeUtf8(run);
            return;
        }
        while (run.size() >= 2) {
            VTermPos pos;
            vterm_state_get_cursorpos(state, &pos);
            if (unsigned(pos.row) >= unsigned(rows) || pos.col < 0 || lineBits(pos.row) != 0)
                break;
            if (pos.col >= cols - 2) { // perhaps past a glyph in the last column, about to wrap
                vterm_input_write(vt, run.data(), 1);
                run.remove_prefix(1);
                continue;
            }
            const size_t count = std::min(run.size(), size_t(cols - pos.col));
            if (pos.row != cachedRow) {
                cachedLine = &row(pos.row);
                cachedCells = cachedLine->cellData();
                cachedRow = pos.row;
                markRow(pos.row);
            }
            TerminalCell* cell = cachedCells + pos.col;
            for (size_t i = 0; i + 1 < count; ++i, ++cell) {
                *cell = pen;
                cell->ch = uint8_t(run[i]);
            }
            char forward[16] = "\x1b[";
            char* end = std::to_chars(forward + 2, forward + sizeof forward - 2, count - 1).ptr;
            *end++ = 'C';
            *end++ = run[count - 1];
            vterm_input_write(vt, forward, size_t(end - forward));
            run.remove_prefix(count);
        }
        if (!run.empty())
            vterm_input_write(vt, run.data(), run.size());
    }

    // Answers a query to libvterm (a DECRQM or DECRQSS request) and returns its reply, which does not
    // go to the server.
    std::string ask(std::string_view query)
    {
        const size_t before = output.size();
        vterm_input_write(vt, query.data(), query.size());
        std::string reply = output.substr(before);
        output.resize(before);
        return reply;
    }

    // In origin mode a cursor position report counts rows from the scroll region's top, as xterm's
    // does; libvterm 0.1.4 counts them from the screen's top. Corrects a report among the replies
    // from `from` on.
    void correctPositionReport(size_t from)
    {
        const size_t end = output.rfind('R');
        if (end == std::string::npos || end < from)
            return;
        size_t start = output.rfind("\x1b[", end);
        if (start == std::string::npos || start < from)
            return;
        const bool dec = output.compare(start + 2, 1, "?") == 0;
        int row = 0;
        int col = 0;
        if (std::sscanf(output.c_str() + start + (dec ? 3 : 2), "%d;%dR", &row, &col) != 2)
            return;
        if (ask("\x1b[?6$p") != "\x1b[?6;1$y")
            return;
        int top = 1;
        int bottom = 0;
        const std::string region = ask("\x1bP$qr\x1b\\");
        if (std::sscanf(region.c_str(), "\x1bP1$r%d;%dr", &top, &bottom) != 2)
            return;
        char report[32];
        const int n =
            std::snprintf(report, sizeof report, dec ? "\x1b[?%d;%dR" : "\x1b[%d;%dR", row - (top - 1), col);
        output.replace(start, end + 1 - start, report, size_t(n));
    }

    // libvterm does not always report a cursor it clamps (for one, on leaving the alternate
    // screen with a cursor saved on a larger screen), so the cursor is read back after each write.
    void syncCursor()
    {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        pos.col = onScreenColumn(pos.col);
        if (pos.row != cursorRow || pos.col != cursorCol) {
            cursorRow = pos.row;
            cursorCol = pos.col;
            cursorDamaged = damaged = true;
        }
    }

    // After a resize the scroll region and the left/right margins start over as the whole screen,
    // as xterm does. libvterm 0.1.4 only cuts their bottom and right edges, and a region whose top
    // or left edge ends up outside the screen makes it write outside its line tables. The cursor
    // stays where it was.
    void resetMargins()
    {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        char sequence[48];
        const int n =
            std::snprintf(sequence, sizeof sequence, "\x1b[r\x1b[s\x1b[%d;%dH", pos.row + 1, pos.col + 1);
        vterm_input_write(vt, sequence, size_t(n));
        syncCursor();
    }

    // After a restore of a cursor saved on a larger screen: any recognised control sequence makes
    // libvterm clamp the cursor, and device attributes changes nothing else (its reply is dropped).
    void keepCursorOnScreen()
    {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        if (pos.row < rows && pos.col < cols)
            return;
        const size_t before = output.size();
        vterm_input_write(vt, "\x1b[c", 3);
        output.resize(before);
    }

    void writeUtf8(std::string_view data)
    {
        if (!utf8Carry.empty()) {
            const size_t need = Utf8::sequenceLength(uint8_t(utf8Carry[0]));
            size_t take = 0;
            while (utf8Carry.size() + take < need && take < data.size() &&
                   (uint8_t(data[take]) & 0xC0) == 0x80)
                ++take;
            utf8Carry.append(data.substr(0, take));
            data.remove_prefix(take);
            if (utf8Carry.size() < need) {
                if (data.empty())
                    return;                 // still incomplete
                utf8Carry = "\xEF\xBF\xBD"; // cut short by something else: U+FFFD
            }
            vterm_input_write(vt, utf8Carry.data(), utf8Carry.size());
            utf8Carry.clear();
        }
        size_t keep = 0;
        for (size_t i = 1; i <= 3 && i <= data.size(); ++i) {
            const uint8_t b = uint8_t(data[data.size() - i]);
            if ((b & 0xC0) == 0x80)
                continue;
            if (Utf8::sequenceLength(b) > i)
                keep = i;
            break;
        }
        if (data.size() > keep)
            vterm_input_write(vt, data.data(), data.size() - keep);
        utf8Carry.assign(data.substr(data.size() - keep));
    }

    static Impl* from(void* user) { return static_cast<Impl*>(user); }

    static const VTermStateCallbacks* callbacks()
    {
        static const VTermStateCallbacks cb = [] {
            VTermStateCallbacks c{};
            c.putglyph = &Impl::putGlyphThunk;
            c.movecursor = [](VTermPos pos, VTermPos, int visible, void* user) {
                return from(user)->moveCursor(pos, visible);
            };
            c.scrollrect = [](VTermRect rect, int down, int right, void* user) {
                return from(user)->scrollRect(rect, down, right);
            };
            c.moverect = nullptr; // scrollrect handles every move
            c.erase = [](VTermRect rect, int selective, void* user) {
                return from(user)->erase(rect, selective);
            };
            c.initpen = [](void*) { return 1; };
            c.setpenattr = [](VTermAttr attr, VTermValue* val, void* user) {
                return from(user)->setPenAttr(attr, val);
            };
            c.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
                return from(user)->setTermProp(prop, val);
            };
            c.bell = [](void*) { return 1; }; // ignored
            c.resize = [](int rows, int cols, VTermPos* delta, void* user) {
                return from(user)->resize(rows, cols, delta);
            };
            c.setlineinfo = [](int row, const VTermLineInfo* newInfo, const VTermLineInfo* oldInfo,
                               void* user) { return from(user)->setLineInfo(row, newInfo, oldInfo); };
            return c;
        }();
        return &cb;
    }

    static void onOutput(const char* bytes, size_t len, void* user) { from(user)->output.append(bytes, len); }

    // Marks the end of one key press's bytes (none when the key produced nothing).
    void endKey()
    {
        const size_t start = keyEnds.empty() ? 0 : keyEnds.back();
        if (output.size() > start)
            keyEnds.push_back(output.size());
    }
};

// --- TerminalModel ---

TerminalModel::TerminalModel(int rows, int columns, int maxLines) : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    d.maxLines = std::max(maxLines, 2);
    d.rows = std::clamp(rows, 1, std::min(kMaxDimension, d.maxLines));
    d.cols = std::clamp(columns, 1, kMaxDimension);
    d.primary.init(size_t(d.maxLines));
    d.alt.init(size_t(d.rows));
    for (int r = 0; r < d.rows; ++r) {
        d.pushLine(d.primary).reset(d.cols, TerminalCell{});
        d.pushLine(d.alt).reset(d.cols, TerminalCell{});
    }
    d.rowDirty.assign(size_t(d.rows), 0);

    d.vt = vterm_new(d.rows, d.cols);
    vterm_set_utf8(d.vt, 1);
    vterm_output_set_callback(d.vt, &Impl::onOutput, &d);
    d.state = vterm_obtain_state(d.vt);
    vterm_state_set_callbacks(d.state, Impl::callbacks(), &d);
    vterm_state_reset(d.state, 1);
    d.output.clear();
}

TerminalModel::~TerminalModel() = default;

template <typename Fn> void TerminalModel::locked(Fn&& fn)
{
    std::unique_lock lock(m_mutex);
    Impl& d = *m_impl;
    fn(d);

    std::string out;
    std::vector<size_t> keyEnds;
    OutputHandler outputHandler;
    if (!d.output.empty()) {
        if (d.outputHandler) {
            out.swap(d.output);
            keyEnds.swap(d.keyEnds);
            outputHandler = d.outputHandler;
        } else {
            d.output.clear();
        }
    }
    d.keyEnds.clear();
    DamageHandler damageHandler;
    if (d.damaged && !d.notified && d.damageHandler) {
        d.notified = true;
        damageHandler = d.damageHandler;
    }
    if (!out.empty()) {
        // Taken before the model's lock is let go, so bytes reach the handler in order.
        std::unique_lock outputLock(m_outputMutex);
        lock.unlock();
        outputHandler(TerminalOutput{out, keyEnds});
    } else {
        lock.unlock();
    }
    if (damageHandler)
        damageHandler();
}

void TerminalModel::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const size_t n = std::min(bytes.size(), kFeedSlice);
        locked([&](Impl& d) { d.write(bytes.substr(0, n)); });
        bytes.remove_prefix(n);
    }
}

void TerminalModel::resize(int rows, int columns)
{
    locked([&](Impl& d) {
        rows = std::clamp(rows, 1, std::min(kMaxDimension, d.maxLines));
        columns = std::clamp(columns, 1, kMaxDimension);
        if (rows != d.rows || columns != d.cols) {
            vterm_set_size(d.vt, rows, columns);
            d.resetMargins();
        }
    });
}

void TerminalModel::setOutputHandler(OutputHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_impl->outputHandler = std::move(handler);
}

void TerminalModel::setDamageHandler(DamageHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_impl->damageHandler = std::move(handler);
    m_impl->notified = false;
}

void TerminalModel::sendText(std::string_view utf8, unsigned modifiers)
{
    locked([&](Impl& d) {
        forEachCodePoint(utf8, [&](char32_t c) {
            vterm_keyboard_unichar(d.vt, uint32_t(c), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
            d.endKey();
        });
    });
}

void TerminalModel::sendKey(Key key, unsigned modifiers)
{
    locked([&](Impl& d) {
        vterm_keyboard_key(d.vt, VTermKey(int(key)), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
        d.endKey();
    });
}

void TerminalModel::paste(std::string_view utf8)
{
    locked([&](Impl& d) {
        const bool bracketed = d.bracketedPasteOn();
        vterm_keyboard_start_paste(d.vt);
        bool afterCr = false;
        forEachCodePoint(utf8, [&](char32_t c) {
            const bool lf = c == U'\n';
            if (lf && afterCr) { // CR LF: the CR already went out
                afterCr = false;
                return;
            }
            afterCr = c == U'\r';
            if (lf)
                c = U'\r';
            if (bracketed && (c == 0x1B || c == 0x9B))
                return;
            vterm_keyboard_unichar(d.vt, uint32_t(c), VTERM_MOD_NONE);
        });
        vterm_keyboard_end_paste(d.vt);
    });
}

void TerminalModel::mouseMove(int row, int col, unsigned modifiers)
{
    locked([&](Impl& d) {
        vterm_mouse_move(d.vt, std::clamp(row, 0, d.rows - 1), std::clamp(col, 0, d.cols - 1),
                         VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
    });
}

void TerminalModel::mouseButton(int button, bool pressed, unsigned modifiers)
{
    locked([&](Impl& d) {
        // libvterm 0.1.4 would report buttons even with reporting off.
        if (d.mouseMode == MouseMode::None)
            return;
        vterm_mouse_button(d.vt, button, pressed, VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
    });
}

void TerminalModel::focusChanged(bool focused)
{
    locked([&](Impl& d) {
        if (focused)
            vterm_state_focus_in(d.state);
        else
            vterm_state_focus_out(d.state);
    });
}

TerminalModel::Reader TerminalModel::read() const
{
    return Reader(m_impl.get(), std::unique_lock(m_mutex));
}

// --- Reader ---

TerminalModel::Reader::Reader(TerminalModel::Impl* impl, std::unique_lock<std::mutex> lock)
    : m_impl(impl), m_lock(std::move(lock))
{
}

TerminalModel::Reader::~Reader() = default;

int TerminalModel::Reader::rows() const
{
    return m_impl->rows;
}
int TerminalModel::Reader::columns() const
{
    return m_impl->cols;
}
int TerminalModel::Reader::scrollbackLines() const
{
    return m_impl->scrollback();
}

const TerminalLine* TerminalModel::Reader::line(int row) const
{
    Impl& d = *m_impl;
    if (row >= 0 && row < d.rows)
        return &d.row(row);
    if (row < 0 && -row <= d.scrollback())
        return &d.primary.at(size_t(d.scrollback() + row));
    return nullptr;
}

std::string TerminalModel::Reader::rowText(int row) const
{
    const TerminalLine* l = line(row);
    return l ? l->text() : std::string();
}

int64_t TerminalModel::Reader::lineNumber(int row) const
{
    return m_impl->droppedLines + m_impl->scrollback() + row;
}

int TerminalModel::Reader::rowOfLineNumber(int64_t number) const
{
    const int64_t row = number - m_impl->droppedLines - m_impl->scrollback();
    return int(std::clamp<int64_t>(row, -int64_t(m_impl->maxLines) - 1, int64_t(m_impl->maxLines) + 1));
}

std::string TerminalModel::Reader::text(int64_t startLine, int startCol, int64_t endLine, int endCol) const
{
    if (startLine > endLine || (startLine == endLine && startCol > endCol)) {
        std::swap(startLine, endLine);
        std::swap(startCol, endCol);
    }
    std::string out;
    bool joined = true; // no line break before the next line
    for (int64_t n = startLine; n <= endLine; ++n) {
        const TerminalLine* l = line(rowOfLineNumber(n));
        if (!l)
            continue;
        if (!joined)
            out.push_back('\n');
        // A line that wrapped onto the next one continues it: no break, its trailing blanks kept.
        joined = l->wrapped() && n != endLine;
        out += l->text(n == startLine ? startCol : 0, n == endLine ? endCol : -1, !joined);
    }
    return out;
}

int TerminalModel::Reader::cursorRow() const
{
    return m_impl->cursorRow;
}
int TerminalModel::Reader::cursorColumn() const
{
    return m_impl->cursorCol;
}
bool TerminalModel::Reader::cursorVisible() const
{
    return m_impl->cursorVisible;
}
bool TerminalModel::Reader::cursorBlink() const
{
    return m_impl->cursorBlink;
}
TerminalModel::CursorShape TerminalModel::Reader::cursorShape() const
{
    return m_impl->cursorShape;
}
bool TerminalModel::Reader::altScreen() const
{
    return m_impl->altActive;
}
TerminalModel::MouseMode TerminalModel::Reader::mouseMode() const
{
    return m_impl->mouseMode;
}
bool TerminalModel::Reader::bracketedPaste() const
{
    return m_impl->bracketedPasteOn();
}
bool TerminalModel::Reader::reverseVideo() const
{
    return m_impl->reverseVideo;
}

TerminalDamage TerminalModel::Reader::takeDamage()
{
    Impl& d = *m_impl;
    d.dropRowCache(); // so the next character written marks its row again
    TerminalDamage damage;
    damage.all = d.allDirty;
    damage.scrolled = d.scrolled;
    damage.cursor = d.cursorDamaged;
    damage.modes = d.modesDamaged;
    damage.resized = d.resizedDamaged;
    damage.rows.resize(d.rowDirty.size());
    for (size_t r = 0; r < d.rowDirty.size(); ++r)
        damage.rows[r] = d.rowDirty[r] != 0;
    std::fill(d.rowDirty.begin(), d.rowDirty.end(), 0);
    d.allDirty = d.cursorDamaged = d.modesDamaged = d.resizedDamaged = d.damaged = d.notified = false;
    d.scrolled = 0;
    return damage;
}
