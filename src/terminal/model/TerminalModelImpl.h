#pragma once

// The terminal model's state, shared by the files that each do one of its jobs:
//   TerminalModel.cpp        the public calls, the lock and the handlers, keys and mouse, the Reader
//   TerminalDecoding.cpp     the server's bytes into libvterm, with InputGuard's corrections, and
//                            runs of plain text straight into the grid
//   TerminalGridUpdates.cpp  libvterm's callbacks applied to the grid: glyphs, cursor, erasing,
//                            scrolling, the pen and the modes
//   TerminalResize.cpp       a new size: the normal screen re-wrapped or its rows moved in and out
//                            of the scrollback, the alternate screen cut or padded
#include "terminal/model/Hyperlinks.h"
#include "terminal/model/InputGuard.h"
#include "terminal/model/LineRing.h"
#include "terminal/model/TerminalModel.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>
#include <vterm.h>

struct TerminalModel::Impl
{
    using InputGuard = TerminalInternal::InputGuard;
    using LineRing = TerminalInternal::LineRing;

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
    uint64_t bells = 0; // BEL characters received (outside OSC/DCS strings)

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

    Hyperlinks links; // the OSC 8 links cells refer to
    void openLink(std::string_view payload);

    TerminalFolder folder; // the latest OSC 7 report (ReportedFolder.cpp)
    void reportFolder(std::string_view url);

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
    // A hyperlink stays with the text written under it, never with blanks.
    TerminalCell blankFor(int r) const
    {
        TerminalCell blank = penFill();
        blank.attrs |= lineBits(r);
        return blank;
    }
    // What a cell added by a resize holds: the whole pen but its hyperlink.
    TerminalCell penFill() const
    {
        return TerminalCell{0, pen.fg & ~TerminalLink::kMask, pen.bg & ~TerminalLink::kMask, pen.attrs};
    }

    TerminalInternal::CellStorage cellStorage; // storage passed on between lines as they scroll

    TerminalLine& pushLine(LineRing& g)
    {
        bool dropped = false;
        TerminalLine& line = g.pushBack(&dropped);
        if (dropped && &g == &primary)
            ++droppedLines;
        return line;
    }

    void dropRowCache() { cachedRow = -1; }

    // libvterm keeps the cursor on a double-width line within half the columns, which on a one-column
    // screen puts it at column -1.
    static int onScreenColumn(int col) { return std::max(col, 0); }

    // libvterm's state callbacks (TerminalGridUpdates.cpp).
    static const VTermStateCallbacks* callbacks();
    static int putGlyphThunk(VTermGlyphInfo* info, VTermPos pos, void* user);
    [[gnu::noinline]] int putGlyph(VTermGlyphInfo* info, VTermPos pos);
    int moveCursor(VTermPos pos, int visible);
    int erase(VTermRect rect, int selective);
    int scrollRect(VTermRect rect, int downward, int rightward);
    void scrollLines(int top, int bottom, int n);
    void moveCells(VTermRect rect, int downward, int rightward);
    int setPenAttr(VTermAttr attr, VTermValue* val);
    int setTermProp(VTermProp prop, VTermValue* val);
    int setLineInfo(int r, const VTermLineInfo* newInfo, const VTermLineInfo* oldInfo);

    // A new size (TerminalResize.cpp).
    int resize(int newRows, int newCols, VTermPos* delta);
    void reflowPrimary(int newRows, int newCols, VTermPos cursor, VTermPos* delta);
    void resizePrimaryRows(int newRows, int newCols, VTermPos cursor, VTermPos* delta);
    void resetMargins();

    // The server's bytes (TerminalDecoding.cpp).
    void write(std::string_view data);
    void writeFiltered(std::string_view data);
    void writeUtf8(std::string_view data);
    void writeText(std::string_view run);
    void syncCursor();
    void keepCursorOnScreen();
    void steadyCursor();
    void correctPositionReport(size_t from);
    std::string ask(std::string_view query);
    bool bracketedPasteOn();

    static Impl* from(void* user) { return static_cast<Impl*>(user); }
    static void onOutput(const char* bytes, size_t len, void* user) { from(user)->output.append(bytes, len); }

    // Marks the end of one key press's bytes (none when the key produced nothing).
    void endKey()
    {
        const size_t start = keyEnds.empty() ? 0 : keyEnds.back();
        if (output.size() > start)
            keyEnds.push_back(output.size());
    }
};
