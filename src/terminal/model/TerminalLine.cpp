/*
 * Stores one grid row either as 16-byte cells or, once trimmed with one style shared by all its
 * cells, as a vector of 32-bit or 8-bit characters plus that style. Combined glyphs live in a
 * per-line table where each entry is a count followed by its code points, and a combined cell's
 * character holds that entry's offset. m_extent bounds the cells that may be non-blank, so
 * resetting to an all-zero blank clears only that prefix. Vectors given up or replaced go into a
 * CellStorage pool, and trim and the pooled reset take from it and give back to it.
 */
#include "terminal/model/TerminalLine.h"

#include "terminal/model/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

// Returns how many code points went into out: 0 for an empty cell or a wide tail, 1 for a plain
// code point, or the count at the entry's offset, copied from the entries after it (offset 5 with
// m_combined[5] = 2 copies m_combined[6] and [7]).
int TerminalLine::glyph(int col, char32_t out[kMaxCharsPerCell]) const
{
    const uint32_t ch = this->ch(col);
    if (ch == 0 || ch == TerminalCell::kWideTail)
        return 0;
    if (!(ch & TerminalCell::kCombinedBit)) {
        out[0] = char32_t(ch);
        return 1;
    }
    const size_t at = ch & ~TerminalCell::kCombinedBit;
    const int count = int(m_combined[at]);
    for (int i = 0; i < count; ++i)
        out[i] = m_combined[at + 1 + size_t(i)];
    return count;
}

bool TerminalLine::isEmpty() const
{
    // Only one representation is filled at a time; emptiness depends on the characters alone,
    // whatever the colours are.
    if (!m_narrowChars.empty())
        return std::all_of(m_narrowChars.begin(), m_narrowChars.end(), [](uint8_t ch) { return ch == 0; });
    if (!m_chars.empty())
        return std::all_of(m_chars.begin(), m_chars.end(), [](uint32_t ch) { return ch == 0; });
    return std::all_of(m_cells.begin(), m_cells.end(), [](const TerminalCell& c) { return c.ch == 0; });
}

std::string TerminalLine::text(int from, int to, bool trimTrailing) const
{
    std::string out;
    if (to < 0 || to > width())
        to = width();
    from = std::max(from, 0);
    // Blanks and spaces are held back until a glyph follows: "a␣␣b␣␣" comes out as "a␣␣b" when
    // trimTrailing is set.
    int padding = 0;
    char32_t chars[kMaxCharsPerCell];
    for (int col = from; col < to; ++col) {
        const uint32_t ch = this->ch(col);
        if (ch == 0 && (cell(col).attrs & TerminalAttr::WrapPad))
            continue;
        if (ch == 0 || ch == ' ') { // written only if something follows on the line
            ++padding;
            continue;
        }
        if (ch == TerminalCell::kWideTail)
            continue;
        out.append(size_t(padding), ' ');
        padding = 0;
        const int n = glyph(col, chars);
        for (int i = 0; i < n; ++i)
            Utf8::append(out, chars[i]);
    }
    if (!trimTrailing)
        out.append(size_t(padding), ' ');
    return out;
}

void TerminalLine::reset(int width, TerminalCell blank)
{
    // The cell vector of a line kept as characters was handed to storage, so extent 0 keeps the
    // memset below from touching cells it never wrote.
    if (keptAsChars()) {
        m_chars = {};
        m_narrowChars = {};
        m_extent = 0; // no cells
    }
    if (m_cells.size() != size_t(width))
        m_cells.resize(size_t(width));
    if (blank == TerminalCell{}) {
        // Cells past the extent are blank already.
        const size_t written = std::min(size_t(m_extent), m_cells.size());
        std::memset(static_cast<void*>(m_cells.data()), 0, written * sizeof(TerminalCell));
    } else {
        std::fill(m_cells.begin(), m_cells.end(), blank);
    }
    m_combined.clear();
    m_wrapped = false;
    // A zero blank leaves nothing written; any other blank counts as written across the whole
    // width.
    m_extent = blank == TerminalCell{} ? 0 : width;
}

void TerminalLine::reset(int width, TerminalCell blank, TerminalInternal::CellStorage& storage)
{
    if (!m_chars.empty())
        storage.chars.keep(std::exchange(m_chars, {}));
    if (!m_narrowChars.empty())
        storage.narrowChars.keep(std::exchange(m_narrowChars, {}));
    // A pooled vector brings the count of cells its last user wrote; that becomes the extent, so
    // the reset below zeroes exactly the stale prefix.
    if (m_cells.capacity() < size_t(width)) {
        int written = 0;
        std::vector<TerminalCell> wide = storage.takeWide(size_t(width), written);
        if (wide.capacity() != 0) {
            storage.cells.keep(std::exchange(m_cells, std::move(wide)));
            m_extent = written;
        }
    }
    reset(width, blank);
}

