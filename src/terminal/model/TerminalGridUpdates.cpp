// libvterm's state callbacks, applied to the model's grid.
#include "terminal/model/TerminalCell.h"
#include "terminal/model/TerminalModelImpl.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t packColour(const VTermColor& colour)
{
    if (colour.type & VTERM_COLOR_DEFAULT_MASK)
        return TerminalColour::Default;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return TerminalColour::indexed(colour.indexed.idx);
    return TerminalColour::rgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

} // namespace

// One call per character printed. The fast path covers a plain character of width one on the
// row last written, short of its last column: that row's cells are cached (and it was marked
// damaged when cached); anything that moves lines or their storage drops the cache. The slow
// path also notices automatic wrapping: a character in the last column followed, with no
// cursor movement in between, by one at the start of the next row.
int TerminalModel::Impl::putGlyphThunk(VTermGlyphInfo* info, VTermPos pos, void* user)
{
    Impl* d = from(user);
    if (pos.row != d->cachedRow || unsigned(pos.col) >= unsigned(d->cols - 1) || info->chars[1] != 0 ||
        info->width != 1 || (info->protected_cell | info->dwl | info->dhl) || info->chars[0] > kMaxCodePoint)
        [[unlikely]]
        return d->putGlyph(info, pos);
    d->lastGlyphWidth = 1;
    d->cachedLine->noteWritten(pos.col + 1);
    TerminalCell* cell = d->cachedCells + pos.col;
    *cell = d->pen;
    cell->ch = info->chars[0];
    return 1;
}

int TerminalModel::Impl::putGlyph(VTermGlyphInfo* info, VTermPos pos)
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
    cachedLine->noteWritten(std::min(pos.col + info->width, cols));
    if (pos.col + info->width >= cols)
        wrapRow = pos.row;
    return 1;
}

int TerminalModel::Impl::moveCursor(VTermPos pos, int visible)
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

int TerminalModel::Impl::erase(VTermRect rect, int selective)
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

int TerminalModel::Impl::scrollRect(VTermRect rect, int downward, int rightward)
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
void TerminalModel::Impl::scrollLines(int top, int bottom, int n)
{
    if (n == 0)
        return;
    LineRing& g = ring();
    if (n > 0 && top == 0) {
        // The top lines go into the scrollback (on the alternate screen, whose ring holds
        // exactly the screen, they are dropped): append fresh lines below the screen.
        for (int i = 0; i < n; ++i)
            pushLine(g).reset(cols, blankFor(bottom - n + i), cellStorage);
        if (&g == &primary) {
            // The lines that went into the scrollback keep only their text.
            const size_t newest = g.size() - size_t(rows);
            for (size_t i = newest - std::min(size_t(n), newest); i < newest; ++i)
                g.at(i).trim(cellStorage);
        }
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
void TerminalModel::Impl::moveCells(VTermRect rect, int downward, int rightward)
{
    // Where the cells of [start, end) shifted by `by` come from and go to, along one axis.
    const auto shift = [](int start, int end, int by, int& srcStart, int& srcEnd, int& destStart,
                          int& destEnd) {
        srcStart = by >= 0 ? start + by : start;
        srcEnd = by >= 0 ? end : end + by;
        destStart = by >= 0 ? start : start - by;
        destEnd = by >= 0 ? end - by : end;
    };
    VTermRect src;
    VTermRect dest;
    shift(rect.start_col, rect.end_col, rightward, src.start_col, src.end_col, dest.start_col, dest.end_col);
    shift(rect.start_row, rect.end_row, downward, src.start_row, src.end_row, dest.start_row, dest.end_row);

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
            to.noteWritten(dest.start_col + count);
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

int TerminalModel::Impl::setPenAttr(VTermAttr attr, VTermValue* val)
{
    auto setBit = [this](uint32_t bit, bool on) { pen.attrs = on ? (pen.attrs | bit) : (pen.attrs & ~bit); };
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
        pen.fg = packColour(val->color) | (pen.fg & TerminalLink::kMask);
        break;
    case VTERM_ATTR_BACKGROUND:
        pen.bg = packColour(val->color) | (pen.bg & TerminalLink::kMask);
        break;
    default:
        return 0;
    }
    return 1;
}

int TerminalModel::Impl::setTermProp(VTermProp prop, VTermValue* val)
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

int TerminalModel::Impl::setLineInfo(int r, const VTermLineInfo* newInfo, const VTermLineInfo* oldInfo)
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

const VTermStateCallbacks* TerminalModel::Impl::callbacks()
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
        c.bell = [](void* user) { // only counted: the screen that shows the model decides what it means
            ++from(user)->bells;
            return 1;
        };
        c.resize = [](int rows, int cols, VTermPos* delta, void* user) {
            return from(user)->resize(rows, cols, delta);
        };
        c.setlineinfo = [](int row, const VTermLineInfo* newInfo, const VTermLineInfo* oldInfo, void* user) {
            return from(user)->setLineInfo(row, newInfo, oldInfo);
        };
        return c;
    }();
    return &cb;
}
