// Terminal model: recorded byte streams replayed against expected screens, plus the model's
// input encoding, modes, damage, selection text and thread contract.
#include "support/EnvironmentPath.h"
#include "terminal/model/TerminalModel.h"
#include "terminal/model/TerminalTheme.h"
#include "terminal/model/Utf8.h"

#include <QFile>
#include <QTest>
#include <atomic>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Macros rather than constants, so they join neighbouring literals at compile time. The literal
// boundary also ends the hex escape, so ESC "c" stays two bytes, where "\x1bc" would be one
// character.
#define ESC "\x1b"
#define CSI "\x1b["

namespace {

using namespace TerminalAttr;
namespace Colour = TerminalColour;

// One step of a case: bytes to feed, or a resize when rows is positive; conformance tells the two
// apart by rows > 0 alone.
struct Step
{
    std::string bytes; // fed when rows == 0
    int rows = 0;
    int cols = 0;
};
// A feed step; its zero rows mark it as one.
Step feed(std::string bytes)
{
    return Step{std::move(bytes), 0, 0};
}
// A resize step, with no bytes.
Step resize(int rows, int cols)
{
    return Step{{}, rows, cols};
}

// Expected text of one row, compared with rowText, which leaves out trailing blanks.
struct LineExpect
{
    int row; // negative: scrollback (-1 is the newest line above the screen)
    std::string text;
};

// One cell's expected contents. The defaults describe a plain one-column cell in default colours;
// a width of 2 also requires a wide tail in the next column.
struct CellExpect
{
    int row;
    int col;
    std::u32string glyph; // code points shown; empty for an empty cell
    uint32_t fg = Colour::Default;
    uint32_t bg = Colour::Default;
    uint32_t attrs = 0;
    int width = 1;
};

// The expected terminal after a case's steps. A field left at its default is not checked: an empty
// screen skips row text and the row count, and -1 skips the scrollback count, the cursor, or the
// alternate-screen flag (where 1 means shown and 0 not). The cursor row and column are checked
// together, keyed on cursorRow.
struct Case
{
    const char* name;
    int rows;
    int cols;
    std::vector<Step> steps;
    std::vector<std::string> screen = {}; // every screen row, when given
    std::vector<LineExpect> lines = {};
    int scrollback = -1;
    std::vector<CellExpect> cells = {};
    int cursorRow = -1;
    int cursorCol = -1;
    int altScreen = -1;
};

std::string numberedLines(int from, int to)
{
    std::string out;
    for (int i = from; i <= to; ++i)
        out += "line " + std::to_string(i) + "\r\n";
    return out;
}

// Built on the first call and kept, so conformance_data and conformance index the same vector.
const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"text and line ends", 4, 20, {feed("hello\r\nworld")}, {"hello", "world", "", ""}, {}, 0, {}, 1, 5},
        {"autowrap at the right edge", 3, 5, {feed("abcdefg")}, {"abcde", "fg", ""}, {}, 0, {}, 1, 2},
        {"tab and backspace", 2, 20, {feed("a\tb\bc")}, {"a       c", ""}, {}, -1, {}, 0, 9},
        {"cursor addressing and erase characters",
         3,
         10,
         {feed("0123456789" CSI "2;3HXY" CSI "1;2H" CSI "3X" CSI "3;10Hz" CSI "2D"
               "w")},
         {"0   456789", "  XY", "       w z"},
         {},
         -1,
         {},
         2,
         8},
        {"a control sequence with more than 16 parameters acts on the first 16",
         1,
         10,
         {feed(CSI "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;31;4;3mA" CSI "0mB"), feed(CSI "0;0;0;0;0;0;0;0"),
          feed(";0;0;0;0;0;0;0;0;0;0;0;0;1:2;4mC"), feed(CSI "?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1hD")},
         {"ABCD"},
         {},
         -1,
         {{0, 0, U"A", Colour::indexed(1), 0, Bold}, {0, 1, U"B"}, {0, 2, U"C"}}},
        {"bell and window titles are ignored",
         2,
         20,
         {feed("a\x07"
               "b" ESC "]0;title\x07"
               "c" ESC "]2;other" ESC "\\"
               "d")},
         {"abcd", ""}},

        // Scrolling and the scrollback.
        {"lines scroll into the scrollback",
         3,
         10,
         {feed("1\r\n2\r\n3\r\n4\r\n5")},
         {"3", "4", "5"},
         {{-1, "2"}, {-2, "1"}},
         2,
         {},
         2,
         1},
        {"the scrollback keeps 10000 lines with the screen",
         24,
         80,
         {feed(numberedLines(1, 10100))},
         {},
         {{-9976, "line 102"},
          {-9975, "line 103"},
          {-1, "line 10077"},
          {0, "line 10078"},
          {22, "line 10100"},
          {23, ""}},
         9976},
        {"scroll region keeps the rows outside it",
         5,
         10,
         {feed("a\r\nb\r\nc\r\nd\r\ne" CSI "2;4r" CSI "4;1H\n")},
         {"a", "c", "d", "", "e"},
         {},
         0},
        {"scroll region at the top sends its lines to the scrollback",
         4,
         10,
         {feed("a\r\nb\r\nc\r\nd" CSI "1;3r" CSI "3;1H\nx")},
         {"b", "c", "x", "d"},
         {{-1, "a"}},
         1},
        {"reverse index at the top inserts a line",
         3,
         10,
         {feed("a\r\nb\r\nc" CSI "H" ESC "M")},
         {"", "a", "b"},
         {},
         0},
        {"scroll up and down by count",
         4,
         10,
         {feed("a\r\nb\r\nc\r\nd" CSI "2S")},
         {"c", "d", "", ""},
         {{-1, "b"}},
         2},
        {"scrolling by the whole screen erases without saving",
         3,
         10,
         {feed("a\r\nb\r\nc" CSI "3S")},
         {"", "", ""},
         {},
         0},
        {"scroll down", 4, 10, {feed("a\r\nb\r\nc\r\nd" CSI "T")}, {"", "a", "b", "c"}, {}, 0},
        {"insert and delete lines",
         5,
         10,
         {feed("a\r\nb\r\nc\r\nd\r\ne" CSI "2;1H" CSI "2L" CSI "5;1H" CSI "M")},
         {"a", "", "", "b", ""},
         {},
         0},
        {"insert and delete characters",
         2,
         10,
         {feed("abcdef" CSI "1;3H" CSI "2@"
               "\r\nabcdef" CSI "2;2H" CSI "2P")},
         {"ab  cdef", "adef"}},
        {"left and right margins confine scrolling",
         3,
         10,
         {feed("0123456789\r\nabcdefghij\r\nABCDEFGHIJ" CSI "?69h" CSI "3;6s" CSI "1;3r" CSI "1;3H" CSI "S")},
         {"01cdef6789", "abCDEFghij", "AB    GHIJ"},
         {},
         0},

        // Colours and attributes.
        {"erase fills with the pen",
         2,
         10,
         {feed(CSI "1;44m" CSI "2J" CSI "0mx")},
         {"x", ""},
         {},
         -1,
         {{0, 0, U"x"},
          {0, 1, U"", Colour::Default, Colour::indexed(4), Bold},
          {1, 9, U"", Colour::Default, Colour::indexed(4), Bold}}},
        {"SGR attributes and 16 colours",
         1,
         10,
         {feed(CSI "1;4;3;5;7;9;31;42mX" CSI "0mY")},
         {"XY"},
         {},
         -1,
         {{0, 0, U"X", Colour::indexed(1), Colour::indexed(2),
           Bold | (1u << UnderlineShift) | Italic | Blink | Reverse | Strike},
          {0, 1, U"Y"}}},
        {"SGR bright, 256 and direct colours",
         1,
         10,
         {feed(CSI "91mA" CSI "38;5;196mB" CSI "48;2;10;20;30mC" CSI "39;49mD" CSI "100mE")},
         {"ABCDE"},
         {},
         -1,
         {{0, 0, U"A", Colour::indexed(9)},
          {0, 1, U"B", Colour::indexed(196)},
          {0, 2, U"C", Colour::indexed(196), Colour::rgb(10, 20, 30)},
          {0, 3, U"D"},
          {0, 4, U"E", Colour::Default, Colour::indexed(8)}}},
        {"SGR double underline, fonts and partial resets",
         1,
         10,
         {feed(CSI "21mA" CSI "24;1mB" CSI "22;12mC" CSI "10;3mD" CSI "23mE")},
         {"ABCDE"},
         {},
         -1,
         {{0, 0, U"A", 0, 0, 2u << UnderlineShift},
          {0, 1, U"B", 0, 0, Bold},
          {0, 2, U"C", 0, 0, 2u << FontShift},
          {0, 3, U"D", 0, 0, Italic},
          {0, 4, U"E"}}},
        {"protected cells survive selective erase",
         1,
         10,
         {feed(CSI "1\"qAB" CSI "0\"qCD" CSI "?2K")},
         {"AB"},
         {},
         -1,
         {{0, 0, U"A", 0, 0, Protected}, {0, 2, U""}}},
        {"double-width line",
         2,
         10,
         {feed(ESC "#6AB")},
         {"AB", ""},
         {},
         -1,
         {{0, 0, U"A", 0, 0, DoubleWidthLine}}},

        // Character sets: saved and restored with the cursor, as xterm does.
        {"restoring the cursor restores the character sets saved with it",
         2,
         10,
         {feed(ESC "(0" ESC "7" ESC "(B" ESC "8"
                   "qqq\r\n" ESC "(B" ESC ")0\x0e" ESC "7\x0f" ESC "8"
                   "qq")},
         {"\u2500\u2500\u2500", "\u2500\u2500"}},
        {"CSI s and CSI u save and restore the cursor with its character sets",
         2,
         10,
         {feed(ESC "(0"
                   "ab" CSI "s" ESC "(B" CSI "2;5Hx" CSI "uq")},
         {"\u2592\u2409\u2500", "    x"},
         {},
         -1,
         {},
         0,
         3},
        {"leaving the alternate screen restores the character sets",
         1,
         10,
         {feed(ESC "(0" CSI "?1049h" ESC "(B" CSI "?1049lqq" CSI "?1048h" ESC "(B" CSI "?1048lq")},
         {"\u2500\u2500\u2500"}},
        {"restoring with nothing saved and a soft reset go back to US ASCII",
         2,
         10,
         {feed(ESC "(0" ESC "8q\r\n" ESC "(0" CSI "!pq")},
         {"q", "q"}},
        {"DEC special graphics shows 0x5F as a blank, also through a single shift",
         1,
         20,
         {feed(ESC "(0_q`" ESC "(B_" ESC "*0" ESC "N_" ESC "N__")},
         {" \u2500\u25c6_  _"},
         {},
         -1,
         {{0, 0, U" "}, {0, 5, U" "}}},
        {"a long run of text in DEC special graphics",
         1,
         20,
         {feed(ESC "(0lqqqqqqqqqqk" ESC "(B"
                   "lqk")},
         {"\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510lqk"}},

        // Runs of plain text (written into the grid without libvterm printing each character).
        {"a run of text wraps after a wide glyph in the last columns",
         2,
         10,
         {feed("12345678\xe4\xb8\xad"
               "abcdefgh")},
         {"12345678\xe4\xb8\xad", "abcdefgh"},
         {},
         -1,
         {},
         1,
         8},
        {"a run of text after a cursor restored outside the scroll region in origin mode",
         6,
         20,
         {feed(CSI "2;3H" ESC "7" CSI "4;6r" CSI "?6h" ESC "8"
                   "abcdefgh<\xe4\xb8\xad")},
         {"", "  abcdefgh<\xe4\xb8\xad", "", "", "", ""},
         {},
         -1,
         {},
         1,
         13},
        {"a run of text after a cursor restored outside the scroll region, origin mode kept by a soft reset",
         6,
         20,
         {feed(CSI "?6h" CSI "!p" ESC "7" CSI "4;6r" ESC "8"
                   "abcdefgh")},
         {"abcdefgh", "", "", "", "", ""},
         {},
         -1,
         {},
         0,
         8},
        {"a run of text in insert mode, then combining marks on its last character",
         1,
         21,
         {feed("XYZ\r" CSI "4habcdefghij" CSI "4l"
               "klmnopqrst\xcc\x81")},
         {"abcdefghijklmnopqrst\xcc\x81"},
         {},
         -1,
         {{0, 19, U"t\u0301"}}},

        // Attributes libvterm does not keep.
        {"faint and the underline colour",
         1,
         10,
         {feed(CSI "2;4:3;58:2::10:20:30mA" CSI "22;59mB" CSI "58;5;9;21mC" CSI "mD" CSI
                   "38;5;2;58;2;1;2;3mE")},
         {"ABCDE"},
         {},
         -1,
         {{0, 0, U"A", 0, 0, Faint | (3u << UnderlineShift) | packUnderlineColour(Colour::rgb(10, 20, 30))},
          {0, 1, U"B", 0, 0, 3u << UnderlineShift},
          {0, 2, U"C", 0, 0, (2u << UnderlineShift) | packUnderlineColour(Colour::indexed(9))},
          {0, 3, U"D"},
          {0, 4, U"E", Colour::indexed(2), 0, packUnderlineColour(Colour::rgb(1, 2, 3))}}},
        {"faint is saved and restored with the cursor",
         1,
         10,
         {feed(CSI "38;5;2mA" CSI "2m" ESC "7" CSI "0mB" ESC "8C")},
         {"AC"},
         {},
         -1,
         {{0, 0, U"A", Colour::indexed(2)}, {0, 1, U"C", Colour::indexed(2), 0, Faint}}},

        // Wide and combining characters.
        {"wide characters take two cells",
         2,
         8,
         {feed("\xe4\xb8\xad\xe6\x96\x87x")},
         {"\xe4\xb8\xad\xe6\x96\x87x", ""},
         {},
         -1,
         {{0, 0, U"\u4e2d", 0, 0, 0, 2}, {0, 2, U"\u6587", 0, 0, 0, 2}, {0, 4, U"x"}},
         0,
         5},
        {"a wide character that does not fit wraps",
         2,
         5,
         {feed("abcd\xe4\xb8\xad")},
         {"abcd", "\xe4\xb8\xad"},
         {},
         -1,
         {{1, 0, U"\u4e2d", 0, 0, 0, 2}},
         1,
         2},
        {"combining marks join their base character",
         1,
         10,
         {feed("e\xcc\x81"
               "a\xcc\x88\xcc\xa3"
               "z")},
         {"e\xcc\x81"
          "a\xcc\x88\xcc\xa3"
          "z"},
         {},
         -1,
         {{0, 0, U"e\u0301"}, {0, 1, U"a\u0308\u0323"}, {0, 2, U"z"}},
         0,
         3},
        {"emoji, and invalid UTF-8 shown as a replacement character",
         1,
         10,
         {feed("\xf0\x9f\x98\x80"
               "a\xff"
               "b")},
         {"\xf0\x9f\x98\x80"
          "a\xef\xbf\xbd"
          "b"},
         {},
         -1,
         {{0, 0, U"\U0001F600", 0, 0, 0, 2}, {0, 3, U"\uFFFD"}}},
        {"a UTF-8 character split across writes",
         1,
         10,
         {feed("a\xe4"), feed("\xb8"),
          feed("\xad"
               "b\xf0\x9f"),
          feed("\x98\x80"
               "c\xc3"),
          feed("\xa9"
               "d")},
         {"a\xe4\xb8\xad"
          "b\xf0\x9f\x98\x80"
          "c\xc3\xa9"
          "d"}},
        {"a broken UTF-8 character across writes",
         1,
         10,
         {feed("a\xe4"), feed("b\xe4\xb8"), feed("c")},
         {"a\xef\xbf\xbd"
          "b\xef\xbf\xbd"
          "c"}},

        // Alternate screen.
        {"alternate screen starts empty",
         3,
         10,
         {feed("normal" CSI "?1049halt")},
         {"      alt", "", ""},
         {},
         0,
         {},
         0,
         9,
         1},
        {"leaving the alternate screen restores the normal one",
         3,
         10,
         {feed("normal" CSI "?1049halt\r\nmore" CSI "?1049l!")},
         {"normal!", "", ""},
         {},
         0,
         {},
         0,
         7,
         0},
        {"the alternate screen has no scrollback",
         3,
         10,
         {feed("x" CSI "?1049h"
               "1\r\n2\r\n3\r\n4\r\n5")},
         {"3", "4", "5"},
         {},
         0,
         {},
         -1,
         -1,
         1},
        {"mode 1047 switches without saving the cursor",
         2,
         10,
         {feed("ab" CSI "?1047hc" CSI "?1047ld")},
         {"ab d", ""},
         {},
         -1,
         {},
         0,
         4,
         0},

        // Resizing.
        {"fewer rows move lines above the cursor into the scrollback",
         5,
         10,
         {feed("a\r\nb\r\nc\r\nd"), resize(2, 10)},
         {"c", "d"},
         {{-1, "b"}, {-2, "a"}},
         2,
         {},
         1,
         1},
        {"fewer rows drop empty rows below the cursor",
         5,
         10,
         {feed("a\r\nb"), resize(3, 10)},
         {"a", "b", ""},
         {},
         0,
         {},
         1,
         1},
        {"more rows pull lines back from the scrollback",
         3,
         10,
         {feed("1\r\n2\r\n3\r\n4\r\n5"), resize(5, 10)},
         {"1", "2", "3", "4", "5"},
         {},
         0,
         {},
         4,
         1},
        {"more rows than the scrollback holds add empty rows",
         2,
         10,
         {feed("1\r\n2\r\n3"), resize(5, 10)},
         {"1", "2", "3", "", ""},
         {},
         0,
         {},
         2,
         1},
        // Reflow: a new width re-wraps the lines joined by automatic wrapping.
        {"narrower re-wraps a wrapped line and wider joins it again",
         2,
         10,
         {feed("abcdefg"), resize(2, 4), resize(2, 10)},
         {"abcdefg", ""},
         {},
         0,
         {},
         0,
         7},
        {"narrower wraps a long line into the scrollback",
         2,
         10,
         {feed("abcdefgh\r\n\r\nx"), resize(2, 4)},
         {"", "x"},
         {{-1, "efgh"}, {-2, "abcd"}},
         2,
         {},
         1,
         1},
        {"narrower and wider again gives the same lines",
         2,
         10,
         {feed("abcdefgh\r\n\r\nx"), resize(2, 4), resize(3, 10)},
         {"abcdefgh", "", "x"},
         {},
         0,
         {},
         2,
         1},
        {"the cursor keeps its place inside a re-wrapped line",
         3,
         10,
         {feed("0123456789abcde" CSI "2;3H"), resize(3, 5)},
         {"56789", "abcde", ""},
         {{-1, "01234"}},
         1,
         {},
         1,
         2},
        {"the cursor after the text stays after it",
         2,
         10,
         {feed("$ "), resize(2, 4)},
         {"$", ""},
         {},
         0,
         {},
         0,
         2},
        {"empty lines stay between the lines of text",
         4,
         10,
         {feed("a\r\n\r\nb"), resize(4, 5)},
         {"a", "", "b", ""},
         {},
         0,
         {},
         2,
         1},
        {"a double-width glyph at the new edge moves to the next line",
         3,
         6,
         {feed("ab\xe4\xb8\xad\xe6\x96\x87"
               "cd"),
          resize(3, 5)},
         {"ab\xe4\xb8\xad",
          "\xe6\x96\x87"
          "cd",
          ""},
         {},
         0,
         {{0, 4, U"", Colour::Default, Colour::Default, WrapPad}, {1, 0, U"\u6587", 0, 0, 0, 2}},
         1,
         4},
        {"a double-width glyph that moved joins its line again",
         3,
         6,
         {feed("ab\xe4\xb8\xad\xe6\x96\x87"
               "cd"),
          resize(3, 5), resize(3, 6)},
         {"ab\xe4\xb8\xad\xe6\x96\x87", "cd", ""},
         {},
         0,
         {},
         1,
         2},
        {"a double-width glyph wider than a one-column screen keeps its place",
         2,
         4,
         {feed("a\xe4\xb8\xad"
               "b"),
          resize(2, 1)},
         {"b", ""},
         {{-1, "\xe4\xb8\xad"}, {-2, "a"}},
         2,
         {},
         0,
         0},
        {"lines ended by a line break are cut, not wrapped, when they fit",
         2,
         10,
         {feed("abc\r\nde"), resize(2, 4), resize(2, 10)},
         {"abc", "de"},
         {},
         0,
         {},
         1,
         2},
        {"the alternate screen is cut, not re-wrapped",
         2,
         10,
         {feed(CSI "?1049h"
                   "abcdefgh"),
          resize(2, 4), resize(2, 10)},
         {"abcd", ""},
         {},
         0,
         {},
         -1,
         -1,
         1},
        {"the normal screen behind the alternate one re-wraps",
         2,
         10,
         {feed("abcdefgh" CSI "?1049h"), resize(2, 4), feed(CSI "?1049l")},
         {"efgh", ""},
         {{-1, "abcd"}},
         1,
         {},
         -1,
         -1,
         0},
        {"resizing on the alternate screen leaves the scrollback alone",
         3,
         10,
         {feed("1\r\n2\r\n3\r\n4" CSI "?1049h"), resize(5, 10), feed(CSI "?1049l")},
         {"2", "3", "4", "", ""},
         {{-1, "1"}},
         1,
         {},
         -1,
         -1,
         0},
        {"a cursor saved on a larger screen is restored inside the screen",
         24,
         80,
         {feed(CSI "20;70H" ESC "7"), resize(5, 10),
          feed(ESC "8"
                   "x")},
         {"", "", "", "", "         x"},
         {},
         -1,
         {},
         4,
         9},
        {"a cursor saved on a larger screen is restored inside it on leaving the alternate screen",
         24,
         80,
         {feed(CSI "20;70H" CSI "?1049h"), resize(5, 10),
          feed(CSI "?1049l"
                   "x")},
         {},
         {{4, "         x"}},
         -1,
         {},
         4,
         9},
        {"a resize resets the scroll region and margins",
         24,
         10,
         {feed(CSI "20;24r" CSI "?69h" CSI "5;8s" CSI "?6h" CSI "2;2H"
                   "ab"),
          resize(6, 10), feed("c\r\n\n\n\n\n\nd" CSI "3S" CSI "2T" CSI "L" CSI "M" CSI "@" CSI "P")},
         {"", "", "", "", "d", ""},
         {{-4, "     abc"}},
         -1,
         {},
         5,
         1},
        {"the cursor stays inside a smaller screen",
         4,
         10,
         {feed(CSI "4;10H"), resize(2, 5)},
         {"", ""},
         {},
         2,
         {},
         1,
         4},
        // REP repeats the last printed character; with none, or one without width, nothing happens.
        {"REP repeats the last character",
         1,
         10,
         {feed("ab" CSI "3b" CSI "b")},
         {"abbbbb"},
         {},
         -1,
         {},
         0,
         6},
        {"REP before any character",
         1,
         10,
         {feed(CSI "3b"
                   "x")},
         {"x"},
         {},
         -1,
         {},
         0,
         1},
        {"REP after a character without width",
         1,
         10,
         {feed("\xcc\x81" CSI "3b"
               "x")},
         {},
         {},
         -1,
         {},
         -1,
         -1},
        {"REP after the screen alignment pattern",
         2,
         3,
         {feed(ESC "#8" CSI "2b")},
         {"EEE", "EEE"},
         {},
         -1,
         {},
         0,
         0},
        {"a double-width line on a one-column screen keeps the cursor on the screen",
         2,
         10,
         {feed(ESC "#6"
                   "ab"),
          resize(2, 1)},
         {},
         {},
         -1,
         {},
         0,
         0},
    };
    // A reference to the static, valid for the rest of the run.
    return table;
}

