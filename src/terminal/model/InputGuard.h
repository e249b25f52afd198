#pragma once

#include "terminal/model/ShadowState.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace TerminalInternal {

// A scan of the server's bytes before libvterm parses them, following libvterm's parser (ground,
// escape, control sequence, and the strings of OSC, DCS, APC, PM and SOS). It marks the places
// where the model has to step in:
//  - libvterm's parser writes past its argument array when a control sequence has more than 16
//    parameters (CSI_ARGS_MAX) and crashes. The filter drops the parameters after the 16th (the
//    sequence still ends normally and acts on its first 16).
//  - restoring a cursor saved before the screen shrank puts the cursor outside the screen, and
//    libvterm then reads and writes past its line tables. Each sequence that may restore the
//    cursor (ESC 8, CSI ... l, CSI u) is marked, so the model can check the cursor right there.
//  - REP (CSI n b) repeats the last printed character by its width, and loops forever when there
//    was none or it had no width. Each CSI final 'b' is marked, and each DECALN (ESC # 8, which
//    fills the screen without making its 'E' the character to repeat), so the model can decide.
//  - its cursor position report counts rows from the screen's top even in origin mode. Each
//    CSI ... n is marked, so the model can correct a report made there.
//  - what ShadowState.h lists: character sets saved with the cursor (and reset by DECSTR), CSI s
//    and CSI u (save and restore the cursor as ESC 7 and ESC 8 do, when left/right margins are
//    off), faint and the underline colour. DEC special graphics shows 0x5F as a blank: the filter
//    turns it into a space.
//  - runs of printable ASCII that libvterm would print one by one as they are: marked as text
//    runs, for the model to write into its grid itself.
//  - hyperlinks (OSC 8) and the shell's current folder (OSC 7), which libvterm does not know: each is
//    marked where its string ends, with its text after "8;" or "7;" (libvterm also cuts strings short).
class InputGuard
{
public:
    static constexpr int kMaxSeparators = 15;
    static constexpr size_t kMinTextRun = 4; // shorter runs are not worth the detour
    static constexpr size_t kMaxHeld = 256;
    static constexpr size_t kMaxLink = 4096; // a longer OSC 8 or OSC 7 string is ignored

    struct Mark
    {
        enum Kind
        {
            CursorRestored,  // at: just after the sequence
            RepeatFinal,     // at: the final byte 'b' itself
            ScreenAligned,   // at: just after the sequence
            StatusRequested, // at: just after the sequence (a device status request, CSI ... n)
            SaveCursor,      // at: just after a CSI s that libvterm does not take as a save
            RestoreCursor,   // at: just after a CSI u, which libvterm ignores
            SetCharsets,     // at: just after the sequence; libvterm's sets, now `previous`, are
                             // to become `charsets`
            SetPenExtras,    // at: just after the sequence; the pen's extra attributes are `extras`
            TextRun,         // [at, end): printable ASCII in the ground state, US ASCII in GL,
                             // no insert mode, no origin mode, no margins, no protection
            Hyperlink,       // at: where the OSC 8 string ended; oscText(extras) is its text after "8;"
            Folder,          // at: where the OSC 7 string ended; oscText(extras) is its text after "7;"
            Reset,           // at: just after a full reset (ESC c), which makes libvterm's cursor
                             // blink
        };
        size_t at;
        Kind kind;
        size_t end = 0;
        Charsets charsets{};
        Charsets previous{};
        uint32_t extras = 0;
    };

