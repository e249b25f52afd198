#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace TerminalInternal {

// Two faults of libvterm 0.1.4 that the server's output could trigger, caught before libvterm
// parses the bytes:
//  - its parser writes past its argument array when a control sequence has more than 16
//    parameters (CSI_ARGS_MAX) and crashes. The filter drops the parameters after the 16th (the
//    sequence still ends normally and acts on its first 16).
//  - restoring a cursor saved before the screen shrank puts the cursor outside the screen, and
//    libvterm then reads and writes past its line tables. The filter marks where each sequence
//    that may restore the cursor ends (ESC 8, CSI ... l, CSI ... u), so the model can check the
//    cursor right there.
//  - REP (CSI n b) repeats the last printed character by its width, and loops forever when there
//    was none or it had no width. The filter marks each CSI final 'b', and each DECALN (ESC # 8,
//    which fills the screen without making its 'E' the character to repeat), so the model can
//    decide there.
//  - its cursor position report counts rows from the screen's top even in origin mode. The filter
//    marks where each CSI ... n ends, so the model can correct a report made there.
class InputGuard
{
public:
    static constexpr int kMaxSeparators = 15;

    struct Mark
    {
        enum Kind
        {
            CursorRestored,  // at: just after the sequence
            RepeatFinal,     // at: the final byte 'b' itself
            ScreenAligned,   // at: just after the sequence
            StatusRequested, // at: just after the sequence (a device status request, CSI ... n)
        };
        size_t at;
        Kind kind;
    };

    // Returns the bytes to parse: the input itself, or a filtered copy kept in scratch. The marks,
    // as offsets into the returned bytes in ascending order, go to marks.
    std::string_view filter(std::string_view in, std::string& scratch, std::vector<Mark>& marks)
    {
        marks.clear();
        const char* data = in.data();
        const size_t n = in.size();
        bool copying = false;
        size_t dropped = 0;
        size_t i = 0;
        while (i < n) {
            if (m_state == Ground) {
                const void* esc = std::memchr(data + i, 0x1B, n - i);
                const size_t next = esc ? size_t(static_cast<const char*>(esc) - data) : n;
                if (copying)
                    scratch.append(data + i, next - i);
                if (!esc)
                    break;
                if (copying)
                    scratch.push_back('\x1b');
                m_state = Escape;
                i = next + 1;
                continue;
            }
            if (m_state == Csi && !copying && m_separators <= kMaxSeparators) {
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
            bool restores = false;
            bool aligns = false;
            bool requests = false;
            if (m_state == Escape || m_state == EscapeIntermediate) {
                // Control characters inside a sequence act without ending it ("ESC \t 8" is ESC 8),
                // and libvterm passes over DEL and bytes above 0x7F there.
                if (c == 0x18 || c == 0x1A) {
                    m_state = Ground;
                } else if (c == 0x1B) {
                    m_state = Escape;
                } else if (c < 0x20 || c >= 0x7F) {
                } else if (c <= 0x2F) {
                    m_hash = c == '#' && m_state == Escape;
                    m_state = EscapeIntermediate;
                } else if (c == '[' && m_state == Escape) {
                    m_state = Csi;
                    m_separators = 0;
                } else {
                    restores = c == '8' && m_state == Escape;
                    aligns = c == '8' && m_state == EscapeIntermediate && m_hash;
                    m_state = Ground;
                }
            } else if (c == ';' || c == ':') {
                keep = ++m_separators <= kMaxSeparators;
            } else if (c >= 0x30 && c <= 0x3F) {
                keep = m_separators <= kMaxSeparators;
            } else if (c == 0x1B) {
                m_state = Escape;
            } else if (c == 0x18 || c == 0x1A || (c >= 0x40 && c <= 0x7E)) {
                m_state = Ground; // cancelled, or the final byte
                restores = c == 'l' || c == 'u';
                requests = c == 'n';
                if (c == 'b')
                    marks.push_back({i - dropped, Mark::RepeatFinal});
            }
            if (!keep) {
                if (!copying) {
                    scratch.assign(data, i);
                    copying = true;
                }
                ++dropped;
            } else if (copying) {
                scratch.push_back(char(c));
            }
            ++i;
            if (restores)
                marks.push_back({i - dropped, Mark::CursorRestored});
            if (aligns)
                marks.push_back({i - dropped, Mark::ScreenAligned});
            if (requests)
                marks.push_back({i - dropped, Mark::StatusRequested});
        }
        return copying ? std::string_view(scratch) : in;
    }

private:
    enum State
    {
        Ground,
        Escape,
        EscapeIntermediate,
        Csi
    } m_state = Ground;
    int m_separators = 0;
    bool m_hash = false; // the escape sequence's intermediate is '#'
};

} // namespace TerminalInternal
