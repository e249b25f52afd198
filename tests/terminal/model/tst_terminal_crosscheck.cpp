// Cross-check: random stress streams fed to our model and to libvterm's own screen layer (with a
// scrollback of the same capacity), compared cell by cell: characters, width, attributes,
// colours, the scrollback's lines and the cursor.
#include "terminal/model/TerminalModel.h"
#include "terminal/model/Utf8.h"

#include <QTest>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <vterm.h>

namespace {

// Maps a libvterm colour onto the model's packed colour so that cells compare as plain integers.
// The default flags are tested first because they sit in the same type field as the indexed or RGB
// kind, and a default colour must become TerminalColour::Default whatever else it carries. After
// that, a palette entry becomes indexed(idx) and anything else becomes an RGB triple.
uint32_t packColour(const VTermColor& colour)
{
    if (colour.type & VTERM_COLOR_DEFAULT_MASK)
        return TerminalColour::Default;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return TerminalColour::indexed(colour.indexed.idx);
    return TerminalColour::rgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

// libvterm's screen layer with a scrollback kept like ours: at most maxLines lines together with
// the screen, the oldest dropped first.
class Reference
{
public:
    // Order matters here: UTF-8 input, the alternate screen and the scrollback callbacks are all
    // set up before the hard reset, so the reset already runs with them in place.
    Reference(int rows, int cols, int maxLines) : m_rows(rows), m_maxLines(maxLines)
    {
        m_vt = vterm_new(rows, cols);
        vterm_set_utf8(m_vt, 1);
        m_screen = vterm_obtain_screen(m_vt);
        vterm_screen_enable_altscreen(m_screen, 1);
        // Built once and shared by every Reference. It is value-initialised, so every callback
        // except the two scrollback ones stays null; which Reference a call belongs to comes from
        // the user pointer, not from this struct.
        static VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks cb{};
            cb.sb_pushline = &Reference::pushLine;
            cb.sb_popline = &Reference::popLine;
            return cb;
        }();
        // this is the user pointer handed back to pushLine and popLine, which cast it to reach
        // m_scrollback and m_resizing.
        vterm_screen_set_callbacks(m_screen, &callbacks, this);
        vterm_screen_reset(m_screen, 1);
    }
    // The screen and state belong to m_vt, so freeing m_vt is the only cleanup.
    ~Reference() { vterm_free(m_vt); }

    // The byte count is passed explicitly, so no terminator is needed and embedded zero bytes are
    // written too.
    void write(const std::string& bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }
    // m_resizing is raised only across vterm_set_size, so lines pushed while the screen shrinks
    // are not trimmed against the old row count; trim() runs once m_rows holds the new one.
    // Example with maxLines 50: 42 scrollback lines and 8 rows shrink to 5 rows and push three
    // lines. Trimming during the pushes would weigh 45 + 8 against 50 and drop three lines;
    // trimming afterwards weighs 45 + 5 and keeps them all.
    void resize(int rows, int cols)
    {
        m_resizing = true;
        vterm_set_size(m_vt, rows, cols);
        m_resizing = false;
        m_rows = rows;
        trim();
        // What the model does after a resize: scroll region and margins back to the whole
        // screen, cursor unmoved.
        VTermPos pos;
        // Setting the scroll region, and the margins when left/right margin mode is on, also homes
        // the cursor. So the position is read first and restored with an absolute move, converted
        // from 0-based to 1-based: row 4, column 9 becomes ESC [5;10H.
        vterm_state_get_cursorpos(state(), &pos);
        write("\x1b[r\x1b[s\x1b[" + std::to_string(pos.row + 1) + ";" + std::to_string(pos.col + 1) + "H");
    }

    VTerm* vt() const { return m_vt; }
    VTermScreen* screen() const { return m_screen; }
    VTermState* state() const { return vterm_obtain_state(m_vt); }
    // Oldest line at the front, newest at the back; each entry holds as many cells as the screen
    // was wide when the line was pushed.
    const std::deque<std::vector<VTermScreenCell>>& scrollback() const { return m_scrollback; }

private:
    // Drops the oldest lines until scrollback and screen together fit in m_maxLines. It stops at
    // an empty scrollback even when the screen alone is taller. With maxLines 40 and 5 rows, at
    // most 35 lines stay.
    void trim()
    {
        while (!m_scrollback.empty() && int(m_scrollback.size()) + m_rows > m_maxLines)
            m_scrollback.pop_front();
    }

    // Called for each line leaving the top of the screen; the cols cells are copied into a vector
    // the deque owns. Returning 1 reports the line as taken.
    static int pushLine(int cols, const VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<Reference*>(user);
        self->m_scrollback.emplace_back(cells, cells + cols);
        if (!self->m_resizing) // during a resize the screen is about to shrink: trim after it
            self->trim();
        return 1;
    }

    // Called when the screen wants a line back from the scrollback. It takes the newest line, fits
    // it to cols and returns 1; an empty scrollback returns 0, so no line comes back.
    static int popLine(int cols, VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<Reference*>(user);
        if (self->m_scrollback.empty())
            return 0;
        const std::vector<VTermScreenCell> line = std::move(self->m_scrollback.back());
        self->m_scrollback.pop_back();
        // Padding for lines narrower than the screen: a one-column cell with no characters, in the
        // terminal's default colours.
        VTermScreenCell blank{};
        blank.width = 1;
        vterm_state_get_default_colors(vterm_obtain_state(self->m_vt), &blank.fg, &blank.bg);
        // A stored line longer than cols loses its tail, and a shorter one is padded. Example: a
        // 10-cell line popped into a 6-column screen keeps cells 0 to 5.
        for (int c = 0; c < cols; ++c)
            cells[c] = c < int(line.size()) ? line[size_t(c)] : blank;
        if (cells[cols - 1].width == 2) // its right half is cut off
            cells[cols - 1].width = 1;
        return 1;
    }

    VTerm* m_vt = nullptr;
    VTermScreen* m_screen = nullptr;
    // Current screen height, updated after each resize; trim() weighs the scrollback against it.
    int m_rows;
    // Capacity shared by screen and scrollback, the same number the model gets.
    int m_maxLines;
    // True only inside vterm_set_size in resize(); pushLine then leaves trimming to resize().
    bool m_resizing = false;
    std::deque<std::vector<VTermScreenCell>> m_scrollback;
};

// Empty when the cells agree, else what differs.
// A line of one blank cell: what the model's trimmed scrollback lines hold past their end.
const TerminalLine& blankLine()
{
    // Built once on first use. compare() reads its column 0 for every scrollback column past a
    // trimmed model line's width, so those columns must match libvterm's blank cells.
    static const TerminalLine line = [] {
        TerminalLine l;
        l.reset(1, TerminalCell{});
        return l;
    }();
    return line;
}

// Returns an empty string when both cells agree, else the name of the first field that differs.
// Fields are checked in a fixed order: wide tail, code points, width, each attribute, then both
// colours.
std::string compareCell(const VTermScreenCell& ref, const TerminalLine& line, int col)
{
    const TerminalCell& cell = line.cell(col);
    // libvterm marks the right half of a wide character with this chars[0] value. If either side
    // is such a tail, the cells agree only when both are, and nothing else about a tail is
    // compared.
    if (cell.isWideTail() || ref.chars[0] == 0xFFFFFFFFu)
        return cell.isWideTail() == (ref.chars[0] == 0xFFFFFFFFu) ? std::string() : std::string("wide tail");
    char32_t ours[TerminalLine::kMaxCharsPerCell];
    const int n = line.glyph(col, ours);
    // libvterm's chars array ends at the first zero, or runs to VTERM_MAX_CHARS_PER_CELL when
    // full; counting this way gives its glyph length to set against the model's.
    int refCount = 0;
    while (refCount < VTERM_MAX_CHARS_PER_CELL && ref.chars[refCount] != 0)
        ++refCount;
    if (n != refCount)
        return "glyph length " + std::to_string(n) + " vs " + std::to_string(refCount) + " (ours U+" +
               std::to_string(n ? uint32_t(ours[0]) : 0) + ", libvterm U+" + std::to_string(ref.chars[0]) +
               ")";
    for (int i = 0; i < n; ++i)
        if (uint32_t(ours[i]) != ref.chars[i])
            return "code point " + std::to_string(i) + ": " + std::to_string(uint32_t(ours[i])) + " vs " +
                   std::to_string(ref.chars[i]);
    if (line.glyphWidth(col) != ref.width)
        return "width";
    const uint32_t a = cell.attrs;
    // Boolean attributes compare as bools. Underline, font and double height carry several values
    // and compare as integers; for example, double underline is 2 on both sides.
    if (bool(a & TerminalAttr::Bold) != bool(ref.attrs.bold))
        return "bold";
    if (TerminalAttr::underline(a) != int(ref.attrs.underline))
        return "underline";
    if (bool(a & TerminalAttr::Italic) != bool(ref.attrs.italic))
        return "italic";
    if (bool(a & TerminalAttr::Blink) != bool(ref.attrs.blink))
        return "blink";
    if (bool(a & TerminalAttr::Reverse) != bool(ref.attrs.reverse))
        return "reverse";
    if (bool(a & TerminalAttr::Strike) != bool(ref.attrs.strike))
        return "strike";
    if (TerminalAttr::font(a) != int(ref.attrs.font))
        return "font";
    if (bool(a & TerminalAttr::DoubleWidthLine) != bool(ref.attrs.dwl))
        return "double-width line";
    if (TerminalAttr::doubleHeight(a) != int(ref.attrs.dhl))
        return "double-height line";
    // Colours compare in the model's packing, so libvterm's colour goes through packColour.
    if (cell.fg != packColour(ref.fg))
        return "foreground";
    if (cell.bg != packColour(ref.bg))
        return "background";
    return {};
}

// Empty when model and reference agree.
std::string compare(const Reference& ref, const TerminalModel& model)
{
    // One reader is taken here and used for every check below. Checks run screen, then scrollback,
    // then cursor, and the first difference ends the comparison.
    const auto r = model.read();
    int rows = 0;
    int cols = 0;
    vterm_get_size(ref.vt(), &rows, &cols);
    if (r.rows() != rows || r.columns() != cols)
        return "size";
    // Every model row must be as wide as the screen before any of its cells is compared.
    for (int row = 0; row < rows; ++row) {
        const TerminalLine* line = r.line(row);
        if (line->width() != cols)
            return "row " + std::to_string(row) + " width";
        for (int col = 0; col < cols; ++col) {
            VTermScreenCell cell;
            vterm_screen_get_cell(ref.screen(), VTermPos{row, col}, &cell);
            const std::string diff = compareCell(cell, *line, col);
            if (!diff.empty())
                return "screen " + std::to_string(row) + "," + std::to_string(col) + ": " + diff +
                       " (ours \"" + line->text() + "\")";
        }
    }
    const auto& scrollback = ref.scrollback();
    // The counts must match first, since the loop below walks both scrollbacks by the same index.
    if (r.scrollbackLines() != int(scrollback.size()))
        return "scrollback has " + std::to_string(r.scrollbackLines()) + " lines, libvterm " +
               std::to_string(scrollback.size());
    for (size_t i = 0; i < scrollback.size(); ++i) {
        // The reference keeps its newest line at the back, while the model numbers its newest
        // scrollback line -1. So i = 0 pairs the deque's last entry with row -1, and i = 1 pairs
        // its second-last with row -2.
        const std::vector<VTermScreenCell>& refLine = scrollback[scrollback.size() - 1 - i];
        const TerminalLine* line = r.line(-1 - int(i));
        // The model's scrollback lines end at their last non-blank cell.
        if (line->width() > int(refLine.size()))
            return "scrollback line -" + std::to_string(i + 1) + " width";
        // Every libvterm column is checked. Columns the model trimmed away are compared with the
        // blank cell, so a libvterm blank in the default pen matches and anything else is
        // reported.
        for (int col = 0; col < int(refLine.size()); ++col) {
            const std::string diff = col < line->width() ? compareCell(refLine[size_t(col)], *line, col)
                                                         : compareCell(refLine[size_t(col)], blankLine(), 0);
            if (!diff.empty())
                return "scrollback -" + std::to_string(i + 1) + "," + std::to_string(col) + ": " + diff;
        }
    }
    // Compared last and only by position, both 0-based.
    VTermPos cursor;
    vterm_state_get_cursorpos(ref.state(), &cursor);
    if (cursor.row != r.cursorRow() || cursor.col != r.cursorColumn())
        return "cursor";
    return {};
}

// Random terminal output: text in several scripts, colours, cursor motion, erasing, scrolling
// regions, insert/delete, margins, the alternate screen, protected cells, double-width lines.
// Two draws never meet in one expression (the order of its operands is the compiler's choice),
// so every compiler makes the same stream from a seed.
class StreamGenerator
{
public:
    explicit StreamGenerator(uint32_t seed) : m_rng(seed) {}

