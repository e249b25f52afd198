#pragma once

#include "terminal/model/TerminalCell.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace TerminalInternal {

// Cell storage handed from line to line as output scrolls, so a steady scroll into a full
// scrollback allocates nothing:
//  - the full-width storage a line let go of when it was trimmed for the scrollback, for the next
//    fresh screen line (with how far it was written: the cells after that are still blank);
//  - the trimmed storage of lines dropped from the front of the scrollback, kept by size in steps
//    of kStep cells, for the next lines to be trimmed.
class CellStorage
{
public:
    static constexpr size_t kStep = 8;
    static constexpr size_t kClasses = 64;   // trimmed storage up to kStep * (kClasses - 1) cells is kept
    static constexpr size_t kPerClass = 8;   // at most this many of each size

    // Storage for `length` cells: kept storage of a fitting size, or new storage with room for a
    // little more (rounded up to a whole step, so it can be kept later).
    std::vector<TerminalCell> takeTrimmed(size_t length)
    {
        const size_t cls = (length + kStep - 1) / kStep;
        if (cls < kClasses && !m_trimmed[cls].empty()) {
            std::vector<TerminalCell> cells = std::move(m_trimmed[cls].back());
            m_trimmed[cls].pop_back();
            return cells;
        }
        std::vector<TerminalCell> cells;
        cells.reserve(cls * kStep);
        return cells;
    }

    // Keeps storage no longer used (dropped when there is enough of its size).
    void keepTrimmed(std::vector<TerminalCell>&& cells)
    {
        const size_t cls = cells.capacity() / kStep;
        if (cls == 0 || cls >= kClasses || m_trimmed[cls].size() >= kPerClass)
            return;
        cells.clear();
        m_trimmed[cls].push_back(std::move(cells));
    }

    // The full-width storage, if its capacity is at least `width` (else none), with its cells as
    // they are: `written` gets how far they were written, the cells from there on are blank (zero).
    std::vector<TerminalCell> takeWide(size_t width, int& written)
    {
        if (m_wide.capacity() < width)
            return {};
        written = m_wideWritten;
        return std::exchange(m_wide, {});
    }

    // Offers full-width storage whose cells from `written` on are blank; it is kept when it is
    // larger than what is kept already.
    void offerWide(std::vector<TerminalCell>& cells, int written)
    {
        if (m_wide.capacity() >= cells.capacity())
            return;
        m_wide.swap(cells);
        m_wideWritten = written;
    }

private:
    std::vector<TerminalCell> m_wide;
    int m_wideWritten = 0;
    std::array<std::vector<std::vector<TerminalCell>>, kClasses> m_trimmed;
};

} // namespace TerminalInternal
