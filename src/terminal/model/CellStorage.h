#pragma once

#include "terminal/model/TerminalCell.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace TerminalInternal {

// Storage of one kind kept by size, in steps of kStep elements, for reuse: what a line dropped
// from the front of the scrollback let go of, for the next line to be trimmed.
template <typename T> class SizedPool
{
public:
    static constexpr size_t kStep = 8;
    static constexpr size_t kClasses = 64; // storage of up to kStep * (kClasses - 1) elements is kept
    static constexpr size_t kPerClass = 16;

    // Empty storage with room for `length` elements: kept storage of that size, or new storage
    // rounded up to a whole step, so that it can be kept later.
    std::vector<T> take(size_t length)
    {
        const size_t cls = (length + kStep - 1) / kStep;
        if (cls < kClasses && !m_kept[cls].empty()) {
            std::vector<T> storage = std::move(m_kept[cls].back());
            m_kept[cls].pop_back();
            return storage;
        }
        std::vector<T> storage;
        storage.reserve(cls * kStep);
        return storage;
    }

    // Keeps storage no longer used (or lets it go when there is enough of its size).
    void keep(std::vector<T>&& storage)
    {
        const size_t cls = storage.capacity() / kStep;
        if (cls == 0 || cls >= kClasses || m_kept[cls].size() >= kPerClass)
            return;
        storage.clear();
        m_kept[cls].push_back(std::move(storage));
    }

private:
    std::array<std::vector<std::vector<T>>, kClasses> m_kept;
};

// Storage handed from line to line as output scrolls, so that a steady scroll into a full
// scrollback allocates nothing: the full-width cells a line let go of when it was trimmed for the
// scrollback, for the next fresh screen line; and the trimmed cells and characters of lines
// dropped from the front of the scrollback.
class CellStorage
{
public:
    SizedPool<TerminalCell> cells;
    SizedPool<uint32_t> chars;
    SizedPool<uint8_t> narrowChars;

    // The full-width cells, if there are at least `width` (else none), as they are: `written`
    // gets how far they were written, the cells from there on are blank (all zero).
    std::vector<TerminalCell> takeWide(size_t width, int& written)
    {
        if (m_wide.capacity() < width)
            return {};
        written = m_wideWritten;
        return std::exchange(m_wide, {});
    }

    // Offers full-width cells whose cells from `written` on are blank; they are kept (and what was
    // kept before handed back in `storage`) when they are more than what is kept already.
    void offerWide(std::vector<TerminalCell>& storage, int written)
    {
        if (m_wide.capacity() >= storage.capacity())
            return;
        m_wide.swap(storage);
        m_wideWritten = written;
    }

private:
    std::vector<TerminalCell> m_wide;
    int m_wideWritten = 0;
};

} // namespace TerminalInternal