    // A uniform draw from 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    // One piece of output; pieces never split a UTF-8 character.
    std::string piece(int rows, int cols)
    {
        // Out of 100: 30 ASCII text, 10 line ends, 5 CJK, 3 combining sequences, 2 other
        // characters, 12 SGR, 10 cursor motion, 6 erasing, 8 scrolling and 14 modes.
        const int kind = pick(100);
        if (kind < 30) {
            std::string text;
            const int n = range(1, 40);
            for (int i = 0; i < n; ++i)
                text.push_back(char(range(0x20, 0x7E)));
            return text;
        }
        // The conditional operator evaluates its condition before either branch, so these nested
        // draws keep a fixed order. A third of line ends are LF; the rest split evenly between
        // CRLF and CR.
        if (kind < 40)
            return pick(3) == 0 ? "\n" : pick(2) ? "\r\n" : "\r";
        if (kind < 45) { // CJK, sometimes several
            std::string text;
            // The count is drawn once in the loop's initialiser, before any code point.
            for (int i = range(1, 4); i > 0; --i)
                text += utf8(char32_t(range(0x4E00, 0x9FFF)));
            return text;
        }
        if (kind < 48) { // a letter with combining marks
            std::string text(1, char(range('a', 'z')));
            for (int i = range(1, 4); i > 0; --i)
                text += utf8(char32_t(range(0x300, 0x36F)));
            return text;
        }
        if (kind < 50) {
            // Eight fixed code points; one is chosen per piece and written as UTF-8.
            static const char32_t others[] = {0x1F600, 0x1F680, 0x2603, 0xE9,
                                              0x3042,  0xFF21,  0x20AC, 0x1F44D};
            return utf8(others[pick(8)]);
        }
        if (kind < 62)
            return sgr();
        if (kind < 72)
            return motion(rows, cols);
        if (kind < 78)
            return erase();
        if (kind < 86)
            return scroll(rows, cols);
        return modes(rows, cols);
    }

private:
    static std::string utf8(char32_t c)
    {
        std::string out;
        Utf8::append(out, c);
        return out;
    }