// Copies the glyph at col into a string; n is the number of code points glyph() wrote, 0 for an
// empty cell.
std::u32string glyphOf(const TerminalLine& line, int col)
{
    char32_t chars[TerminalLine::kMaxCharsPerCell];
    const int n = line.glyph(col, chars);
    return std::u32string(chars, size_t(n));
}

// Space-separated hex, so a mismatched escape sequence shows every byte.
QByteArray hexOf(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toHex(' ');
}

// Feeds 200 rounds of 4000 bytes to a 24×80 model with 500 lines of capacity, checking after each
// round that the grid still holds together.
void randomBytesAndResizesWith(uint32_t seed)
{
    std::mt19937 rng(seed);
    // The literal's trailing null is kept out of the draws by sizeof alphabet - 1 below.
    static const char alphabet[] = "\x1b\x1b\x1b[[[[;;;;0123456789?>!\"$ "
                                   "#()*+78DEHMPcmhlrsJKLMSTX@\x07\x08\n\r\t\x18\x9b\xc3\xa9\xe4\xb8\xad]\\";
    TerminalModel model(24, 80, 500);
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (int i = 0; i < 4000; ++i)
            bytes.push_back(rng() % 4 == 0 ? char(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)]);
        model.feed(bytes);
        // Rounds 0, 7, 14 and so on resize to 1 to 60 rows and 1 to 150 columns; adding 1 keeps
        // both sizes above zero.
        if (round % 7 == 0)
            model.resize(1 + int(rng() % 60), 1 + int(rng() % 150));
        const auto r = model.read();
        // Every row from the oldest scrollback line to the last screen row must exist.
        for (int row = -r.scrollbackLines(); row < r.rows(); ++row)
            QVERIFY(r.line(row) != nullptr);
        // Screen rows must stay full width after any input or resize; scrollback rows are not held
        // to this.
        for (int row = 0; row < r.rows(); ++row)
            QCOMPARE(r.line(row)->width(), r.columns());
        // The cursor must stay inside the screen whatever the input.
        QVERIFY(r.cursorRow() >= 0 && r.cursorRow() < r.rows());
        QVERIFY(r.cursorColumn() >= 0 && r.cursorColumn() < r.columns());
    }
}

} // namespace

class TestTerminalModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row per case, named after it and carrying its index into cases().
    void conformance_data()
    {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << int(i);
    }

    // Each recorded stream replayed in one go, and again one byte at a time (so every escape
    // sequence and UTF-8 character is split across writes): both must give the expected grid.
    void conformance()
    {
        QFETCH(int, index);
        const Case& c = cases()[size_t(index)];
        // A fresh model for each pass, at the default capacity, so both passes start from the same
        // state.
        for (const bool bytewise : {false, true}) {
            TerminalModel model(c.rows, c.cols);
            for (const Step& step : c.steps) {
                // Resize steps are never split. Feed steps of 4096 bytes or more are fed in one
                // write even in the byte-by-byte pass.
                if (step.rows > 0) {
                    model.resize(step.rows, step.cols);
                } else if (bytewise && step.bytes.size() < 4096) {
                    for (char ch : step.bytes)
                        model.feed(std::string_view(&ch, 1));
                } else {
                    model.feed(step.bytes);
                }
            }
            const auto r = model.read();
            const QByteArray how = bytewise ? "byte by byte" : "in one write";
            // Each expected row's text is compared, and the message names the pass.
            for (size_t row = 0; row < c.screen.size(); ++row)
                QVERIFY2(r.rowText(int(row)) == c.screen[row],
                         qPrintable(QStringLiteral("%1, row %2: got \"%3\", want \"%4\"")
                                        .arg(how)
                                        .arg(row)
                                        .arg(QString::fromStdString(r.rowText(int(row))),
                                             QString::fromStdString(c.screen[row]))));
            // The row count is checked only when the screen was given.
            if (!c.screen.empty())
                QCOMPARE(r.rows(), int(c.screen.size()));
            // l.row may be negative, reaching into the scrollback; the row must exist before its
            // text is compared.
            for (const LineExpect& l : c.lines) {
                QVERIFY2(r.line(l.row), qPrintable(QStringLiteral("%1: no row %2").arg(how).arg(l.row)));
                QCOMPARE(QString::fromStdString(r.rowText(l.row)), QString::fromStdString(l.text));
            }
            if (c.scrollback >= 0)
                QCOMPARE(r.scrollbackLines(), c.scrollback);
            // Each listed cell must match exactly: code points, both colours, the whole attribute
            // word and the glyph width.
            for (const CellExpect& e : c.cells) {
                const TerminalLine* line = r.line(e.row);
                QVERIFY(line);
                const TerminalCell& cell = line->cell(e.col);
                const QString where = QStringLiteral("%1, cell %2,%3").arg(how).arg(e.row).arg(e.col);
                QVERIFY2(glyphOf(*line, e.col) == e.glyph, qPrintable(where + " glyph"));
                QVERIFY2(cell.fg == e.fg, qPrintable(where + QStringLiteral(" fg %1").arg(cell.fg, 0, 16)));
                QVERIFY2(cell.bg == e.bg, qPrintable(where + QStringLiteral(" bg %1").arg(cell.bg, 0, 16)));
                QVERIFY2(cell.attrs == e.attrs,
                         qPrintable(where + QStringLiteral(" attrs %1").arg(cell.attrs, 0, 16)));
                QVERIFY2(line->glyphWidth(e.col) == e.width, qPrintable(where + " width"));
                // A two-column glyph's next column must be its tail.
                if (e.width == 2)
                    QVERIFY(line->cell(e.col + 1).isWideTail());
            }
            // The column is compared whenever the row is expected.
            if (c.cursorRow >= 0) {
                QCOMPARE(r.cursorRow(), c.cursorRow);
                QCOMPARE(r.cursorColumn(), c.cursorCol);
            }
            if (c.altScreen >= 0)
                QCOMPARE(r.altScreen(), c.altScreen == 1);
        }
    }

    // One row per recorded program; each file comes from the directory named by an environment
    // variable.
    void recordedPrograms_data()
    {
        QTest::addColumn<QString>("file");
        for (const char* name : {"vim", "less", "htop", "tmux"})
            QTest::newRow(name) << TestSupport::environmentPath("ORVELLE_TEST_DATA_DIR") + QLatin1Char('/') +
                                       QLatin1String(name) + QStringLiteral(".rec");
    }

    // Output of real programs, recorded once (tests/terminal/data/record.py), replayed with its
    // resizes; at each recorded screen the model must show what libvterm's screen layer showed for
    // the same bytes.
    void recordedPrograms()
    {
        // The file is a list of lines. '#' starts a comment, "size R C" makes a new model, "feed"
        // carries base64 bytes and "resize R C" resizes. "screen" gives the expected rows, columns
        // and, in words 4 and 5, the cursor's row and column, followed by one line per row. A size
        // line must come before any other command, since the model is null until then.
        QFETCH(QString, file);
        QFile in(file);
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(file));
        std::unique_ptr<TerminalModel> model;
        int screens = 0;
        while (!in.atEnd()) {
            // chopped(1) drops each line's newline.
            const QByteArray line = in.readLine().chopped(1);
            const QList<QByteArray> words = line.split(' ');
            if (line.startsWith('#')) {
                continue;
            } else if (words[0] == "size") {
                model = std::make_unique<TerminalModel>(words[1].toInt(), words[2].toInt());
            } else if (words[0] == "feed") {
                model->feed(QByteArray::fromBase64(words[1]).toStdString());
            } else if (words[0] == "resize") {
                model->resize(words[1].toInt(), words[2].toInt());
            } else if (words[0] == "screen") {
                ++screens;
                const auto r = model->read();
                // Rows and columns must match before any row text is compared.
                QCOMPARE(r.rows(), words[1].toInt());
                QCOMPARE(r.columns(), words[2].toInt());
                for (int row = 0; row < r.rows(); ++row) {
                    // Each row line's first byte is skipped; the rest is the expected rowText.
                    const QByteArray want = in.readLine().chopped(1).mid(1);
                    QVERIFY2(r.rowText(row) == want.toStdString(),
                             qPrintable(
                                 QStringLiteral("screen %1, row %2: got \"%3\", want \"%4\"")
                                     .arg(screens)
                                     .arg(row)
                                     .arg(QString::fromStdString(r.rowText(row)), QString::fromUtf8(want))));
                }
                QCOMPARE(r.cursorRow(), words[4].toInt());
                QCOMPARE(r.cursorColumn(), words[5].toInt());
            }
        }
        // A file with no screen line fails rather than passing with nothing checked.
        QVERIFY(screens > 0);
    }

    // Line numbers name lines, not rows: a number taken while a line is on the screen still finds
    // it after it scrolls, and text() reads between two numbered positions.
    void lineNumbersStayWithTheirLines()
    {
        TerminalModel model(3, 10, 50);
        // Three lines fill the three-row screen; b is the number of the line "b" on row 1.
        model.feed("a\r\nb\r\nc");
        int64_t b;
        {
            const auto r = model.read();
            b = r.lineNumber(1);
            // text(fromLine, fromCol, toLine, toCol) joins lines with '\n'. The end column is
            // exclusive, so column 10 of a 10-column screen takes whole lines.
            QCOMPARE(r.text(r.lineNumber(0), 0, r.lineNumber(2), 10), std::string("a\nb\nc"));
        }
        model.feed("\r\nd\r\ne");
        {
            const auto r = model.read();
            // After two more lines the screen shows c, d and e, so b now names the newest
            // scrollback row.
            QCOMPARE(r.rowOfLineNumber(b), -1);
            QCOMPARE(r.text(b, 0, b + 2, 1), std::string("b\nc\nd"));
            // Columns: from the start column on the first line, up to the end column on the last.
            QCOMPARE(r.text(b + 3, 0, b + 3, 1), std::string("e"));
            // The endpoints come in reverse order, from e at column 1 back to c at column 0, and
            // are read as the span from c to e.
            QCOMPARE(r.text(b + 3, 1, b + 1, 0), std::string("c\nd\ne"));
        }
        model.feed(numberedLines(1, 60));
        {
            const auto r = model.read();
            QCOMPARE(r.scrollbackLines(), 47);
            // Lines dropped from the front are skipped, the rest is still reachable by number.
            QCOMPARE(r.text(b, 0, r.lineNumber(-47), 10), std::string("line 12"));
        }
    }

    // A line scrolled into the scrollback (where lines are trimmed, and kept as characters when
    // their cells share one style) reads back cell for cell as it was on the screen, and once a
    // taller screen takes it back, it can be written again.
    void scrollbackKeepsEveryCell_data()
    {
        // Each input is scrolled three lines up afterwards, so row 0 becomes row -3.
        QTest::addColumn<QByteArray>("input"); // written at the top left of a 3x8 screen

        QTest::newRow("plain, full width") << QByteArray("abcdefgh");
        QTest::newRow("plain, short") << QByteArray("ab d");
        QTest::newRow("Latin-1, a byte a character") << QByteArray("caf\xc3\xa9 \xc3\xbf");
        QTest::newRow("one past Latin-1") << QByteArray("ab\xc4\x80");
        QTest::newRow("one colour") << QByteArray(CSI "31;1mred" CSI "0m");
        QTest::newRow("colour on part of it") << QByteArray("ab" CSI "32mcd" CSI "0m");
        QTest::newRow("wide and combined") << QByteArray("a\xe4\xb8\xad"
                                                         "e\xcc\x81z");
        // Erasing fills with the pen, so the row holds reverse blanks and no characters.
        QTest::newRow("erased in reverse") << QByteArray(CSI "7m" CSI "K" CSI "0m");
        // Ten characters on eight columns: row 0 is marked wrapped and row 1 holds "ij".
        QTest::newRow("wraps onto the next") << QByteArray("abcdefghij");
    }

    void scrollbackKeepsEveryCell()
    {
        QFETCH(QByteArray, input);
        constexpr int cols = 8;
        // A capacity of 100 keeps every scrolled line.
        TerminalModel model(3, cols, 100);
        model.feed(input.toStdString());
        std::vector<TerminalCell> before;
        std::vector<std::u32string> glyphs;
        // Past a line's width there is no glyph, since scrollback lines can be shorter than the
        // screen.
        auto glyphAt = [](const TerminalLine& line, int col) {
            char32_t chars[TerminalLine::kMaxCharsPerCell];
            return std::u32string(chars, col < line.width() ? size_t(line.glyph(col, chars)) : 0);
        };
        // A column past a short line's width counts as a default cell, so trimmed blanks equal the
        // blanks captured on the screen.
        auto cellAt = [](const TerminalLine& line, int col) {
            return col < line.width() ? line.cell(col) : TerminalCell{};
        };
        bool wrapped = false;
        {
            const auto r = model.read();
            for (int c = 0; c < cols; ++c) {
                before.push_back(r.line(0)->cell(c));
                glyphs.push_back(glyphAt(*r.line(0), c));
            }
            // The wrapped flag must survive the move into the scrollback.
            wrapped = r.line(0)->wrapped();
        }
        // Moves to row 3 of 3, so each of the three line feeds scrolls one line off the top.
        model.feed("\x1b[3;1H\n\n\n");
        {
            const auto r = model.read();
            const TerminalLine* line = r.line(-3);
            QVERIFY(line);
            QCOMPARE(line->wrapped(), wrapped);
            for (int c = 0; c < cols; ++c) {
                QVERIFY2(cellAt(*line, c) == before[size_t(c)], qPrintable(QString("column %1").arg(c)));
                QVERIFY(glyphAt(*line, c) == glyphs[size_t(c)]);
            }
        }
        model.resize(6, cols); // the scrollback's last three lines come back onto the screen
        // Writes X over column 0 with the default pen. The other columns must still equal what was
        // captured, so the line came back as full cells.
        model.feed("\x1b[1;1H" CSI "0mX");
        const auto r = model.read();
        // All three lines came back, leaving none above the screen.
        QCOMPARE(r.scrollbackLines(), 0);
        const TerminalLine* line = r.line(0);
        // A line back on the screen is as wide as the screen again, even if it was trimmed in the
        // scrollback.
        QCOMPARE(line->width(), cols);
        QCOMPARE(line->cell(0).ch, uint32_t('X'));
        for (int c = 1; c < cols; ++c) {
            QVERIFY2(line->cell(c) == before[size_t(c)], qPrintable(QString("column %1").arg(c)));
            QVERIFY(glyphAt(*line, c) == glyphs[size_t(c)]);
        }
    }

    void wrappedLinesCopyAsOneLine_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected"); // every line kept, from the oldest to the screen's last

        // Rows are "abcde" (wrapped), "fgh" and an empty last row. The wrap joins without a
        // newline, and the empty last row adds a final one.
        QTest::newRow("wrapped") << 3 << 5 << QByteArray("abcdefgh") << QByteArray("abcdefgh\n");
        QTest::newRow("line end at the edge is a real break")
            << 3 << 5 << QByteArray("abcde\r\nfg") << QByteArray("abcde\nfg\n");
        // On two rows the first of three wrapped pieces goes to the scrollback and the join still
        // runs through it. The last screen row holds "XY", so there is no trailing newline.
        QTest::newRow("wrapping while scrolling into the scrollback")
            << 2 << 5 << QByteArray("12345abcdeXY") << QByteArray("12345abcdeXY");
        // The blank in column 2 is kept because the row continues into the next one.
        QTest::newRow("a blank at the edge is kept") << 2 << 3 << QByteArray("ab cd") << QByteArray("ab cd");
        QTest::newRow("colour change at the edge")
            << 2 << 3 << QByteArray("abc" CSI "31md") << QByteArray("abcd");
        // The cursor move, not a wrap, put d on row 1, so the rows join with a newline.
        QTest::newRow("cursor moved before the next row")
            << 3 << 3 << QByteArray("abc" CSI "2;1Hd") << QByteArray("abc\nd\n");
        // With autowrap off, the fourth character overwrites the last column, so "abd" stays on
        // row 0.
        QTest::newRow("autowrap off") << 2 << 3 << QByteArray(CSI "?7labcd") << QByteArray("abd\n");
        // The wide character fills columns 2 and 3 exactly, so "c" wraps and the rows join around
        // it.
        QTest::newRow("wide character at the edge") << 2 << 4
                                                    << QByteArray("ab\xe4\xb8\xad"
                                                                  "c")
                                                    << QByteArray("ab\xe4\xb8\xad"
                                                                  "c");
    }

    void wrappedLinesCopyAsOneLine()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TerminalModel model(rows, cols);
        model.feed(input.toStdString());
        const auto r = model.read();
        // From column 0 of the oldest line to column cols of the last screen row, which covers
        // every kept cell.
        const std::string text =
            r.text(r.lineNumber(-r.scrollbackLines()), 0, r.lineNumber(r.rows() - 1), cols);
        QCOMPARE(QByteArray::fromStdString(text), expected);
    }

    // Lines of words, some longer than the screen, some with double-width glyphs: narrowing and
    // widening back gives the same text, scrollback included; numbers taken before name no line.
    void reflowKeepsTheText()
    {
        TerminalModel model(6, 30, 5000); // room for every line at three columns
        // A fixed seed, so every run gets the same input.
        std::mt19937 rng(7);
        std::string input;
        // Sixty lines of 0 to 11 words. Four words in five are one letter repeated 1 to 8 times
        // plus a space; the fifth is a double-width glyph.
        for (int line = 0; line < 60; ++line) {
            for (int words = int(rng() % 12); words > 0; --words)
                input +=
                    rng() % 5 ? std::string(1 + rng() % 8, char('a' + rng() % 26)) + " " : "\xe4\xb8\xad";
            input += "\r\n";
        }
        model.feed(input);
        // All kept text, from the oldest scrollback line to the last screen row at full width.
        auto allText = [&] {
            const auto r = model.read();
            return r.text(r.lineNumber(-r.scrollbackLines()), 0, r.lineNumber(r.rows() - 1), r.columns());
        };
        const std::string before = allText();
        int64_t oldNumber;
        {
            const auto r = model.read();
            // Number of the line on row 0 before any resize.
            oldNumber = r.lineNumber(0);
        }
        // Each width is reached from the one before, ending back at 30; after every step the text
        // must equal the original.
        for (int cols : {17, 5, 3, 43, 30}) {
            model.resize(6, cols);
            QCOMPARE(QString::fromStdString(allText()), QString::fromStdString(before));
        }
        const auto r = model.read();
        // The old number now resolves to a row with no line behind it.
        QVERIFY(r.line(r.rowOfLineNumber(oldNumber)) == nullptr);
        // Lines re-wrapped by resizing get new numbers above any earlier one, so even the oldest
        // kept line is past oldNumber.
        QVERIFY(r.lineNumber(-r.scrollbackLines()) > oldNumber);
    }

    void cursorPositionReport_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("reply");
        // CSI 6n asks for the cursor position; the reply is CSI row;col R with 1-based numbers.
        // Without origin mode, the region does not change the reply.
        QTest::newRow("plain") << QByteArray(CSI "5;20r" CSI "2;3H" CSI "6n") << QByteArray(CSI "2;3R");
        // In origin mode rows count from the scroll region's top.
        QTest::newRow("origin mode") << QByteArray(CSI "5;20r" CSI "?6h" CSI "2;3H" CSI "6n")
                                     << QByteArray(CSI "2;3R");
        // With the region starting at row 1, origin-relative and absolute rows coincide.
        QTest::newRow("origin mode, region at the top")
            << QByteArray(CSI "1;20r" CSI "?6h" CSI "4;3H" CSI "6n") << QByteArray(CSI "4;3R");
        QTest::newRow("origin mode turned off again")
            << QByteArray(CSI "5;20r" CSI "?6h" CSI "?6l" CSI "2;3H" CSI "6n") << QByteArray(CSI "2;3R");
        // The first reply is absolute, 7;1. Once origin mode is set, CUP 3;2 lands on absolute row
        // 5 + 3 - 1 = 7 and is reported as 3;2.
        QTest::newRow("two reports, origin mode set between")
            << QByteArray(CSI "5;20r" CSI "7;1H" CSI "6n" CSI "?6h" CSI "3;2H" CSI "6n")
            << QByteArray(CSI "7;1R" CSI "3;2R");
    }

    void cursorPositionReport()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, reply);
        TerminalModel model(24, 80);
        std::string out;
        // Replies leave through the output handler and are collected here.
        model.setOutputHandler([&](std::string_view bytes) { out.append(bytes); });
        model.feed(input.toStdString());
        // Compared as hex, so a wrong escape byte shows in the message.
        QCOMPARE(hexOf(out), hexOf(reply.toStdString()));
    }

    void selectionTextOfWideAndBlankCells()
    {
        TerminalModel model(2, 20);
        // Row 0 puts a wide glyph at columns 3 and 4 and ends in spaces; row 1 is three blanks
        // with a background colour.
        model.feed("a  \xe4\xb8\xad  b     \r\n" CSI "44m   " CSI "0m");
        const auto r = model.read();
        QCOMPARE(r.rowText(0), std::string("a  \xe4\xb8\xad  b"));
        QCOMPARE(r.rowText(1), std::string()); // coloured blanks are still blank
        // Columns 3 to 5, end exclusive, cover exactly the wide glyph's two cells.
        QCOMPARE(r.text(r.lineNumber(0), 3, r.lineNumber(0), 5), std::string("\xe4\xb8\xad"));
        // From column 2 to the end of row 1: row 0's trailing blanks are dropped, the line break
        // is kept, and the coloured blanks add nothing.
        QCOMPARE(r.text(r.lineNumber(0), 2, r.lineNumber(1), 20), std::string(" \xe4\xb8\xad  b\n"));
    }

    void keys_data()
    {
        QTest::addColumn<QByteArray>("setup");
        // Any other value is sent as a key through sendKey; setup is fed first to set modes.
        QTest::addColumn<int>("key"); // 0: send the text instead
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("expected");

        using K = TerminalModel::Key;
        const int ctrl = TerminalModel::Ctrl;
        const int alt = TerminalModel::Alt;
        const int shift = TerminalModel::Shift;
        QTest::newRow("up") << QByteArray() << int(K::Up) << QByteArray() << 0 << QByteArray(CSI "A");
        // DECCKM (CSI ?1h) switches the cursor keys from the CSI form to the SS3 form.
        QTest::newRow("up, application cursor keys")
            << QByteArray(CSI "?1h") << int(K::Up) << QByteArray() << 0 << QByteArray(ESC "OA");
        // A modifier adds a second parameter of 1 plus its bits, 5 for Ctrl and 2 for Shift, after
        // a first parameter of 1.
        QTest::newRow("ctrl+up") << QByteArray() << int(K::Up) << QByteArray() << ctrl
                                 << QByteArray(CSI "1;5A");
        QTest::newRow("shift+left") << QByteArray() << int(K::Left) << QByteArray() << shift
                                    << QByteArray(CSI "1;2D");
        QTest::newRow("home") << QByteArray() << int(K::Home) << QByteArray() << 0 << QByteArray(CSI "H");
        QTest::newRow("end") << QByteArray() << int(K::End) << QByteArray() << 0 << QByteArray(CSI "F");
        QTest::newRow("page up") << QByteArray() << int(K::PageUp) << QByteArray() << 0
                                 << QByteArray(CSI "5~");
        QTest::newRow("delete") << QByteArray() << int(K::Delete) << QByteArray() << 0
                                << QByteArray(CSI "3~");
        QTest::newRow("enter") << QByteArray() << int(K::Enter) << QByteArray() << 0 << QByteArray("\r");
        // Newline mode (CSI 20h) makes Enter send CR LF.
        QTest::newRow("enter, newline mode")
            << QByteArray(CSI "20h") << int(K::Enter) << QByteArray() << 0 << QByteArray("\r\n");
        QTest::newRow("tab") << QByteArray() << int(K::Tab) << QByteArray() << 0 << QByteArray("\t");
        QTest::newRow("shift+tab") << QByteArray() << int(K::Tab) << QByteArray() << shift
                                   << QByteArray(CSI "Z");
        QTest::newRow("backspace") << QByteArray() << int(K::Backspace) << QByteArray() << 0
                                   << QByteArray("\x7f");
        QTest::newRow("escape") << QByteArray() << int(K::Escape) << QByteArray() << 0 << QByteArray(ESC);
        QTest::newRow("F1") << QByteArray() << int(K::F1) << QByteArray() << 0 << QByteArray(ESC "OP");
        QTest::newRow("F5") << QByteArray() << int(K::F5) << QByteArray() << 0 << QByteArray(CSI "15~");
        QTest::newRow("F12") << QByteArray() << int(K::F12) << QByteArray() << 0 << QByteArray(CSI "24~");
        QTest::newRow("text") << QByteArray() << 0 << QByteArray("ls -l") << 0 << QByteArray("ls -l");
        QTest::newRow("text, UTF-8") << QByteArray() << 0 << QByteArray("\xc3\xa9") << 0
                                     << QByteArray("\xc3\xa9");
        // Ctrl with a letter sends its control code, so 'c' gives 0x03.
        QTest::newRow("ctrl+c") << QByteArray() << 0 << QByteArray("c") << ctrl << QByteArray("\x03");
        // Alt prefixes ESC, also in front of a control code.
        QTest::newRow("alt+a") << QByteArray() << 0 << QByteArray("a") << alt << QByteArray(ESC "a");
        QTest::newRow("ctrl+alt+c") << QByteArray() << 0 << QByteArray("c") << (ctrl | alt)
                                    << QByteArray(ESC "\x03");
    }

    void keys()
    {
        QFETCH(QByteArray, setup);
        QFETCH(int, key);
        QFETCH(QByteArray, text);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, expected);

        // Default-size model. The setup bytes go through feed first, so mode changes apply before
        // the key.
        TerminalModel model;
        std::string out;
        model.setOutputHandler([&](std::string_view bytes) { out.append(bytes); });
        model.feed(setup.toStdString());
        if (key)
            model.sendKey(TerminalModel::Key(key), unsigned(modifiers));
        else
            model.sendText(text.toStdString(), unsigned(modifiers));
        QCOMPARE(hexOf(out), expected.toHex(' '));
    }

    // The codec the model and the key latches share: each character as "U+code/length", a malformed one
    // marked "!" (its code is U+FFFD) and spanning the bytes that belong to it.
    void utf8Codec_data()
    {
        // Each decoded unit is written as U+hex/length, and a malformed one as !/length.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ASCII, 2, 3 and 4 bytes")
            << QByteArray("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << "U+61/1 U+E9/2 U+20AC/3 U+1F600/4";
        // A continuation byte with no lead byte is one malformed unit of one byte.
        QTest::newRow("stray continuation byte") << QByteArray("\x80\x61") << "!/1 U+61/1";
        // A byte that starts no sequence is malformed on its own, and so is the continuation after
        // it.
        QTest::newRow("byte no character starts with") << QByteArray("\xf8\x80") << "!/1 !/1";
        // The sequence stops at a byte that is no continuation. The two bytes before it form one
        // malformed unit, and 'a' decodes on its own.
        QTest::newRow("cut short by another character") << QByteArray("\xe2\x82\x61") << "!/2 U+61/1";
        QTest::newRow("cut short by the end") << QByteArray("\xf0\x9f\x98") << "!/3";
        // Overlong, surrogate and out-of-range forms are each consumed whole as one malformed
        // unit.
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << "!/2";
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "!/3";
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "!/4";
    }

    void utf8Codec()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QStringList seen;
        std::string reencoded;
        // decode consumes between 1 and rest.size() bytes, as checked below, so the loop always
        // ends.
        for (std::string_view rest(bytes.constData(), size_t(bytes.size())); !rest.empty();) {
            const Utf8::Decoded next = Utf8::decode(rest);
            QVERIFY(next.length >= 1 && next.length <= rest.size());
            if (next.valid) {
                seen << QStringLiteral("U+%1/%2")
                            .arg(QString::number(uint(next.codePoint), 16).toUpper())
                            .arg(next.length);
                // Valid code points are re-encoded to check the round trip.
                Utf8::append(reencoded, next.codePoint);
            } else {
                seen << QStringLiteral("!/%1").arg(next.length);
                QCOMPARE(uint(next.codePoint), 0xFFFDu);
            }
            rest.remove_prefix(next.length);
        }
        QCOMPARE(seen.join(' '), expected);
        // Only input with no malformed unit must come back byte for byte.
        if (!expected.contains('!'))
            QCOMPARE(QByteArray::fromStdString(reencoded), bytes);
        std::string replaced;
        // A code point above U+10FFFF is written as the replacement character's three bytes.
        Utf8::append(replaced, 0x110000);
        QCOMPARE(replaced, std::string("\xef\xbf\xbd"));
    }

    void outputGoesNowhereUntilAHandlerIsAttached()
    {
        TerminalModel model;
        // Text sent and replies produced before any handler is set are dropped, not kept for
        // later.
        model.sendText("lost");
        model.feed(CSI "6n"); // cursor position report: the reply is dropped too
        std::string out;
        model.setOutputHandler([&](std::string_view bytes) { out.append(bytes); });
        QCOMPARE(out, std::string());
        // "ab" leaves the cursor at row 1, column 3, so the report is CSI 1;3R, followed by the x
        // sent next.
        model.feed("ab" CSI "6n");
        model.sendText("x");
        QCOMPARE(out, std::string(CSI "1;3Rx"));
        // An empty handler detaches output again.
        model.setOutputHandler({});
        model.sendText("y");
        QCOMPARE(out, std::string(CSI "1;3Rx"));
    }

    void paste_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("bracketed");

        QTest::newRow("plain") << QByteArray() << QByteArray("echo hi") << QByteArray("echo hi") << false;
        // LF and CR LF both become CR; a lone CR stays.
        QTest::newRow("line ends become CR")
            << QByteArray() << QByteArray("a\nb\r\nc\rd") << QByteArray("a\rb\rc\rd") << false;
        // With mode 2004 set, the text is wrapped in CSI 200~ and CSI 201~.
        QTest::newRow("bracketed when the server asks") << QByteArray(CSI "?2004h") << QByteArray("ls\n")
                                                        << QByteArray(CSI "200~ls\r" CSI "201~") << true;
        // The ESC inside the pasted text is removed, so its [201~ stays text and cannot close the
        // bracket.
        QTest::newRow("a pasted end bracket cannot end the paste")
            << QByteArray(CSI "?2004h") << QByteArray("a" ESC "[201~rm -rf x\n")
            << QByteArray(CSI "200~a[201~rm -rf x\r" CSI "201~") << true;
        // Turning the mode off again gives unbracketed text.
        QTest::newRow("bracketed paste switched off again")
            << QByteArray(CSI "?2004h" CSI "?2004l") << QByteArray("x") << QByteArray("x") << false;
        QTest::newRow("UTF-8") << QByteArray() << QByteArray("\xe4\xb8\xad\xc3\xa9")
                               << QByteArray("\xe4\xb8\xad\xc3\xa9") << false;
    }

    void paste()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QFETCH(bool, bracketed);

        TerminalModel model;
        std::string out;
        model.setOutputHandler([&](std::string_view bytes) { out.append(bytes); });
        model.feed(setup.toStdString());
        // The mode is read before pasting, as the paste will see it.
        QCOMPARE(model.read().bracketedPaste(), bracketed);
        model.paste(text.toStdString());
        QCOMPARE(hexOf(out), expected.toHex(' '));
        // Asking for the mode writes nothing.
        out.clear();
        QCOMPARE(model.read().bracketedPaste(), bracketed);
        QCOMPARE(out, std::string());
    }

    void mouse()
    {
        TerminalModel model;
        std::string out;
        model.setOutputHandler([&](std::string_view bytes) { out.append(bytes); });
        // Before any mode is set, button events produce no bytes.
        model.mouseButton(1, true);
        model.mouseButton(1, false);
        model.mouseButton(4, true);
        QCOMPARE(out, std::string()); // no reporting asked for
        QCOMPARE(model.read().mouseMode(), TerminalModel::MouseMode::None);

        // Mode 1000 asks for click reports and 1006 for the SGR encoding CSI < button ; column ;
        // row, ending in M on press and m on release.
        model.feed(CSI "?1000h" CSI "?1006h");
        QCOMPARE(model.read().mouseMode(), TerminalModel::MouseMode::Click);
        // mouseMove takes the row, then the column, both 0-based: row 4, column 9 is reported as
        // column 10, row 5.
        model.mouseMove(4, 9);
        model.mouseButton(1, true);
        model.mouseButton(1, false);
        model.mouseButton(4, true); // wheel up
        model.mouseButton(5, true); // wheel down
        // Button 1 is code 0; wheel buttons 4 and 5 are codes 64 and 65.
        QCOMPARE(out, std::string(CSI "<0;10;5M" CSI "<0;10;5m" CSI "<64;10;5M" CSI "<65;10;5M"));

        // Modes 1002 and 1003 raise the mode to Drag and then Move.
        model.feed(CSI "?1002h");
        QCOMPARE(model.read().mouseMode(), TerminalModel::MouseMode::Drag);
        model.feed(CSI "?1003h");
        QCOMPARE(model.read().mouseMode(), TerminalModel::MouseMode::Move);
        // Resetting 1003 leaves no reporting at all, even though 1000 and 1002 were set earlier.
        model.feed(CSI "?1003l");
        QCOMPARE(model.read().mouseMode(), TerminalModel::MouseMode::None);
        QVERIFY(!model.read().mouseReporting());
    }

    void modes()
    {
        // Defaults of a model built without sizes: 24 rows, 80 columns, a visible steady block
        // cursor, the normal screen.
        TerminalModel model;
        {
            const auto r = model.read();
            QVERIFY(r.cursorVisible());
            QVERIFY(!r.altScreen());
            QVERIFY(!r.bracketedPaste());
            QVERIFY(!r.reverseVideo());
            QCOMPARE(r.cursorShape(), TerminalModel::CursorShape::Block);
            QVERIFY(!r.cursorBlink()); // steady until the server asks for blinking
            QCOMPARE(r.rows(), 24);
            QCOMPARE(r.columns(), 80);
        }
        // Hides the cursor, enters the alternate screen, turns on bracketed paste and reverse
        // video, picks a steady bar, and moves to 1-based 5;7, read back 0-based as 4;6.
        model.feed(CSI "?25l" CSI "?1049h" CSI "?2004h" CSI "?5h" CSI "6 q" CSI "5;7H");
        {
            const auto r = model.read();
            QVERIFY(!r.cursorVisible());
            QVERIFY(r.altScreen());
            QVERIFY(r.bracketedPaste());
            QVERIFY(r.reverseVideo());
            QCOMPARE(r.cursorShape(), TerminalModel::CursorShape::Bar);
            QCOMPARE(r.cursorRow(), 4);
            QCOMPARE(r.cursorColumn(), 6);
        }
        // Leaving the alternate screen and showing the cursor bring both flags back.
        model.feed(CSI "?1049l" CSI "?25h");
        QVERIFY(model.read().cursorVisible());
        QVERIFY(!model.read().altScreen());
    }

    // DECSCUSR (CSI Ps SP q): the cursor's shape and whether it blinks, as xterm numbers them.
    void cursorStyles()
    {
        struct Case
        {
            const char* sequence;
            TerminalModel::CursorShape shape;
            bool blink;
        };
        using Shape = TerminalModel::CursorShape;
        // Run in order on one model, so each sequence acts on what the one before left; 0 gives a
        // blinking block, like 1.
        const Case cases[] = {
            {CSI "1 q", Shape::Block, true},
            {CSI "2 q", Shape::Block, false},
            {CSI "3 q", Shape::Underline, true},
            {CSI "4 q", Shape::Underline, false},
            {CSI "5 q", Shape::Bar, true},
            {CSI "6 q", Shape::Bar, false},
            {CSI "0 q", Shape::Block, true},
            // A full reset brings back the steady block, however the cursor looked before.
            {CSI "5 q" ESC "c", Shape::Block, false},
            {CSI "?12h" ESC "c", Shape::Block, false},
        };
        TerminalModel model;
        for (const Case& c : cases) {
            model.feed(c.sequence);
            const auto r = model.read();
            // c.sequence + 1 skips the ESC byte so the message prints.
            QVERIFY2(r.cursorShape() == c.shape, c.sequence + 1);
            QVERIFY2(r.cursorBlink() == c.blink, c.sequence + 1);
        }
    }

    void sizeIsClampedToAtLeastOneCell()
    {
        TerminalModel model;
        // Zero and negative sizes become one row and one column.
        model.resize(0, -5);
        {
            const auto r = model.read();
            QCOMPARE(r.rows(), 1);
            QCOMPARE(r.columns(), 1);
        }
        // On a 1×1 screen each character wraps and scrolls the one before it away, leaving "c".
        model.feed("abc");
        QCOMPARE(model.read().rowText(0), std::string("c"));
        // The clamp applies per call; a later normal size is taken as given.
        model.resize(24, 80);
        QCOMPARE(model.read().columns(), 80);
    }

    void damage()
    {
        TerminalModel model(4, 10);
        int calls = 0;
        // The handler is called when damage becomes pending, not for every change.
        model.setDamageHandler([&] { ++calls; });
        // Clears the damage left from construction, so counting starts from nothing.
        model.read().takeDamage();

        // CSI 3;1H then x touches only row 2 and moves the cursor.
        model.feed(CSI "3;1Hx");
        QCOMPARE(calls, 1);
        model.feed("y"); // still pending: no second call
        QCOMPARE(calls, 1);
        TerminalDamage d = model.read().takeDamage();
        QVERIFY(!d.all);
        QVERIFY(d.cursor);
        // Rows are flagged one per screen row; only row 2 changed.
        QCOMPARE(d.rows, (std::vector<bool>{false, false, true, false}));
        QVERIFY(!model.read().takeDamage().any());

        // From row 2, two line breaks reach row 3 and then scroll once, so the whole screen is
        // damaged and scrolled is 1.
        model.feed("\r\n\r\n"); // the screen scrolls by one line
        QCOMPARE(calls, 2);
        d = model.read().takeDamage();
        QVERIFY(d.all);
        QCOMPARE(d.scrolled, 1);

        // A resize marks everything and sizes rows to the new 6 rows.
        model.resize(6, 12);
        QCOMPARE(calls, 3);
        d = model.read().takeDamage();
        QVERIFY(d.resized);
        QVERIFY(d.all);
        QCOMPARE(int(d.rows.size()), 6);

        // A title alone changes nothing shown, so there is no damage and no call.
        model.feed(ESC "]0;only a title\x07");
        QVERIFY(!model.read().takeDamage().any());
        // Switching screens counts as a mode change and redraws everything.
        model.feed(CSI "?1049h");
        d = model.read().takeDamage();
        QVERIFY(d.modes);
        QVERIFY(d.all);
    }

    // Parsing on one thread while another reads rows under the lock: the reader only ever sees
    // whole lines.
    void feedingWhileReading()
    {
        TerminalModel model(24, 80, 2000);
        std::atomic<bool> done{false};
        std::atomic<int> damageCalls{0};
        model.setDamageHandler([&] {
            damageCalls.fetch_add(1);
            // The damage handler may read the model.
            model.read().rows();
        });
        // The writer feeds 60000 lines in chunks of just over 3000 bytes. Line i is "L", i, a
        // space and 20 + i % 50 x's, at most 7 + 69 = 76 characters, so no line wraps on 80
        // columns.
        std::thread writer([&] {
            std::string chunk;
            for (int i = 0; i < 60000; ++i) {
                chunk += "L" + std::to_string(i) + " " + std::string(size_t(20 + i % 50), 'x') + "\r\n";
                if (chunk.size() > 3000) {
                    model.feed(chunk);
                    chunk.clear();
                }
            }
            // Whatever is left under 3000 bytes goes out after the loop.
            model.feed(chunk);
            done = true;
        });
        const std::regex whole("L(\\d+) (x+)");
        int reads = 0;
        bool torn = false;
        std::string tornText;
        // Loops until the writer is done, and at least once even if the writer finished first.
        while (!done || reads == 0) {
            auto r = model.read();
            r.takeDamage();
            // Each pass reads at most the newest 30 scrollback lines and stops before the last
            // screen row, which is empty after each CRLF once the screen is full; other empty rows
            // are skipped too.
            for (int row = -r.scrollbackLines(); row < r.rows() - 1; ++row) {
                if (row < -30)
                    row = -30;
                const std::string text = r.rowText(row);
                std::smatch m;
                if (text.empty())
                    continue;
                // A row is torn if it is not one whole line or its count of x's does not match its
                // number.
                if (!std::regex_match(text, m, whole) || m[2].length() != 20 + std::stol(m[1]) % 50) {
                    torn = true;
                    tornText = text;
                }
            }
            ++reads;
        }
        writer.join();
        QVERIFY2(!torn, tornText.c_str());
        QVERIFY(damageCalls.load() >= 1);
        const auto r = model.read();
        // The last line sits just above the empty cursor row.
        QCOMPARE(r.rowText(r.rows() - 2), std::string("L59999 ") + std::string(20 + 59999 % 50, 'x'));
        // Capacity 2000 minus the 24 screen rows.
        QCOMPARE(r.scrollbackLines(), 2000 - 24);
    }

    // Garbage from the server (random bytes, heavy on escape sequence characters, with resizes in
    // between) must never crash the model or leave the grid inconsistent.
    void randomBytesAndResizes()
    {
        // Three seeds, each a separate 200-round run on a new model.
        for (const uint32_t seed : {7u, 8u, 9u})
            randomBytesAndResizesWith(seed);
    }

    void themeColours()
    {
        // resolve turns a packed colour into the theme's value. The second argument picks between
        // the default foreground and background, as the two Default lines show.
        const TerminalTheme& t = TerminalTheme::standard();
        QCOMPARE(t.resolve(Colour::Default, true), 0xFFE0E0E0u);
        QCOMPARE(t.resolve(Colour::Default, false), 0xFF1E1E1Eu);
        QCOMPARE(t.resolve(Colour::indexed(1), true), 0xFFFF5252u);
        QCOMPARE(t.resolve(Colour::indexed(8), true), 0xFF757575u);
        QCOMPARE(t.resolve(Colour::indexed(15), false), 0xFFFFFFFFu);
        QCOMPARE(t.resolve(Colour::indexed(196), true), 0xFFFF0000u);
        QCOMPARE(t.resolve(Colour::indexed(67), true), 0xFF5F87AFu);
        QCOMPARE(t.resolve(Colour::indexed(232), true), 0xFF080808u);
        QCOMPARE(t.resolve(Colour::indexed(255), true), 0xFFEEEEEEu);
        QCOMPARE(t.resolve(Colour::rgb(1, 2, 3), false), 0xFF010203u);

        // Aggregate order is ch, fg, bg, attrs: 'x' in palette colour 2 on the default background,
        // reversed.
        TerminalCell cell{'x', Colour::indexed(2), Colour::Default, TerminalAttr::Reverse};
        auto c = t.cellColours(cell);
        // Reverse swaps the pair: the foreground takes the default background's value and the
        // background takes colour 2's.
        QCOMPARE(c.foreground, 0xFF1E1E1Eu);
        QCOMPARE(c.background, 0xFF4CAF50u);
        c = t.cellColours(cell, true); // reverse video undoes the cell's reverse
        QCOMPARE(c.foreground, 0xFF4CAF50u);
        // The cursor colour equals the default foreground.
        QCOMPARE(t.cursor, 0xFFE0E0E0u);
    }
};

QTEST_GUILESS_MAIN(TestTerminalModel)
#include "tst_terminal_model.moc"
