/*
 * Runs every public call under one mutex: locked() applies the call to the Impl, which drives
 * libvterm and holds the grid. It then takes the queued output and the first damage notice and
 * hands them to their handlers after the lock is let go. A Reader keeps the same lock for its
 * whole life and reads screen rows through Impl::row() and scrollback rows straight from the
 * primary ring. Absolute line numbers are droppedLines + scrollback + row, so clearing or
 * scrolling lines keeps numbers stable while the same line stays kept.
 */
#include "terminal/model/TerminalModel.h"

#include "terminal/model/TerminalModelImpl.h"
#include "terminal/model/Utf8.h"

#include <algorithm>

namespace {

// Calls fn(code point) for each character of UTF-8 text; malformed bytes give U+FFFD.
template <typename Fn> void forEachCodePoint(std::string_view text, Fn&& fn)
{
    // The loop ends only if each decode consumes at least one byte of the view.
    while (!text.empty()) {
        const Utf8::Decoded next = Utf8::decode(text);
        fn(next.codePoint);
        text.remove_prefix(next.length);
    }
}

} // namespace

bool TerminalDamage::any() const
{
    return all || scrolled != 0 || cursor || modes || resized ||
           std::find(rows.begin(), rows.end(), true) != rows.end();
}

// --- TerminalModel ---

TerminalModel::TerminalModel(int rows, int columns, int maxLines) : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    // At least two lines; rows are clamped to maxLines so the primary ring always has room for the
    // whole screen (maxLines 1 becomes 2, then rows at most 2).
    d.maxLines = std::max(maxLines, 2);
    d.rows = std::clamp(rows, 1, std::min(kMaxDimension, d.maxLines));
    d.cols = std::clamp(columns, 1, kMaxDimension);
    // The primary ring holds screen plus scrollback, the alternate one only the screen's rows.
    d.primary.init(size_t(d.maxLines));
    d.alt.init(size_t(d.rows));
    for (int r = 0; r < d.rows; ++r) {
        d.pushLine(d.primary).reset(d.cols, TerminalCell{});
        d.pushLine(d.alt).reset(d.cols, TerminalCell{});
    }
    d.rowDirty.assign(size_t(d.rows), 0);

    d.vt = vterm_new(d.rows, d.cols);
    vterm_set_utf8(d.vt, 1);
    vterm_output_set_callback(d.vt, &Impl::onOutput, &d);
    d.state = vterm_obtain_state(d.vt);
    vterm_state_set_callbacks(d.state, Impl::callbacks(), &d);
    vterm_state_reset(d.state, 1);
    d.steadyCursor();
    // Bytes queued while resetting are dropped here, or the first locked() call would forward them
    // to the server.
    d.output.clear();
}

TerminalModel::~TerminalModel() = default;

template <typename Fn> void TerminalModel::locked(Fn&& fn)
{
    std::unique_lock lock(m_mutex);
    Impl& d = *m_impl;
    fn(d);

    // The output is swapped into locals so the handler can run on it after the lock is let go,
    // while new output queues in d.output.
    std::string out;
    std::vector<size_t> keyEnds;
    OutputHandler outputHandler;
    if (!d.output.empty()) {
        if (d.outputHandler) {
            out.swap(d.output);
            keyEnds.swap(d.keyEnds);
            outputHandler = d.outputHandler;
        } else {
            // With no handler attached, produced bytes are dropped, as setOutputHandler()
            // promises.
            d.output.clear();
        }
    }
    // Cleared on every call so key ends from one call never mark bytes of a later one.
    d.keyEnds.clear();
    DamageHandler damageHandler;
    // notified makes the handler fire once per stretch of damage; takeDamage() or a new handler
    // clears it.
    if (d.damaged && !d.notified && d.damageHandler) {
        d.notified = true;
        damageHandler = d.damageHandler;
    }
    if (!out.empty()) {
        // Taken before the model's lock is let go, so bytes reach the handler in order.
        std::unique_lock outputLock(m_outputMutex);
        lock.unlock();
        outputHandler(TerminalOutput{out, keyEnds});
    } else {
        lock.unlock();
    }
    // Called with no lock held, which is why the handler may call read().
    if (damageHandler)
        damageHandler();
}

void TerminalModel::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        // A 40 KiB feed takes the lock three times, for 16, 16 and 8 KiB, so a reader waits for at
        // most one slice.
        const size_t n = std::min(bytes.size(), kFeedSlice);
        locked([&](Impl& d) { d.write(bytes.substr(0, n)); });
        bytes.remove_prefix(n);
    }
}

void TerminalModel::resize(int rows, int columns)
{
    locked([&](Impl& d) {
        // Same clamping as the constructor; an unchanged size does nothing.
        rows = std::clamp(rows, 1, std::min(kMaxDimension, d.maxLines));
        columns = std::clamp(columns, 1, kMaxDimension);
        if (rows != d.rows || columns != d.cols) {
            vterm_set_size(d.vt, rows, columns);
            d.resetMargins();
        }
    });
}

