#pragma once

#include "terminal/model/TerminalCell.h"
#include "terminal/model/TerminalLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What changed since the reader last took the damage.
struct TerminalDamage
{
    bool all = false;       // every row: scrolling, screen switch, resize, reverse video, ...
    int scrolled = 0;       // lines the whole screen moved up (the rows' content shifted)
    std::vector<bool> rows; // per screen row, meaningful when !all
    bool cursor = false;    // cursor moved or its visibility/shape changed
    bool modes = false;     // alternate screen, mouse mode, cursor visibility, ... changed
    bool resized = false;

    bool any() const;
    bool rowDamaged(int row) const
    {
        return all || (row >= 0 && row < int(rows.size()) && rows[size_t(row)]);
    }
};

// Bytes for the server, and whether the user typed them. A handler that wants only the bytes may take a
// std::string_view.
struct TerminalOutput
{
    std::string_view bytes;
    // For key presses (each character of sendText(), each sendKey()): where each key's bytes end in
    // `bytes`, one entry per key that produced any. Empty for what the terminal sends by itself or that
    // was not typed: replies to the server's queries, focus and mouse reports, pastes.
    std::span<const size_t> keyEnds;

    bool typed() const { return !keyEnds.empty(); }
    operator std::string_view() const { return bytes; }
};

// The folder the shell said it is in (OSC 7 with a file: URL): the URL's host (empty when it names
// none) and its path, both percent-decoded.
struct TerminalFolder
{
    std::string host;
    std::string path; // absolute; empty until the shell reports a folder

    bool operator==(const TerminalFolder&) const = default;
};

// The terminal model: decodes the server's byte stream into a screen with scrollback and encodes
// keys, mouse and pastes into bytes for the server. libvterm's state layer does the parsing, the
// modes and the encoding; the grid is ours: screen and scrollback live in one ring of lines, so
// scrolling the whole screen moves an index instead of copying cells.
//
// Lines are addressed by row: 0 .. rows()-1 is the screen, -1 .. -scrollbackLines() the
// scrollback above it (-1 the newest). Each line also has an absolute number that stays the same
// while output scrolls it up (useful for selections); see Reader::lineNumber.
//
// Threads. Every public method may be called from any thread; one mutex guards the model.
// feed() parses on the caller's thread (typically the session's) in slices of kFeedSlice bytes,
// taking the lock per slice, so a reader waits at most for one slice. A view reads through
// read(), which returns a Reader that holds the lock until it is destroyed: keep it short (copy
// what a frame needs, then let it go), and do not call other model methods while holding it.
// The handlers run without the model's lock, on the thread that caused them:
//   - the output handler gets the bytes for the server: from key, mouse, paste and focus calls
//     (on the caller's thread) and replies to the server's queries (on the feeding thread), one
//     call per model call that produced any, marked with the keys they came from (TerminalOutput).
//     Calls are serialised, so bytes reach it in the order they were produced. It must not call
//     back into the model.
//   - the damage handler is called once when the model goes from "nothing to redraw" to
//     "something to redraw"; it is called again only after Reader::takeDamage(). It may call
//     read(). A view typically schedules a frame from it.
// Bells are only counted (Reader::bellCount()); window-title requests are ignored, and so are clipboard
// writes (OSC 52): the server does not get to set the local clipboard. Hyperlinks (OSC 8) are kept with
// the cells they cover; the shell's current folder (OSC 7) is kept as the latest one reported.
class TerminalModel
{
    struct Impl;

public:
    static constexpr int kDefaultRows = 24;
    static constexpr int kDefaultColumns = 80;
    static constexpr int kDefaultMaxLines = 10000; // screen and scrollback together
    static constexpr int kMaxDimension = 4096;
    static constexpr size_t kFeedSlice = 16 * 1024;

    enum class MouseMode
    {
        None,
        Click,
        Drag,
        Move
    };
    enum class CursorShape
    {
        Block,
        Underline,
        Bar
    };

    // Keys, with libvterm's values.
    enum class Key
    {
        Enter = 1,
        Tab,
        Backspace,
        Escape,
        Up,
        Down,
        Left,
        Right,
        Insert,
        Delete,
        Home,
        End,
        PageUp,
        PageDown,
        F1 = 257,
        F2,
        F3,
        F4,
        F5,
        F6,
        F7,
        F8,
        F9,
        F10,
        F11,
        F12,
        // The numeric keypad: its own sequences while the server has keypad application mode on.
        Keypad0 = 512,
        Keypad1,
        Keypad2,
        Keypad3,
        Keypad4,
        Keypad5,
        Keypad6,
        Keypad7,
        Keypad8,
        Keypad9,
        KeypadMultiply,
        KeypadPlus,
        KeypadComma,
        KeypadMinus,
        KeypadPeriod,
        KeypadDivide,
        KeypadEnter,
        KeypadEqual,
    };
    enum Modifier : unsigned
    {
        NoModifier = 0,
        Shift = 1,
        Alt = 2,
        Ctrl = 4
    };

