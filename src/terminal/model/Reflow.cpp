#include "terminal/model/Reflow.h"

#include <algorithm>
#include <vector>

namespace TerminalInternal {

namespace {

// Columns of a line that belong to its text: up to its last character, or, for a line that wraps
// onto the next, the whole line but a padding cell at its end.
int textLength(const TerminalLine& line, bool wraps)
{
    int length = line.width();
    if (wraps) {
        while (length > 0 && line.cell(length - 1).isEmpty() &&
               (line.cell(length - 1).attrs & TerminalAttr::WrapPad))
            --length;
        return length;
    }
    while (length > 0 && line.cell(length - 1).isEmpty())
        --length;
    return length;
}

struct Piece
{
    int start;  // column in the joined line
    int length; // columns taken from there
};

// Where to cut a joined line of `length` columns into lines of `width` columns.
void cut(const TerminalLine& joined, int length, int width, std::vector<Piece>& pieces)
{
    pieces.clear();
    int at = 0;
    do {
        if (at < length && joined.cell(at).isWideTail())
            ++at; // the right half of a glyph that fits nowhere (a one-column screen)
        int n = std::min(width, length - at);
        if (n == width && at + n < length && joined.cell(at + n).isWideTail())
            n = std::max(n - 1, 1);
        pieces.push_back({at, n});
        at += n;
    } while (at < length);
}

} // namespace

ReflowResult reflow(LineRing& lines, const ReflowScreen& screen)
{
    const size_t size = lines.size();
    const size_t base = size - size_t(screen.oldRows);
    const size_t cursorLine = base + size_t(screen.cursorRow);

    // The text ends at the last non-empty line of the screen, or at the cursor's line.
    size_t end = base;
    for (size_t i = size; i > base; --i) {
        if (!lines.at(i - 1).isEmpty()) {
            end = i;
            break;
        }
    }
    if (screen.trackCursor)
        end = std::max(end, cursorLine + 1);

    // New lines, the newest first, built from the newest line of text backwards, so that lines
    // beyond maxLines are never built.
    std::vector<TerminalLine> out;
    out.reserve(std::min(screen.maxLines, size + size_t(screen.newRows)));
    size_t cursorOut = 0; // index in out of the cursor's line
    int cursorCol = 0;
    TerminalLine joined;
    std::vector<Piece> pieces;
    size_t last = end; // the text's lines [first, last) form one line of text
    while (last > 0 && out.size() < screen.maxLines) {
        size_t first = last - 1;
        while (first > 0 && lines.at(first - 1).wrapped())
            --first;

        // The cursor's offset in the line of text, if it is on it.
        int cursorOffset = -1;
        const TerminalLine* source = &lines.at(first);
        int length = 0;
        if (first + 1 == last) {
            length = textLength(*source, false);
            if (first == cursorLine)
                cursorOffset = screen.cursorCol;
        } else {
            int total = 0;
            for (size_t i = first; i < last; ++i)
                total += lines.at(i).width();
            joined.reset(total, TerminalCell{});
            for (size_t i = first; i < last; ++i) {
                const TerminalLine& line = lines.at(i);
                const bool wraps = i + 1 < last;
                const int taken = textLength(line, wraps);
                if (i == cursorLine)
                    cursorOffset = length + (wraps ? std::min(screen.cursorCol, taken) : screen.cursorCol);
                for (int c = 0; c < taken; ++c)
                    joined.copyCell(length + c, line, c);
                length += taken;
            }
            source = &joined;
        }

        if (first + 1 == last && length <= screen.newCols) {
            // One line that fits: it only changes its width.
            TerminalLine& line = lines.at(first);
            line.setWidth(screen.newCols, screen.fill);
            line.setWrapped(false);
            if (cursorOffset >= 0) {
                cursorOut = out.size();
                cursorCol = std::min(cursorOffset, screen.newCols - 1);
            }
            out.emplace_back();
            out.back().swap(line);
        } else {
            cut(*source, length, screen.newCols, pieces);
            for (size_t p = pieces.size(); p-- > 0 && out.size() < screen.maxLines;) {
                const Piece piece = pieces[p];
                const bool more = p + 1 < pieces.size();
                out.emplace_back();
                TerminalLine& line = out.back();
                line.reset(screen.newCols, more ? TerminalCell{} : screen.fill);
                for (int c = 0; c < piece.length; ++c)
                    line.copyCell(c, *source, piece.start + c);
                if (more && piece.length < screen.newCols)
                    line.cellRef(piece.length).attrs = TerminalAttr::WrapPad;
                line.setWrapped(more);
                if (cursorOffset >= 0 && (cursorOffset >= piece.start || p == 0) &&
                    (!more || cursorOffset < pieces[p + 1].start)) {
                    cursorOut = out.size() - 1;
                    cursorCol = std::clamp(cursorOffset - piece.start, 0, screen.newCols - 1);
                }
            }
        }
        last = first;
    }

    // Empty rows below the text: kept while the screen does not shrink, dropped first when it
    // does, and never so many that the cursor leaves the screen.
    const int content = int(out.size());
    int blanks = int(size - end);
    if (screen.newRows < screen.oldRows)
        blanks = std::max(0, blanks - (screen.oldRows - screen.newRows));
    if (screen.trackCursor)
        blanks = std::min(blanks, std::max(0, screen.newRows - 1 - int(cursorOut)));
    blanks = std::max(blanks, screen.newRows - content);
    const size_t keep = std::min(size_t(content), screen.maxLines - size_t(blanks));
    out.resize(keep);
    std::reverse(out.begin(), out.end());
    for (int i = 0; i < blanks; ++i) {
        out.emplace_back();
        out.back().reset(screen.newCols, screen.fill);
    }

    ReflowResult result;
    if (screen.trackCursor) {
        const int total = int(out.size());
        result.cursorRow = std::max(int(keep) - 1 - int(cursorOut) - (total - screen.newRows), 0);
        result.cursorCol = cursorCol;
    }
    lines.assign(std::move(out));
    return result;
}

} // namespace TerminalInternal