    static std::string csi(const std::string& body) { return "\x1b[" + body; }
    // A random decimal parameter in [lo, hi], as text.
    std::string n(int lo, int hi) { return std::to_string(range(lo, hi)); }

    // One SGR sequence with one to three parameter groups. The longest group, 38;2;r;g;b or
    // 48;2;r;g;b, has five numbers, so three groups give 3 × 5 = 15.
    std::string sgr()
    {
        static const int simple[] = {0, 1, 3, 4, 5, 7, 9, 21, 22, 23, 24, 25, 27, 29, 39, 49, 10, 11, 15};
        std::string params;
        for (int i = range(1, 3); i > 0; --i) { // at most 15 parameters: libvterm crashes above 16
            if (!params.empty())
                params += ';';
            // Seven choices: a single-number code, a foreground from 30 to 37, a background from
            // 40 to 47, a bright colour, a 256-colour index, a direct colour, or a reset in the
            // default branch.
            switch (pick(7)) {
            case 0:
                params += std::to_string(simple[pick(int(std::size(simple)))]);
                break;
            case 1:
                params += std::to_string(30 + pick(8));
                break;
            case 2:
                params += std::to_string(40 + pick(8));
                break;
            case 3: {
                // The base is drawn in its own statement so the two draws keep their order.
                const int base = pick(2) ? 90 : 100;
                params += std::to_string(base + pick(8));
                break;
            }
            case 4:
                // The prefix and its index are separate statements for the same reason.
                params += pick(2) ? "38;5;" : "48;5;";
                params += n(0, 255);
                break;
            case 5:
                params += pick(2) ? "38;2;" : "48;2;";
                for (int channel = 0; channel < 3; ++channel)
                    params += (channel ? ";" : "") + n(0, 255);
                break;
            default:
                params += "0";
                break;
            }
        }
        return csi(params + "m");
    }