    // Returns the bytes to parse: the input itself, or a filtered copy kept in scratch. The marks,
    // as offsets into the returned bytes in ascending order, go to marks. `used` is how much of
    // `in` was taken: all of it, except after a held-back sequence. A control sequence cut by the
    // end of the input is held back (up to kMaxHeld bytes) and comes first in the next call's
    // bytes, with the next kMaxHeld bytes of input, so that it reaches libvterm whole, as it may
    // have to be changed.
    std::string_view filter(std::string_view in, std::string& scratch, std::vector<Mark>& marks, size_t& used)
    {
        marks.clear();
        m_oscTexts.clear();
        used = in.size();
        if (!m_held.empty()) {
            used = std::min(in.size(), kMaxHeld);
            m_held.append(in.substr(0, used));
            m_joined.swap(m_held);
            m_held.clear();
            in = m_joined;
        }
        m_seqStart = std::string_view::npos;
        m_in = in.data();
        m_inSize = in.size();
        m_scratch = &scratch;
        m_marks = &marks;
        m_copying = false;
        m_dropped = 0;
        const char* data = in.data();
        const size_t n = in.size();
        size_t i = 0;
        m_csiStart = 0; // a control sequence begun in an earlier write
        while (i < n) {
            if (m_state == Ground) {
                i = ground(i, n);
                continue;
            }
            if (m_state == String) {
                i = string(i, n);
                continue;
            }
            if (m_state == Csi && !m_copying && m_separators <= kMaxSeparators) {
                // Parameter bytes, the bulk of a colourful stream: counted, nothing else.
                while (i < n) {
                    const auto p = uint8_t(data[i]);
                    if (p < 0x30 || p > 0x3F)
                        break;
                    if ((p == ';' || p == ':') && ++m_separators > kMaxSeparators) {
                        --m_separators; // counted again below, where it is dropped
                        break;
                    }
                    ++i;
                }
                if (i == n)
                    break;
            }
            const auto c = uint8_t(data[i]);
            bool keep = true;
            Kind act = None;
            m_at = i;
            if (c < 0x20 && control(c)) {
                // CAN, SUB or ESC: handled by control()
            } else if (m_state == Escape || m_state == EscapeIntermediate) {
                // Control characters inside a sequence act without ending it ("ESC \t 8" is ESC 8),
                // and libvterm passes over DEL and bytes above 0x7F there.
                if (c < 0x20 || c >= 0x7F) {
                } else if (c <= 0x2F) {
                    if (m_state == Escape)
                        m_intermediate = char(c);
                    else
                        m_intermediate = 0; // two intermediates: nothing tracked here
                    m_state = EscapeIntermediate;
                } else if (m_state == Escape) {
                    act = escape(char(c));
                    m_csiStart = i + 1;
                } else {
                    act = escapeWithIntermediate(char(c));
                }
            } else if (c == ';' || c == ':') {
                keep = ++m_separators <= kMaxSeparators;
            } else if (c >= 0x30 && c <= 0x3F) {
                keep = m_separators <= kMaxSeparators;
            } else if (c >= 0x40 && c <= 0x7E) {
                m_state = Ground; // the final byte
                if (c == 'b')
                    marks.push_back({i - m_dropped, Mark::RepeatFinal});
                act = csiFinal(char(c), i);
            }
            if (act == CsiSaved && m_seqStart != std::string_view::npos) {
                // libvterm would take it for DECSLRM, which moves the cursor: it does not see it.
                if (m_copying)
                    m_scratch->resize(m_seqStart - m_seqDropped);
                else
                    startCopying(m_seqStart);
                m_dropped = m_seqDropped + (i + 1 - m_seqStart);
            } else if (!keep) {
                startCopying(i);
                ++m_dropped;
            } else if (m_copying) {
                scratch.push_back(char(c));
            }
            ++i;
            if (act != None)
                finish(act, i - m_dropped);
        }
        const bool inSequence = m_state == Csi || m_state == Escape || m_state == EscapeIntermediate;
        if (inSequence && m_seqStart != std::string_view::npos && n - m_seqStart <= kMaxHeld) {
            // Held back, to be scanned again with the rest of the sequence.
            m_held.assign(data + m_seqStart, n - m_seqStart);
            restore(m_beforeSequence);
            if (!m_copying)
                return in.substr(0, m_seqStart);
            scratch.resize(m_seqStart - m_seqDropped);
            return scratch;
        }
        if (m_state == Csi && m_csiCarry.size() < 64) // the sequence goes on in the next write
            m_csiCarry.append(data + m_csiStart, std::min(n - m_csiStart, size_t(64)));
        return m_copying ? std::string_view(scratch) : in;
    }

    // The text of a Hyperlink or Folder mark of the last filter() call.
    const std::string& oscText(uint32_t index) const { return m_oscTexts[index]; }

private:
    enum State
    {
        Ground,
        Escape,
        EscapeIntermediate,
        Csi,
        String, // OSC, DCS, APC, PM, SOS: up to ST (ESC \), BEL, CAN or SUB
    } m_state = Ground;
    enum Kind
    {
        None,
        Restored,
        CsiSaved,
        CsiRestored,
        MaybeRestored,
        Aligned,
        StatusRequest,
        FullReset,
        SoftReset,
        ExtrasChanged,
    };

    void startCopying(size_t i)
    {
        if (!m_copying) {
            m_scratch->assign(m_in, i);
            m_copying = true;
        }
    }

