#pragma once

#include "terminal/model/TerminalLine.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace TerminalInternal {

// Lines in a ring: index 0 is the oldest. Appending to a full ring reuses the oldest line's
// storage, so a full-screen scroll neither copies nor allocates.
class LineRing
{
public:
    void init(size_t capacity)
    {
        m_slots.clear();
        m_slots.reserve(capacity);
        m_slotCount = 0;
        m_start = 0;
        m_count = 0;
        m_capacity = capacity;
    }

    size_t size() const { return m_count; }
    size_t capacity() const { return m_capacity; }

    TerminalLine& at(size_t i)
    {
        size_t p = m_start + i;
        if (p >= m_slotCount)
            p -= m_slotCount;
        return m_slots[p];
    }
    const TerminalLine& at(size_t i) const { return const_cast<LineRing*>(this)->at(i); }

    // Appends a line (its old content is left for the caller to reset). When the ring is full
    // the oldest line is dropped and its storage reused; *dropped tells.
    TerminalLine& pushBack(bool* dropped)
    {
        *dropped = false;
        if (m_count < m_slots.size()) {
            ++m_count;
            return at(m_count - 1);
        }
        if (m_slots.size() < m_capacity) { // only while the ring has never wrapped: m_start == 0
            m_slots.emplace_back();
            m_slotCount = m_slots.size();
            ++m_count;
            return m_slots.back();
        }
        *dropped = true;
        TerminalLine& line = m_slots[m_start];
        if (++m_start == m_slots.size())
            m_start = 0;
        // The next line to be reused has not been touched for a whole ring's worth of lines:
        // start fetching it now, while the current line is being parsed.
        m_slots[m_start].prefetch();
        const size_t after = m_start + 1 == m_slots.size() ? 0 : m_start + 1;
        __builtin_prefetch(&m_slots[after], 0, 1);
        return line;
    }

    void popBack(size_t n) { m_count -= std::min(n, m_count); }

    // Rotates the lines [first, last) left by n (line first+n becomes line first).
    void rotateLeft(size_t first, size_t last, size_t n)
    {
        if (n == 0 || n >= last - first)
            return;
        reverse(first, first + n);
        reverse(first + n, last);
        reverse(first, last);
    }

    // Replaces the lines with `lines` (taken, in order) and keeps the capacity.
    void assign(std::vector<TerminalLine>&& lines)
    {
        m_slots = std::move(lines);
        m_slots.reserve(m_capacity);
        m_slotCount = m_slots.size();
        m_start = 0;
        m_count = m_slots.size();
    }

    // Keeps the lines, in order, with a new capacity (at least size()).
    void setCapacity(size_t capacity)
    {
        std::vector<TerminalLine> lines;
        lines.reserve(capacity);
        for (size_t i = 0; i < m_count; ++i) {
            lines.emplace_back();
            lines.back().swap(at(i));
        }
        m_slots.swap(lines);
        m_slotCount = m_slots.size();
        m_start = 0;
        m_capacity = capacity;
    }

private:
    void reverse(size_t first, size_t last)
    {
        while (first + 1 < last) {
            --last;
            at(first).swap(at(last));
            ++first;
        }
    }

    std::vector<TerminalLine> m_slots;
    size_t m_slotCount = 0; // m_slots.size(), kept at hand for the index arithmetic
    size_t m_start = 0;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

} // namespace TerminalInternal