    std::string motion(int rows, int cols)
    {
        switch (pick(10)) {
        case 0: {
            // The row is drawn into a variable before the column, so the two draws never meet in
            // one expression. Both may run two past the screen, which exercises clamping.
            const std::string row = n(1, rows + 2);
            return csi(row + ";" + n(1, cols + 2) + "H");
        }
        case 1:
            return csi(n(1, 5) + "A");
        case 2:
            return csi(n(1, 5) + "B");
        case 3:
            return csi(n(1, 10) + "C");
        case 4:
            return csi(n(1, 10) + "D");
        case 5:
            return csi(n(1, cols) + "G");
        case 6:
            return csi(n(1, rows) + "d");
        case 7:
            return pick(2) ? "\t" : "\b";
        case 8:
            // The literal is split because a hex escape keeps taking hex digits: "\x1b7" would be
            // a single character, while separate literals end the escape after 1b.
            return pick(2) ? "\x1b"
                             "7"
                           : "\x1b"
                             "8";
        default:
            // Same splitting, since D and E are hex digits too. Half the draws give index, a
            // quarter reverse index and a quarter next line.
            return pick(2)   ? "\x1b"
                               "D"
                   : pick(2) ? "\x1b"
                               "M"
                             : "\x1b"
                               "E";
        }
    }

