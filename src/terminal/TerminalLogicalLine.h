#pragma once

#include "terminal/model/TerminalModel.h"

#include <QString>
#include <cstdint>
#include <vector>

// Cells of the scrollback or the screen, by absolute line number (see TerminalModel::Reader::lineNumber)
// and column, both ends included.
struct TerminalTextRange
{
    int64_t startLine = 0;
    int startColumn = 0;
    int64_t endLine = 0;
    int endColumn = 0;

    bool contains(int64_t line, int column) const
    {
        return (line > startLine || (line == startLine && column >= startColumn)) &&
               (line < endLine || (line == endLine && column <= endColumn));
    }
    friend bool operator==(const TerminalTextRange&, const TerminalTextRange&) = default;
};

// One line of text as the program wrote it: the rows that automatic wrapping joined, as one string, with
// the cell each of its UTF-16 units is shown in. Empty cells read as spaces; the blanks at its end are
// dropped.
class TerminalLogicalLine
{
public:
    // The logical line that starts at `row` (rows it wraps onto included). Reading the next one starts at
    // nextRow().
    void read(const TerminalModel::Reader& reader, int row);
    // The first row of the logical line that holds `row`.
    static int firstRow(const TerminalModel::Reader& reader, int row);

    const QString& text() const { return m_text; }
    int nextRow() const { return m_nextRow; }
    // The cells under the units [start, start + length) of text().
    TerminalTextRange range(qsizetype start, qsizetype length) const;
    // The first unit of text() shown in the cell; -1 for a cell the text does not reach.
    qsizetype indexOf(int64_t line, int column) const;

private:
    struct Place
    {
        int64_t line;
        int column;
        int width;
    };
    QString m_text;
    std::vector<Place> m_places; // one per unit of m_text
    int m_nextRow = 0;
};