    // C0 controls act wherever they come, in sequences and strings too. Returns true when the byte
    // was CAN, SUB or ESC (which change the parser's state).
    bool control(uint8_t c)
    {
        switch (c) {
        case 0x0E:
            m_now.gl = 1;
            return false;
        case 0x0F:
            m_now.gl = 0;
            return false;
        case 0x18:
        case 0x1A:
            m_osc = OscNone;
            m_state = Ground;
            return true;
        case 0x1B:
            if (m_state == String)
                endOsc(m_at);
            m_beforeSequence = snapshot();
            m_seqStart = m_at;
            m_seqDropped = m_dropped;
            m_fromString =
                m_state == String || (m_fromString && (m_state == Escape || m_state == EscapeIntermediate));
            m_state = Escape;
            m_intermediate = 0;
            return true;
        case 0x07:
            if (m_state == String) {
                endOsc(m_at + 1);
                m_state = Ground;
            }
            return false;
        default:
            return false;
        }
    }

    // Printable text and controls outside any sequence. Returns where the scan goes on.
    size_t ground(size_t i, size_t n)
    {
        const char* data = m_in;
        const size_t start = i;
        i = printableEnd(data, i, n);
        if (i > start)
            text(start, i);
        if (i == n)
            return i;
        const auto c = uint8_t(data[i]);
        m_at = i;
        if (c >= 0x80)
            m_single = 0; // a UTF-8 character takes the single shift
        else if (c < 0x20)
            control(c);
        if (m_copying)
            m_scratch->push_back(char(c));
        return i + 1;
    }

    // Where the printable ASCII (0x20-0x7E) starting at i ends: 16 bytes at a time where SSE2 is.
    static size_t printableEnd(const char* data, size_t i, size_t n)
    {
#ifdef __SSE2__
        // Adding 0x60 takes 0x20-0x7E to -128..-34 as signed bytes, and every other byte above.
        const __m128i shift = _mm_set1_epi8(0x60);
        const __m128i last = _mm_set1_epi8(-34);
        for (; i + 16 <= n; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const int other = _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(bytes, shift), last));
            if (other != 0)
                return i + size_t(__builtin_ctz(unsigned(other)));
        }
