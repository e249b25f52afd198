#pragma once

#include "terminal/model/CellStorage.h"
#include "terminal/model/TerminalCell.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One line of the terminal grid: its cells and the code points of its combined glyphs.
// Screen lines are as wide as the screen; a scrollback line keeps the width it had when it
// scrolled off, less the blank cells at its end (cells never written or erased with the default
// pen, on a line that does not wrap), so a full scrollback holds little more than its text. A
// scrollback line whose cells all share one style (colours and attributes, as most plain output
// does) keeps only its characters and that style: a quarter of the memory, and a sixteenth when
// every character is below U+0100 (ASCII and Latin-1 text), which then takes one byte each.
class TerminalLine
{
public:
    // A glyph has at most this many code points (a base character and its combining marks).
    static constexpr int kMaxCharsPerCell = 6;

    int width() const
    {
        if (!m_narrowChars.empty())
            return int(m_narrowChars.size());
        return int(m_chars.empty() ? m_cells.size() : m_chars.size());
    }
    TerminalCell cell(int col) const
    {
        if (!keptAsChars())
            return m_cells[size_t(col)];
        TerminalCell c = m_style;
        c.ch = ch(col);
        return c;
    }

    // The code points shown in the cell (0 for an empty cell or a wide glyph's right half).
    int glyph(int col, char32_t out[kMaxCharsPerCell]) const;

    // Width in columns of the glyph that starts at col: 2 when the next cell is its right half.
    int glyphWidth(int col) const
    {
        return col + 1 < width() && ch(col + 1) == TerminalCell::kWideTail ? 2 : 1;
    }

    // True when no cell holds a character (colours may still be set).
    bool isEmpty() const;

    // UTF-8 text of the columns [from, to): an empty cell becomes a space when something follows
    // it on the line, trailing blanks are dropped (unless trimTrailing is false), right halves of
    // wide glyphs are skipped.
    std::string text(int from = 0, int to = -1, bool trimTrailing = true) const;

    // True when the text ran past the last column onto the next line (automatic wrap), so the two
    // lines are one line of text.
    bool wrapped() const { return m_wrapped; }

    // --- changed only by the model ---
    void reset(int width, TerminalCell blank);
    // The same, taking full-width storage from `storage` when this line's is too small (and leaving
    // its own there for a trimmed line).
    void reset(int width, TerminalCell blank, TerminalInternal::CellStorage& storage);
    // Drops the blank cells at the end (a line that wraps keeps them), moving the cells into
    // storage of their size from `storage`; the full-width storage let go of goes there too.
    void trim(TerminalInternal::CellStorage& storage);
    void setWrapped(bool wrapped) { m_wrapped = wrapped; }
    void setWidth(int width, TerminalCell fill);
    TerminalCell& cellRef(int col)
    {
        expand();
        noteWritten(col + 1);
        return m_cells[size_t(col)];
    }
    // For writing cells directly: the writer reports how far it wrote with noteWritten().
    TerminalCell* cellData()
    {
        expand();
        return m_cells.data();
    }
    void noteWritten(int end) { m_extent = std::max(m_extent, end); }
    // Stores a glyph of more than one code point; returns the cell value that refers to it.
    uint32_t storeCombined(const uint32_t* chars, int count);
    // Copies the cell at srcCol of src into col of this line (combined glyphs are copied over).
    void copyCell(int col, const TerminalLine& src, int srcCol);
    // Asks the processor to bring the cells (or characters) into the cache for writing.
    void prefetch() const
    {
        const char* p = reinterpret_cast<const char*>(m_cells.data());
        size_t bytes = m_cells.size() * sizeof(TerminalCell);
        if (!m_narrowChars.empty()) {
            p = reinterpret_cast<const char*>(m_narrowChars.data());
            bytes = m_narrowChars.size();
        } else if (!m_chars.empty()) {
            p = reinterpret_cast<const char*>(m_chars.data());
            bytes = m_chars.size() * sizeof(uint32_t);
        }
        for (size_t at = 0; at < bytes; at += 64)
            __builtin_prefetch(p + at, 1, 0);
    }
    void swap(TerminalLine& other) noexcept
    {
        m_cells.swap(other.m_cells);
        m_combined.swap(other.m_combined);
        m_chars.swap(other.m_chars);
        m_narrowChars.swap(other.m_narrowChars);
        std::swap(m_style, other.m_style);
        std::swap(m_wrapped, other.m_wrapped);
        std::swap(m_extent, other.m_extent);
    }

private:
    bool keptAsChars() const { return !m_chars.empty() || !m_narrowChars.empty(); }
    uint32_t ch(int col) const
    {
        if (!m_narrowChars.empty())
            return m_narrowChars[size_t(col)];
        return m_chars.empty() ? m_cells[size_t(col)].ch : m_chars[size_t(col)];
    }
    // A line kept as characters and one style gets its cells back, to be written.
    void expand()
    {
        if (keptAsChars())
            expandChars();
    }
    void expandChars();
    bool keepAsChars(size_t length, TerminalInternal::CellStorage& storage);
    void compactCombined();

    std::vector<TerminalCell> m_cells; // empty while the line is kept as characters
    // Combined glyphs, each stored as its code point count followed by the code points.
    std::vector<char32_t> m_combined;
    // A line kept as characters: what each cell's `ch` is, in m_narrowChars when they are all
    // below 256 and in m_chars otherwise (the other one empty), and the colours and attributes all
    // its cells share.
    std::vector<uint32_t> m_chars;
    std::vector<uint8_t> m_narrowChars;
    TerminalCell m_style;
    bool m_wrapped = false;
    int m_extent = 0; // the cells from here on have not been written since the line was reset,
                      // and are all zero
};
