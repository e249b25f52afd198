#pragma once

#include "terminal/TerminalLogicalLine.h"
#include "terminal/model/TerminalModel.h"

#include <QString>
#include <vector>

// Finding text in the scrollback and on the screen. Matches are looked for in logical lines, so a match
// may go on from one row onto the rows the line wraps onto; they do not overlap.
namespace TerminalSearch {

// Searches the logical lines that start at rows from `fromRow` up to (not including) `toRow`, and appends
// their matches in order. Returns the row after the last line searched (at least toRow, or the row after
// the screen).
int searchRows(const TerminalModel::Reader& reader, const QString& needle, Qt::CaseSensitivity sensitivity,
               int fromRow, int toRow, std::vector<TerminalTextRange>& matches);

} // namespace TerminalSearch
