// The server's bytes: through InputGuard into libvterm, and runs of plain text into the grid.
#include "terminal/model/TerminalModelImpl.h"
#include "terminal/model/Utf8.h"

#include <charconv>
#include <cstdio>

// True when the server has bracketed paste on. libvterm 0.1.4 has no query for it, but its
// paste start writes the opening bracket only in that mode and changes nothing else.
bool TerminalModel::Impl::bracketedPasteOn()
{
    const size_t before = output.size();
    vterm_keyboard_start_paste(vt);
    const bool on = output.size() != before;
    output.resize(before);
    return on;
}

// libvterm 0.1.4 turns a UTF-8 character split across two writes into replacement
// characters, so an incomplete character at the end of a write waits for the next one.
void TerminalModel::Impl::write(std::string_view data)
{
    while (!data.empty()) {
        size_t used = 0;
        writeFiltered(inputGuard.filter(data, guardScratch, guardMarks, used));
        data.remove_prefix(used);
    }
    syncCursor();
}

// Bytes from InputGuard, with its marks.
void TerminalModel::Impl::writeFiltered(std::string_view data)
{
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
        case InputGuard::Mark::Hyperlink:
            openLink(inputGuard.oscText(mark.extras));
            break;
        case InputGuard::Mark::Folder:
            reportFolder(inputGuard.oscText(mark.extras));
            break;
        case InputGuard::Mark::Reset:
            steadyCursor();
            break;
        case InputGuard::Mark::TextRun:
            writeText(data.substr(mark.at, mark.end - mark.at));
            done = mark.end;
            break;
        }
    }
    writeUtf8(data.substr(done));
}

// libvterm's full reset asks for a blinking cursor; the cursor stays steady until the server asks for
// blinking (DECSCUSR, or the blink mode).
void TerminalModel::Impl::steadyCursor()
{
    VTermValue off{};
    off.boolean = 0;
    vterm_state_set_termprop(state, VTERM_PROP_CURSORBLINK, &off);
}

// Printable ASCII that libvterm would print one character at a time, with US ASCII in GL and no
// insert mode, origin mode, margins or protection: written into the row directly. libvterm still
// prints the last character of each piece after a cursor-forward over the others, so its cursor,
// its pending wrap and the character REP repeats stay its own. (In origin mode that cursor-forward
// would also move a cursor restored outside the scroll region into it, where printing leaves it
// be.) Characters in the last two columns (where a pending wrap may wait, after a narrow or a
// wide glyph) and double-width lines take libvterm's path.
void TerminalModel::Impl::writeText(std::string_view run)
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
        cachedLine->noteWritten(pos.col + int(count) - 1);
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
std::string TerminalModel::Impl::ask(std::string_view query)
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
void TerminalModel::Impl::correctPositionReport(size_t from)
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
void TerminalModel::Impl::syncCursor()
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

// After a restore of a cursor saved on a larger screen: any recognised control sequence makes
// libvterm clamp the cursor, and device attributes changes nothing else (its reply is dropped).
void TerminalModel::Impl::keepCursorOnScreen()
{
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    if (pos.row < rows && pos.col < cols)
        return;
    const size_t before = output.size();
    vterm_input_write(vt, "\x1b[c", 3);
    output.resize(before);
}

void TerminalModel::Impl::writeUtf8(std::string_view data)
{
    if (!utf8Carry.empty()) {
        const size_t need = Utf8::sequenceLength(uint8_t(utf8Carry[0]));
        size_t take = 0;
        while (utf8Carry.size() + take < need && take < data.size() && (uint8_t(data[take]) & 0xC0) == 0x80)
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
    if (keep > 0)
        utf8Carry.assign(data.substr(data.size() - keep));
}