// Wrapped lines keep every cell; others lose trailing zero cells, then either become characters
// or, when enough is saved, move into a copy of exactly the kept length.
void TerminalLine::trim(TerminalInternal::CellStorage& storage)
{
    if (keptAsChars())
        return;
    if (m_wrapped) { // its blank cells at the end count
        keepAsChars(m_cells.size(), storage);
        return;
    }
    // A blank cell is all zero bytes: look for the last non-zero word, four cells at a time.
    const auto zero = [this](size_t from, size_t count) {
        // Four cells are 64 bytes, eight words, which is why count cells give 2 * count words.
        uint64_t words[8];
        std::memcpy(words, &m_cells[from], count * sizeof(TerminalCell));
        uint64_t any = 0;
        for (size_t i = 0; i < 2 * count; ++i)
            any |= words[i];
        return any == 0;
    };
    size_t length = std::min(m_cells.size(), size_t(m_extent));
    // Extent 10 with cells 3 to 9 zero: the four-cell step drops 6 to 9, cells 2 to 5 are not all
    // zero, then single steps drop 5, 4 and 3, leaving 3.
    while (length >= 4 && zero(length - 4, 4))
        length -= 4;
    while (length > 0 && zero(length - 1, 1))
        --length;
    m_extent = int(length);
    if (keepAsChars(length, storage))
        return;
    // With 80 cells, keeping 70 saves 10, under max(32, 20), so no copy; keeping 40 saves 40 and
    // is copied.
    if (m_cells.size() - length < std::max<size_t>(32, m_cells.size() / 4))
        return; // not worth a copy
    std::vector<TerminalCell> kept = storage.cells.take(length);
    kept.assign(m_cells.begin(), m_cells.begin() + long(length));
    storage.offerWide(m_cells, int(length));
    storage.cells.keep(std::exchange(m_cells, std::move(kept)));
}

// Keeps the first `length` cells as characters and one style when they all share one (a byte a
// character when all are below 256); the cells go to `storage`.
bool TerminalLine::keepAsChars(size_t length, TerminalInternal::CellStorage& storage)
{
    // Fails, leaving the cells as they are, when length is 0 or any cell's colours or attributes
    // differ from the first cell's.
    if (length == 0)
        return false;
    const TerminalCell* cells = m_cells.data();
    const TerminalCell style{0, cells[0].fg, cells[0].bg, cells[0].attrs};
    uint32_t bits = cells[0].ch; // wide tails and combined glyphs have bits above the lowest byte
    for (size_t i = 1; i < length; ++i) {
        if (cells[i].fg != style.fg || cells[i].bg != style.bg || cells[i].attrs != style.attrs)
            return false;
        bits |= cells[i].ch;
    }
    // The OR of all characters stays under 0x100 only if each one does, so a single wide tail or
    // combined index forces the 32-bit form.
    if (bits < 0x100) {
        std::vector<uint8_t> chars = storage.narrowChars.take(length);
        chars.resize(length);
        for (size_t i = 0; i < length; ++i)
            chars[i] = uint8_t(cells[i].ch);
        m_narrowChars.swap(chars);
    } else {
        std::vector<uint32_t> chars = storage.chars.take(length);
        chars.resize(length);
        for (size_t i = 0; i < length; ++i)
            chars[i] = cells[i].ch;
        m_chars.swap(chars);
    }
    m_style = style;
    storage.offerWide(m_cells, int(length));
    storage.cells.keep(std::exchange(m_cells, {}));
    m_extent = 0;
    return true;
}

// Rebuilds one cell per character from the shared style, so the extent becomes the full width.
void TerminalLine::expandChars()
{
    const size_t length = size_t(width());
    m_cells.resize(length);
    for (size_t i = 0; i < length; ++i) {
        m_cells[i] = m_style;
        m_cells[i].ch = ch(int(i));
    }
    m_chars = {};
    m_narrowChars = {};
    m_extent = int(length);
}

void TerminalLine::setWidth(int width, TerminalCell fill)
{
    // With the same style as fill, new characters past the old end are 0 and so read as blank
    // cells of that style; a zero width takes the cell path.
    if (keptAsChars() && fill == m_style && width > 0) {
        if (m_narrowChars.empty())
            m_chars.resize(size_t(width));
        else
            m_narrowChars.resize(size_t(width));
        return;
    }
    expand();
    m_cells.resize(size_t(width), fill);
    m_extent = width;
}

uint32_t TerminalLine::storeCombined(const uint32_t* chars, int count)
{
    // Compaction runs before the offset is taken, so the returned offset points into the compacted
    // table.
    if (m_combined.size() > 256 + 8 * m_cells.size())
        compactCombined();
    const size_t at = m_combined.size();
    m_combined.push_back(char32_t(count));
    for (int i = 0; i < count; ++i)
        m_combined.push_back(char32_t(chars[i]));
    return uint32_t(at) | TerminalCell::kCombinedBit;
}

void TerminalLine::copyCell(int col, const TerminalLine& src, int srcCol)
{
    const TerminalCell from = src.cell(srcCol);
    TerminalCell& to = cellRef(col);
    // Offsets are per line: within one line a cell can share the entry, but a glyph from another
    // line is stored again in this line's table.
    if (&src == this || !from.isCombined()) {
        to = from;
        return;
    }
    uint32_t chars[kMaxCharsPerCell];
    char32_t glyphChars[kMaxCharsPerCell];
    const int n = src.glyph(srcCol, glyphChars);
    for (int i = 0; i < n; ++i)
        chars[i] = uint32_t(glyphChars[i]);
    to = from;
    to.ch = 0; // compaction inside storeCombined must not follow src's index
    const uint32_t stored = storeCombined(chars, n);
    to.ch = stored;
}

void TerminalLine::compactCombined()
{
    std::vector<char32_t> kept;
    kept.reserve(64);
    // Entries are copied in cell order, only for cells that refer to them; two cells sharing one
    // entry each get their own copy.
    for (TerminalCell& cell : m_cells) {
        if (!cell.isCombined())
            continue;
        const size_t at = cell.ch & ~TerminalCell::kCombinedBit;
        const size_t count = m_combined[at];
        const size_t newAt = kept.size();
        kept.insert(kept.end(), m_combined.begin() + long(at), m_combined.begin() + long(at + 1 + count));
        cell.ch = uint32_t(newAt) | TerminalCell::kCombinedBit;
    }
    m_combined.swap(kept);
}