    std::string erase()
    {
        switch (pick(6)) {
        case 0:
            return csi(n(0, 2) + "J");
        case 1:
            return csi(n(0, 2) + "K");
        case 2:
            return csi(n(1, 12) + "X");
        case 3: {
            // Drawn before the J/K choice so the draws keep their order.
            const std::string which = n(0, 2);
            return csi("?" + which + (pick(2) ? "J" : "K")); // selective
        }
        case 4:
            return csi(pick(2) ? "1\"q" : "0\"q"); // protection on / off
        default:
            return csi("2K");
        }
    }

    std::string scroll(int rows, int cols)
    {
        switch (pick(9)) {
        case 0: {
            // top lies in [1, max(1, rows - 1)] and the bottom in [top + 1, rows + 1], so the
            // bottom can be one past the screen. A third of the time the region starts at row 1
            // anyway. On a one-row screen top is 1 and the bottom is 2.
            const int top = range(1, std::max(1, rows - 1));
            const int first = pick(3) == 0 ? 1 : top;
            return csi(std::to_string(first) + ";" + n(top + 1, rows + 1) + "r");
        }
        case 1:
            return csi("r");
        case 2:
            return csi(n(1, 4) + "L");
        case 3:
            return csi(n(1, 4) + "M");
        case 4:
            return csi(n(1, 6) + "@");
        case 5:
            return csi(n(1, 6) + "P");
        case 6:
            return csi(n(1, rows) + "S");
        case 7:
            return csi(n(1, 3) + "T");
        default: { // left/right margins
            if (pick(3) == 0)
                return csi("?69l");
            // left lies in [1, max(1, cols - 1)] and right in [left + 1, cols]. This needs at
            // least two columns, which the stress cases and their resizes keep. The margins follow
            // mode 69 being switched on.
            const int left = range(1, std::max(1, cols - 1));
            return csi("?69h") + csi(std::to_string(left) + ";" + n(left + 1, cols) + "s");
        }
        }
    }

    std::string modes(int rows, int cols)
    {
        (void)rows;
        (void)cols;
        // Twelve choices; the last two both fall to the bell.
        switch (pick(12)) {
        case 0:
            return csi(pick(2) ? "?1049h" : "?1049l");
        case 1:
            return csi(pick(2) ? "?1047h" : "?1047l");
        case 2:
            return csi(pick(2) ? "4h" : "4l"); // insert mode
        case 3:
            // Autowrap is switched on three times in four.
            return csi(pick(4) ? "?7h" : "?7l"); // autowrap
        case 4:
            // Origin mode is switched off two times in three.
            return csi(pick(3) ? "?6l" : "?6h"); // origin mode
        case 5:
            return pick(2) ? "\x1b#6" : "\x1b#5"; // double / single width line
        case 6:
            return pick(2) ? "\x1b#3" : "\x1b#4"; // double height halves
        case 7:
            return pick(2) ? "\x1bH" : csi("3g"); // tab stops
        case 8:
            // Split for the same hex-escape reason. The reset comes once in twenty; the other
            // nineteen draws give an empty piece.
            return pick(20) == 0 ? "\x1b"
                                   "c"
                                 : ""; // full reset, rarely
        case 9:
            return csi(pick(2) ? "?25l" : "?25h");
        default:
            return "\x07";
        }
    }