#endif
        while (i < n && uint8_t(data[i] - 0x20) < 0x5F)
            ++i;
        return i;
    }

    // A run of printable ASCII at [start, end) of the input.
    void text(size_t start, size_t end)
    {
        const char* data = m_in;
        size_t from = start;
        if (m_single != 0) {
            // A single shift takes the next character from G2 or G3.
            const bool blank = m_now.decGraphics(m_single) && data[start] == 0x5F;
            m_single = 0;
            if (blank) {
                startCopying(start);
                m_scratch->push_back(' ');
            } else if (m_copying) {
                m_scratch->push_back(data[start]);
            }
            from = start + 1;
        }
        if (m_now.decGraphics(m_now.gl)) {
            for (size_t i = from; i < end; ++i) {
                if (data[i] == 0x5F)
                    startCopying(i);
                if (m_copying)
                    m_scratch->push_back(data[i] == 0x5F ? ' ' : data[i]);
            }
            return;
        }
        if (m_copying)
            m_scratch->append(data + from, end - from);
        // A combining mark after the run belongs to its last character: that one stays with the
        // text that follows, for libvterm to put them together.
        if (end < m_inSize && uint8_t(data[end]) >= 0x80)
            --end;
        if (end - from >= kMinTextRun && m_now.plainAscii() && !m_insert && !m_origin && !m_margins &&
            !m_protected)
            m_marks->push_back({from - m_dropped, Mark::TextRun, end - m_dropped});
    }

    size_t string(size_t i, size_t n)
    {
        const char* data = m_in;
        const size_t start = i;
        while (i < n) {
            const auto c = uint8_t(data[i]);
            if (c == 0x1B || c == 0x07 || c == 0x18 || c == 0x1A || c == 0x0E || c == 0x0F)
                break;
            ++i;
        }
        if (m_copying)
            m_scratch->append(data + start, i - start);
        if (m_osc != OscNone)
            collectOsc(std::string_view(data + start, i - start));
        if (i == n)
            return i;
        const auto c = uint8_t(data[i]);
        m_at = i;
        control(c);
        if (m_copying)
            m_scratch->push_back(char(c));
        return i + 1;
    }

    Kind escape(char c)
    {
        const bool fromString = m_fromString;
        m_fromString = false;
        m_state = Ground;
        if (fromString) {
            // After a string, ESC \ ends it; any other ESC x ends it too and acts as an escape,
            // except the ones that would open a sequence or a string.
            if (c == '\\' || c == '[' || c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X')
                return None;
        } else if (c == '[') {
            m_state = Csi;
            m_separators = 0;
            m_csiCarry.clear();
            return None;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            m_state = String;
            m_osc = c == ']' ? OscStarted : OscNone;
            m_oscText.clear();
            return None;
        }
        switch (c) {
        case '7':
            m_saved = {m_now, m_extras};
            return None;
        case '8':
            return Restored;
        case 'c': // full reset: libvterm resets its sets itself
            m_now = Charsets{};
            m_saved = {};
            m_insert = m_origin = m_margins = m_protected = false;
            m_single = 0;
            return FullReset;
        case 'N':
            m_single = 2;
            return None;
        case 'O':
            m_single = 3;
            return None;
        case 'n':
            m_now.gl = 2;
            return None;
        case 'o':
            m_now.gl = 3;
            return None;
        default:
            return None;
        }
    }

    Kind escapeWithIntermediate(char c)
    {
        m_state = Ground;
        m_fromString = false;
        if (m_intermediate >= '(' && m_intermediate <= '+' && Charsets::known(c))
            m_now.g[m_intermediate - '('] = c;
        if (m_intermediate == '#' && c == '8')
            return Aligned;
        return None;
    }

    // The parameter and intermediate bytes of the control sequence whose final byte is at `final`
    // (with any that came in the writes before).
    std::string_view csiParams(size_t final)
    {
        if (m_csiCarry.empty())
            return {m_in + m_csiStart, final - m_csiStart};
        m_csiCarry.append(m_in + m_csiStart, std::min(final - m_csiStart, size_t(64)));
        return m_csiCarry;
    }

    Kind csiFinal(char c, size_t at)
    {
        const std::string_view params = csiParams(at);
        switch (c) {
        case 'n':
            return StatusRequest;
        case 'l':
        case 'h': {
            Kind kind = c == 'l' ? MaybeRestored : None;
            if (params.empty())
                return kind;
            const bool dec = params[0] == '?';
            forEachParam(params.substr(dec ? 1 : 0), [&](int p) {
                const bool on = c == 'h';
                if (!dec && p == 4) {
                    m_insert = on;
                } else if (dec && p == 6) {
                    m_origin = on;
                } else if (dec && p == 69) {
                    m_margins = on;
                } else if (dec && (p == 1048 || p == 1049)) {
                    if (on)
                        m_saved = {m_now, m_extras};
                    else
                        kind = Restored;
                }
            });
            return kind;
        }
        case 's':
            if (params.empty() && !m_margins) {
                m_saved = {m_now, m_extras};
                return CsiSaved;
            }
            return None;
        case 'u':
            return params.empty() ? CsiRestored : None;
        case 'p':
            if (params == "!") { // DECSTR: the sets, the pen and the saved cursor start over
                // (libvterm keeps origin mode and the margins)
                m_saved = {};
                m_insert = m_protected = false;
                return SoftReset;
            }
            return None;
        case 'q':
            if (!params.empty() && params.back() == '"') { // DECSCA
                int first = -1;
                forEachParam(params.substr(0, params.size() - 1), [&](int p) {
                    if (first < 0)
                        first = p;
                });
                m_protected = first == 1;
            }
            return None;
        case 'm': {
            const bool inPlace = m_csiCarry.empty() && m_separators <= kMaxSeparators;
            const uint32_t extras = applySgrExtras(params, m_extras, [&](size_t separator) {
                if (!inPlace)
                    return;
                startCopying(at);
                (*m_scratch)[m_csiStart + separator - m_dropped] = ':';
            });
            if (extras == m_extras)
                return None;
            m_extras = extras;
            return ExtrasChanged;
        }
        default:
            return None;
        }
    }

    template <typename Fn> static void forEachParam(std::string_view params, Fn&& fn)
    {
        int value = 0;
        for (size_t i = 0; i <= params.size(); ++i) {
            const char c = i < params.size() ? params[i] : ';';
            if (c >= '0' && c <= '9') {
                value = std::min(value * 10 + (c - '0'), 100000);
            } else if (c == ';') {
                fn(value);
                value = 0;
            } else {
                return; // an intermediate: not a plain mode list
            }
        }
    }

    // Marks for what the sequence just ended did.
    void finish(Kind act, size_t at)
    {
        switch (act) {
        case None:
            return;
        case ExtrasChanged:
            m_marks->push_back({at, Mark::SetPenExtras, 0, {}, {}, m_extras});
            return;
        case CsiSaved:
            m_marks->push_back({at, Mark::SaveCursor});
            return;
        case CsiRestored:
            m_marks->push_back({at, Mark::RestoreCursor});
            [[fallthrough]];
        case Restored:
            setCharsets(at, m_saved.charsets);
            setExtras(at, m_saved.extras);
            m_marks->push_back({at, Mark::CursorRestored});
            return;
        case MaybeRestored:
            m_marks->push_back({at, Mark::CursorRestored});
            return;
        case Aligned:
            m_marks->push_back({at, Mark::ScreenAligned});
            return;
        case StatusRequest:
            m_marks->push_back({at, Mark::StatusRequested});
            return;
        case FullReset:
            setExtras(at, 0);
            m_marks->push_back({at, Mark::Reset});
            return;
        case SoftReset:
            setCharsets(at, Charsets{});
            setExtras(at, 0);
            return;
        }
    }

    void setCharsets(size_t at, const Charsets& charsets)
    {
        if (charsets != m_now)
            m_marks->push_back({at, Mark::SetCharsets, 0, charsets, m_now});
        m_now = charsets;
    }
    void setExtras(size_t at, uint32_t extras)
    {
        if (extras != m_extras)
            m_marks->push_back({at, Mark::SetPenExtras, 0, {}, {}, extras});
        m_extras = extras;
    }

    // OSC strings: only "8;..." and "7;..." are kept, up to kMaxLink bytes.
    void collectOsc(std::string_view part)
    {
        m_oscText.append(part.substr(0, kMaxLink + 1 - std::min(m_oscText.size(), kMaxLink + 1)));
        if (m_osc == OscStarted && m_oscText.size() >= 2) {
            m_osc = m_oscText.compare(0, 2, "8;") == 0   ? OscLink
                    : m_oscText.compare(0, 2, "7;") == 0 ? OscFolder
                                                         : OscNone;
        }
    }
    void endOsc(size_t at)
    {
        if ((m_osc == OscLink || m_osc == OscFolder) && m_oscText.size() <= kMaxLink) {
            m_oscTexts.push_back(m_oscText.substr(2));
            m_marks->push_back({at - m_dropped,
                                m_osc == OscLink ? Mark::Hyperlink : Mark::Folder,
                                0,
                                {},
                                {},
                                uint32_t(m_oscTexts.size() - 1)});
        }
        m_osc = OscNone;
    }

    struct SavedState
    {
        Charsets charsets;
        uint32_t extras = 0;
    };

    // What an ESC may find changed when the sequence it starts is held back and scanned again:
    // only the parser's state and the shift (SI and SO act inside a sequence). Everything else
    // changes only when a sequence ends.
    struct Snapshot
    {
        State state = Ground;
        bool fromString = false;
        uint8_t gl = 0;
    };
    Snapshot snapshot() const
    {
        return {m_state, m_fromString, m_now.gl};
    }
    void restore(const Snapshot& s)
    {
        m_state = s.state;
        m_fromString = s.fromString;
        m_now.gl = s.gl;
    }

    enum
    {
        OscNone,    // not in an OSC string, or not in one that matters
        OscStarted, // its first bytes still to come
        OscLink,    // an OSC 8
        OscFolder,  // an OSC 7
    } m_osc = OscNone;
    std::string m_oscText;
    std::vector<std::string> m_oscTexts; // of the last filter() call, for its Hyperlink and Folder marks

    Charsets m_now;
    SavedState m_saved;
    uint32_t m_extras = 0;
    uint8_t m_single = 0; // 2 or 3 after SS2 or SS3, until the next character
    bool m_insert = false;
    bool m_origin = false;
    bool m_margins = false;
    bool m_protected = false;
    int m_separators = 0;
    char m_intermediate = 0;   // an escape sequence's one intermediate byte
    bool m_fromString = false; // this ESC came inside a string
    std::string m_csiCarry;    // parameters of a control sequence cut by the end of a write
    size_t m_csiStart = 0;     // where the parameters of the current control sequence start
    std::string m_held;        // the start of a control sequence held back for the next call
    std::string m_joined;      // held bytes and the next input, together
    Snapshot m_beforeSequence{};
    size_t m_seqStart = 0;   // where the last ESC is in this call's input (npos: none yet)
    size_t m_at = 0;         // the byte being scanned
    size_t m_seqDropped = 0; // bytes dropped before that ESC

    // Per filter() call.
    const char* m_in = nullptr;
    size_t m_inSize = 0;
    std::string* m_scratch = nullptr;
    std::vector<Mark>* m_marks = nullptr;
    bool m_copying = false;
    size_t m_dropped = 0;
};

} // namespace TerminalInternal
