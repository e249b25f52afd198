/*
 * Rebuilds one logical line from the model's rows. read walks forward from a row and appends each
 * cell's text, and for every UTF-16 unit it records the absolute line number, column and glyph
 * width it came from; then it trims trailing spaces from both. firstRow walks backward through
 * wrapped rows to find where a line starts. range and indexOf convert between offsets into the
 * text and cells, using that per-unit record.
 */
#include "TerminalLogicalLine.h"

#include <algorithm>

namespace {

// Whether the row's text goes on in the next row. While the alternate screen is shown, the scrollback
// (the normal screen's) does not go on into it.
bool continues(const TerminalModel::Reader& reader, int row)
{
    const TerminalLine* line = reader.line(row);
    // Row -1 is the newest scrollback row, so with the alternate screen shown it never joins row
    // 0. The last screen row never continues, because there is no row after it.
    return line && line->wrapped() && row + 1 < reader.rows() && !(row == -1 && reader.altScreen());
}

} // namespace

int TerminalLogicalLine::firstRow(const TerminalModel::Reader& reader, int row)
{
    // Steps back one row at a time while the row above wraps onto this one, and stops at the
    // oldest scrollback row.
    while (row > -reader.scrollbackLines() && continues(reader, row - 1))
        --row;
    return row;
}

void TerminalLogicalLine::read(const TerminalModel::Reader& reader, int row)
{
    m_text.clear();
    m_places.clear();
    char32_t chars[TerminalLine::kMaxCharsPerCell];
    for (;; ++row) {
        const TerminalLine* line = reader.line(row);
        if (!line)
            break;
        const int64_t number = reader.lineNumber(row);
        for (int col = 0; col < line->width(); ++col) {
            const TerminalCell& cell = line->cell(col);
            // Wide tails are skipped so that a double-width glyph gives its text once. Empty
            // WrapPad cells are padding at a row's end, so they are not read as spaces.
            if (cell.isWideTail() || (cell.isEmpty() && (cell.attrs & TerminalAttr::WrapPad)))
                continue;
            const int width = line->glyphWidth(col);
            if (cell.ch < 0x80) {
                m_text.append(QChar(cell.isEmpty() ? u' ' : char16_t(cell.ch)));
                m_places.push_back({number, col, width});
                continue;
            }
            const int count = line->glyph(col, chars);
            const QString glyph = QString::fromUcs4(chars, count);
            m_text.append(glyph);
            // Every unit of a multi-unit glyph (a surrogate pair or combining marks) points at the
            // same cell, which keeps m_places at one entry per unit.
            m_places.insert(m_places.end(), size_t(glyph.size()), Place{number, col, width});
        }
        if (!continues(reader, row))
            break;
    }
    m_nextRow = row + 1;
    qsizetype end = m_text.size();
    while (end > 0 && m_text.at(end - 1) == u' ')
        --end;
    m_text.truncate(end);
    // Trimming m_places along with the text keeps the two the same length.
    m_places.resize(size_t(end));
}

TerminalTextRange TerminalLogicalLine::range(qsizetype start, qsizetype length) const
{
    const Place& first = m_places[size_t(start)];
    const Place& last = m_places[size_t(start + length - 1)];
    // The end column takes in the glyph's full width: a wide glyph at column 4 with width 2 ends
    // the range at column 5. start and length must lie within text(), and length must be at least
    // 1.
    return {first.line, first.column, last.line, last.column + last.width - 1};
}

qsizetype TerminalLogicalLine::indexOf(int64_t line, int column) const
{
    const auto found = std::find_if(m_places.begin(), m_places.end(), [&](const Place& place) {
        // A column anywhere inside a glyph's span matches, so a wide tail's column maps to that
        // glyph's first unit.
        return place.line == line && column >= place.column && column < place.column + place.width;
    });
    return found == m_places.end() ? -1 : qsizetype(found - m_places.begin());
}
