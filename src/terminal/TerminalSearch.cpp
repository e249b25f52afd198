/*
 * Walks logical lines from fromRow, reading each with TerminalLogicalLine and collecting every
 * non-overlapping occurrence of the needle as a cell range.
 */
#include "TerminalSearch.h"

namespace TerminalSearch {

int searchRows(const TerminalModel::Reader& reader, const QString& needle, Qt::CaseSensitivity sensitivity,
               int fromRow, int toRow, std::vector<TerminalTextRange>& matches)
{
    // Starts no earlier than the oldest scrollback row.
    int row = std::max(fromRow, -reader.scrollbackLines());
    if (needle.isEmpty())
        return std::max(row, reader.rows());
    toRow = std::min(toRow, reader.rows());
    TerminalLogicalLine line;
    while (row < toRow) {
        line.read(reader, row);
        const QString& text = line.text();
        for (qsizetype at = text.indexOf(needle, 0, sensitivity); at >= 0;
             at = text.indexOf(needle, at + needle.size(), sensitivity))
            matches.push_back(line.range(at, needle.size()));
        // A line that wraps past toRow can carry the returned row beyond toRow.
        row = line.nextRow();
    }
    return row;
}

} // namespace TerminalSearch