void TerminalModel::setOutputHandler(OutputHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_impl->outputHandler = std::move(handler);
}

void TerminalModel::setDamageHandler(DamageHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_impl->damageHandler = std::move(handler);
    // Re-armed so a newly attached handler hears of damage already pending on the next call.
    m_impl->notified = false;
}

void TerminalModel::sendText(std::string_view utf8, unsigned modifiers)
{
    locked([&](Impl& d) {
        forEachCodePoint(utf8, [&](char32_t c) {
            vterm_keyboard_unichar(d.vt, uint32_t(c), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
            // One endKey() per code point, so each typed character gets its own entry in keyEnds.
            d.endKey();
        });
    });
}

void TerminalModel::clearScrollback()
{
    locked([&](Impl& d) {
        // The screen occupies ring indices dropped .. dropped+rows-1: with 100 scrollback lines
        // and 24 rows, indices 100..123 move to a fresh 24-line ring.
        const int dropped = d.scrollback();
        if (dropped <= 0)
            return;
        std::vector<TerminalLine> screen(size_t(d.rows));
        for (int r = 0; r < d.rows; ++r)
            screen[size_t(r)].swap(d.primary.at(size_t(dropped + r)));
        d.primary.assign(std::move(screen));
        // Scrollback falls by dropped and droppedLines rises by the same, so lineNumber() of each
        // screen row is unchanged.
        d.droppedLines += dropped;
        d.allDirty = d.damaged = true;
    });
}

// The casts to VTermKey below rely on Key's values matching libvterm's.
static_assert(int(TerminalModel::Key::F12) == VTERM_KEY_FUNCTION(12) &&
              int(TerminalModel::Key::Keypad0) == VTERM_KEY_KP_0 &&
              int(TerminalModel::Key::KeypadEqual) == VTERM_KEY_KP_EQUAL);

void TerminalModel::sendKey(Key key, unsigned modifiers)
{
    locked([&](Impl& d) {
        // Remembered to recognise the case where the key produced exactly one LF byte.
        const size_t before = d.output.size();
        vterm_keyboard_key(d.vt, VTermKey(int(key)), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
        // Outside keypad application mode libvterm sends LF for the keypad's Enter; xterm sends CR,
        // as for the main Enter.
        if (key == Key::KeypadEnter && d.output.size() == before + 1 && d.output.back() == '\n')
            d.output.back() = '\r';
        d.endKey();
    });
}

void TerminalModel::paste(std::string_view utf8)
{
    locked([&](Impl& d) {
        const bool bracketed = d.bracketedPasteOn();
        vterm_keyboard_start_paste(d.vt);
        bool afterCr = false;
        forEachCodePoint(utf8, [&](char32_t c) {
            const bool lf = c == U'\n';
            // CR LF is sent as one CR and a lone LF becomes CR: "a\r\nb" and "a\nb" both go out as
            // a, CR, b.
            if (lf && afterCr) { // CR LF: the CR already went out
                afterCr = false;
                return;
            }
            afterCr = c == U'\r';
            if (lf)
                c = U'\r';
            // ESC and C1 CSI are removed only inside brackets; outside them they pass as typed.
            if (bracketed && (c == 0x1B || c == 0x9B))
                return;
            vterm_keyboard_unichar(d.vt, uint32_t(c), VTERM_MOD_NONE);
        });
        vterm_keyboard_end_paste(d.vt);
    });
}

void TerminalModel::mouseMove(int row, int col, unsigned modifiers)
{
    locked([&](Impl& d) {
        // Positions are clamped onto the screen, so a drag past its edge reports the nearest cell.
        vterm_mouse_move(d.vt, std::clamp(row, 0, d.rows - 1), std::clamp(col, 0, d.cols - 1),
                         VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
    });
}

void TerminalModel::mouseButton(int button, bool pressed, unsigned modifiers)
{
    locked([&](Impl& d) {
        // libvterm 0.1.4 would report buttons even with reporting off.
        if (d.mouseMode == MouseMode::None)
            return;
        vterm_mouse_button(d.vt, button, pressed, VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
    });
}

void TerminalModel::focusChanged(bool focused)
{
    locked([&](Impl& d) {
        if (focused)
            vterm_state_focus_in(d.state);
        else
            vterm_state_focus_out(d.state);
    });
}

TerminalModel::Reader TerminalModel::read() const
{
    // The Reader takes the lock; every Reader accessor assumes it is held.
    return Reader(m_impl.get(), std::unique_lock(m_mutex));
}

// --- Reader ---

TerminalModel::Reader::Reader(TerminalModel::Impl* impl, std::unique_lock<std::mutex> lock)
    : m_impl(impl), m_lock(std::move(lock))
{
}

TerminalModel::Reader::~Reader() = default;

int TerminalModel::Reader::rows() const
{
    return m_impl->rows;
}
int TerminalModel::Reader::columns() const
{
    return m_impl->cols;
}
int TerminalModel::Reader::scrollbackLines() const
{
    return m_impl->scrollback();
}
uint64_t TerminalModel::Reader::bellCount() const
{
    return m_impl->bells;
}

const TerminalFolder& TerminalModel::Reader::folder() const
{
    return m_impl->folder;
}

const TerminalLine* TerminalModel::Reader::line(int row) const
{
    Impl& d = *m_impl;
    if (row >= 0 && row < d.rows)
        return &d.row(row);
    // Row -1 is the newest scrollback line: with 5 scrollback lines, row -1 is ring index 4 and
    // row -5 index 0.
    if (row < 0 && -row <= d.scrollback())
        return &d.primary.at(size_t(d.scrollback() + row));
    return nullptr;
}

std::string TerminalModel::Reader::rowText(int row) const
{
    const TerminalLine* l = line(row);
    return l ? l->text() : std::string();
}

int64_t TerminalModel::Reader::lineNumber(int row) const
{
    return m_impl->droppedLines + m_impl->scrollback() + row;
}

int TerminalModel::Reader::rowOfLineNumber(int64_t number) const
{
    // Clamped so the result fits an int while a far-off number still lands past every kept row,
    // where line() returns nullptr.
    const int64_t row = number - m_impl->droppedLines - m_impl->scrollback();
    return int(std::clamp<int64_t>(row, -int64_t(m_impl->maxLines) - 1, int64_t(m_impl->maxLines) + 1));
}

std::string TerminalModel::Reader::text(int64_t startLine, int startCol, int64_t endLine, int endCol) const
{
    // Positions given end first are swapped so the walk always runs forward.
    if (startLine > endLine || (startLine == endLine && startCol > endCol)) {
        std::swap(startLine, endLine);
        std::swap(startCol, endCol);
    }
    std::string out;
    // Starts true so no line break precedes the first line.
    bool joined = true; // no line break before the next line
    for (int64_t n = startLine; n <= endLine; ++n) {
        const TerminalLine* l = line(rowOfLineNumber(n));
        // A line no longer kept adds nothing and leaves joined as it was.
        if (!l)
            continue;
        if (!joined)
            out.push_back('\n');
        // A line that wrapped onto the next one continues it: no break, its trailing blanks kept.
        joined = l->wrapped() && n != endLine;
        // Only the first and last lines are cut at the given columns; a wrapped line keeps its
        // trailing blanks so the joined text keeps its spacing.
        out += l->text(n == startLine ? startCol : 0, n == endLine ? endCol : -1, !joined);
    }
    return out;
}

const std::string& TerminalModel::Reader::hyperlink(const TerminalCell& cell) const
{
    return m_impl->links.uri(cell.link());
}

int TerminalModel::Reader::cursorRow() const
{
    return m_impl->cursorRow;
}
int TerminalModel::Reader::cursorColumn() const
{
    return m_impl->cursorCol;
}
bool TerminalModel::Reader::cursorVisible() const
{
    return m_impl->cursorVisible;
}
bool TerminalModel::Reader::cursorBlink() const
{
    return m_impl->cursorBlink;
}
TerminalModel::CursorShape TerminalModel::Reader::cursorShape() const
{
    return m_impl->cursorShape;
}
bool TerminalModel::Reader::altScreen() const
{
    return m_impl->altActive;
}
TerminalModel::MouseMode TerminalModel::Reader::mouseMode() const
{
    return m_impl->mouseMode;
}
bool TerminalModel::Reader::bracketedPaste() const
{
    return m_impl->bracketedPasteOn();
}
bool TerminalModel::Reader::reverseVideo() const
{
    return m_impl->reverseVideo;
}

TerminalDamage TerminalModel::Reader::takeDamage()
{
    Impl& d = *m_impl;
    d.dropRowCache(); // so the next character written marks its row again
    TerminalDamage damage;
    damage.all = d.allDirty;
    damage.scrolled = d.scrolled;
    damage.cursor = d.cursorDamaged;
    damage.modes = d.modesDamaged;
    damage.resized = d.resizedDamaged;
    damage.rows.resize(d.rowDirty.size());
    // Copied before the flags are zeroed below, since the returned damage must describe the
    // changes up to now.
    for (size_t r = 0; r < d.rowDirty.size(); ++r)
        damage.rows[r] = d.rowDirty[r] != 0;
    std::fill(d.rowDirty.begin(), d.rowDirty.end(), 0);
    // Clearing notified re-arms the damage handler for the next change.
    d.allDirty = d.cursorDamaged = d.modesDamaged = d.resizedDamaged = d.damaged = d.notified = false;
    d.scrolled = 0;
    return damage;
}