    // The only source of randomness; every draw above goes through it in program order.
    std::mt19937 m_rng;
};

struct StressCase
{
    const char* name;
    uint32_t seed;
    int rows;
    int cols;
    // Capacity of screen plus scrollback, given to both the model and the reference.
    int maxLines;
    // Number of pieces generated; a flush and a check always follow the last one.
    int pieces;
    bool resizes;
};

// Names give columns by rows. With 5 rows and maxLines 40, the 10x5 case keeps at most 35
// scrollback lines, so trimming starts early.
const StressCase kStress[] = {
    {"80x24", 1, 24, 80, 10000, 30000, false},
    {"200x50", 2, 50, 200, 10000, 30000, false},
    {"80x24, small scrollback", 3, 24, 80, 60, 30000, false},
    {"10x5", 4, 5, 10, 40, 20000, false},
    {"80x24 with resizes", 5, 24, 80, 300, 30000, true},
    {"30x8 with resizes", 6, 8, 30, 50, 30000, true},
    {"120x40 with resizes", 7, 40, 120, 10000, 30000, true},
    // (libvterm's screen layer crashes on a wide character in a one-column screen: two at least)
    {"1x2 and up", 8, 1, 2, 20, 10000, true},
    {"mixed seeds a", 11, 24, 80, 200, 30000, true},
    {"mixed seeds b", 12, 50, 200, 500, 30000, true},
};

} // namespace

class TestTerminalCrossCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One data row per kStress entry, carrying its index.
    void stress_data()
    {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < std::size(kStress); ++i)
            QTest::newRow(kStress[i].name) << int(i);
    }

    void stress()
    {
        QFETCH(int, index);
        const StressCase& c = kStress[index];
        // The generator drives the stream and also the batching, check and resize draws, so a seed
        // replays a whole run.
        StreamGenerator gen(c.seed);
        auto model = std::make_unique<TerminalModel>(c.rows, c.cols, c.maxLines);
        auto ref = std::make_unique<Reference>(c.rows, c.cols, c.maxLines);
        int rows = c.rows;
        int cols = c.cols;
        std::string chunk;
        std::string history; // the last bytes fed, for the failure message
        // Pieces collect in chunk. A draw of 0 in 8 flushes it, so a chunk holds about eight
        // pieces on average, and the last piece always flushes.
        for (int i = 0; i < c.pieces; ++i) {
            chunk += gen.piece(rows, cols);
            if (gen.pick(8) != 0 && i + 1 < c.pieces)
                continue;
            // Both sides get the same bytes in the same write.
            model->feed(chunk);
            ref->write(chunk);
            // Keeps only the last 300 bytes: with 250 kept and a 100-byte chunk, the joined 350
            // bytes lose their first 50.
            history =
                (history + chunk)
                    .substr(history.size() + chunk.size() > 300 ? history.size() + chunk.size() - 300 : 0);
            chunk.clear();
            // One flush in 40 is checked, plus the final one. This draw is made before the resize
            // draw.
            bool check = gen.pick(40) == 0 || i + 1 == c.pieces;
            if (c.resizes && gen.pick(60) == 0) {
                // libvterm's screen layer cuts lines where the model re-wraps them (the model's own
                // tests cover resizing): both start over at the new size.
                rows = std::clamp(rows + gen.range(-rows / 2 - 1, rows / 2 + 2), 1, std::min(70, c.maxLines));
                cols = std::clamp(cols + gen.range(-cols / 2 - 1, cols / 2 + 2), 2, 220);
                // Both terminals start empty, so bytes fed earlier are not replayed into them.
                model = std::make_unique<TerminalModel>(rows, cols, c.maxLines);
                ref = std::make_unique<Reference>(rows, cols, c.maxLines);
                history += "<new terminals " + std::to_string(rows) + "x" + std::to_string(cols) + ">";
            }
            if (check) {
                const std::string diff = compare(*ref, *model);
                if (!diff.empty()) {
                    // Bytes below 0x20 or from 0x7F up are shown as \x and two lower-case hex
                    // digits, so ESC appears as \x1b and the message stays printable.
                    QString tail;
                    for (unsigned char ch : history)
                        tail += ch < 0x20 || ch >= 0x7F
                                    ? QStringLiteral("\\x%1").arg(ch, 2, 16, QLatin1Char('0'))
                                    : QString(QChar(ch));
                    QFAIL(qPrintable(QStringLiteral("after piece %1: %2\nlast input: %3")
                                         .arg(i)
                                         .arg(QString::fromStdString(diff), tail)));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestTerminalCrossCheck)
#include "tst_terminal_crosscheck.moc"