    using OutputHandler = std::function<void(const TerminalOutput& output)>;
    using DamageHandler = std::function<void()>;

    explicit TerminalModel(int rows = kDefaultRows, int columns = kDefaultColumns,
                           int maxLines = kDefaultMaxLines);
    ~TerminalModel();
    TerminalModel(const TerminalModel&) = delete;
    TerminalModel& operator=(const TerminalModel&) = delete;

    // The server's output. A multi-byte UTF-8 character or an escape sequence may be split
    // across calls; invalid UTF-8 shows as U+FFFD.
    void feed(std::string_view bytes);

    // New screen size, clamped to 1..kMaxDimension. When rows shrink, empty rows below the text
    // and the cursor go first, then lines at the top move into the scrollback; when rows grow,
    // lines come back from the scrollback. A new width re-wraps the normal screen and its
    // scrollback (lines joined by automatic wrapping are cut again at the new width; the cursor
    // stays at its place in its line of text) and renumbers their lines (see Reader::lineNumber);
    // the alternate screen is cut or padded instead, as the program on it redraws it.
    void resize(int rows, int columns);

    // Attach (or, with an empty function, detach) the receiver of bytes for the server. Until one
    // is attached, everything produced is dropped.
    void setOutputHandler(OutputHandler handler);
    void setDamageHandler(DamageHandler handler);

    // Typed text (UTF-8), each character encoded with the modifiers.
    void sendText(std::string_view utf8, unsigned modifiers = NoModifier);
    void sendKey(Key key, unsigned modifiers = NoModifier);
    // Pasted text: always goes through libvterm's paste start/end, which adds the brackets while
    // the server has bracketed paste on. Line ends become CR as a typed Enter would; inside
    // brackets, ESC and C1 CSI are removed so the text cannot end the paste early.
    void paste(std::string_view utf8);
    // Mouse at a screen cell; buttons 1-3, 4/5 the wheel up/down. Encoded only while the server
    // has mouse reporting on.
    void mouseMove(int row, int col, unsigned modifiers = NoModifier);
    void mouseButton(int button, bool pressed, unsigned modifiers = NoModifier);
    void focusChanged(bool focused);
    // Drops the normal screen's scrollback; the screen stays as it is.
    void clearScrollback();

    class Reader
    {
    public:
        Reader(Reader&&) noexcept = default;
        ~Reader();

        int rows() const;
        int columns() const;
        int scrollbackLines() const;          // lines above the screen (of the normal screen)
        uint64_t bellCount() const;           // bells (BEL) received so far
        const TerminalFolder& folder() const; // the latest folder the shell reported (OSC 7)

        // Row in -scrollbackLines() .. rows()-1; nullptr outside. While the alternate screen is
        // on, rows 0.. are the alternate screen and negative rows the normal screen's scrollback.
        const TerminalLine* line(int row) const;
        std::string rowText(int row) const; // UTF-8, trailing blanks dropped

        // Absolute line numbers: they only grow as output scrolls lines up. A resize to another
        // width re-wraps the lines and numbers them anew, past every number given out before, so
        // a number taken earlier then names no line (rowOfLineNumber gives a row outside the kept ones).
        int64_t lineNumber(int row) const;
        int rowOfLineNumber(int64_t number) const; // may be outside the valid rows
        // Text between two positions (absolute line number, column), end exclusive; lines are
        // joined with '\n', trailing blanks of each line dropped. Parts no longer kept are skipped.
        std::string text(int64_t startLine, int startCol, int64_t endLine, int endCol) const;

        // The URI of the hyperlink (OSC 8) on a cell of this model; empty for none.
        const std::string& hyperlink(const TerminalCell& cell) const;

        int cursorRow() const;
        int cursorColumn() const;
        bool cursorVisible() const;
        bool cursorBlink() const;
        CursorShape cursorShape() const;

        bool altScreen() const;
        MouseMode mouseMode() const;
        bool mouseReporting() const { return mouseMode() != MouseMode::None; }
        bool bracketedPaste() const;
        bool reverseVideo() const; // DECSCNM: the whole screen shown in reverse

        // What changed since the last call; clears it and re-arms the damage handler.
        TerminalDamage takeDamage();

    private:
        friend class TerminalModel;
        Reader(TerminalModel::Impl* impl, std::unique_lock<std::mutex> lock);
        TerminalModel::Impl* m_impl;
        std::unique_lock<std::mutex> m_lock;
    };

    Reader read() const;

private:
    template <typename Fn> void locked(Fn&& fn);

    std::unique_ptr<Impl> m_impl;
    mutable std::mutex m_mutex;
    std::mutex m_outputMutex;
};
