#pragma once

#include "terminal/model/TerminalCell.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace TerminalInternal {

// What xterm keeps and libvterm 0.1.4's state layer does not, followed by the input scan
// (InputGuard) beside libvterm's own parsing:
//  - the character set designations G0-G3 and which of them is shifted in, which xterm saves and
//    restores with the cursor (libvterm keeps them out of its saved cursor);
//  - faint (SGR 2) and the underline colour (SGR 58/59), which libvterm drops, as cell attributes;
//  - the modes the fast path for plain text has to know about: insert mode, origin mode, left/right
//    margins and selective-erase protection.
struct Charsets
{
    // Final byte of each set's designation: 'B' US ASCII, '0' DEC special graphics, 'A' UK (the
    // sets libvterm knows; it ignores any other designation, and so does this).
    char g[4] = {'B', 'B', 'B', 'B'};
    uint8_t gl = 0; // the set shifted into GL (SI: 0, SO: 1, LS2: 2, LS3: 3)

    static bool known(char final) { return final == 'B' || final == '0' || final == 'A'; }
    bool plainAscii() const { return g[gl] == 'B'; }
    bool decGraphics(int set) const { return g[set] == '0'; }

    // The bytes that take libvterm's sets and shift from `from` to these. Only what differs is
    // sent: a shift control (SI, SO) would also cancel libvterm's pending wrap.
    std::string sequenceFrom(const Charsets& from) const
    {
        std::string out;
        for (int set = 0; set < 4; ++set) {
            if (g[set] != from.g[set]) {
                out += '\x1b';
                out += char('(' + set);
                out += g[set];
            }
        }
        static constexpr std::string_view shifts[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
        if (gl != from.gl)
            out += shifts[gl];
        return out;
    }

    friend bool operator==(const Charsets&, const Charsets&) = default;
};

// Reads the parameters of an SGR sequence (the bytes between CSI and 'm') for the attributes
// libvterm drops, and returns `extras` (TerminalAttr::Faint and the underline colour) updated.
// libvterm does not know SGR 58 and would take the parameters of its colour for attributes of
// their own: the offsets of the ';' inside such a colour go to `hidden`, to be made ':' (which
// libvterm passes over as sub-parameters).
template <typename Hidden> uint32_t applySgrExtras(std::string_view params, uint32_t extras, Hidden&& hidden)
{
    if (params.empty())
        return 0; // CSI m: all attributes off
    if (extras == 0) {
        // Nothing to turn off: only a parameter 2 or 58 could change anything (most SGRs have neither).
        bool maybe = false;
        for (size_t i = 0; i < params.size() && !maybe; ++i) {
            if (i == 0 || params[i - 1] == ';' || params[i - 1] == ':') {
                const char next = i + 1 < params.size() ? params[i + 1] : ';';
                maybe =
                    (params[i] == '2' && (next == ';' || next == ':')) || (params[i] == '5' && next == '8');
            }
        }
        if (!maybe)
            return 0;
    }
    size_t at = 0;
    bool sub = false; // the parameter just read was a ':' sub-parameter
    bool end = false;
    // The next parameter (-1 when empty); false at the end or on a leader or intermediate byte.
    auto next = [&](int& value) {
        if (end)
            return false;
        value = -1;
        sub = at > 0 && params[at - 1] == ':';
        for (; at < params.size(); ++at) {
            const char c = params[at];
            if (c >= '0' && c <= '9') {
                value = std::min((value < 0 ? 0 : value * 10) + (c - '0'), 0xFFFF);
            } else if (c == ';' || c == ':') {
                ++at;
                return true;
            } else {
                end = true; // not a plain SGR: what was read so far still counts
                return false;
            }
        }
        end = true;
        return true;
    };
    // A colour after 38, 48 or 58: 5;n or 2;r;g;b, or the same as ':' sub-parameters (where a
    // colour space id may come before r).
    auto colour = [&](bool hide) -> uint32_t {
        int mode = 0;
        if (hide && !end && params[at - 1] == ';')
            hidden(at - 1);
        if (!next(mode))
            return TerminalColour::Default;
        const bool colon = sub;
        int v[4] = {0, 0, 0, 0};
        int n = 0;
        const int want = mode == 5 ? 1 : mode == 2 ? 3 : 0;
        while (n < (colon ? 4 : want) && !end && (!colon || params[at - 1] == ':')) {
            if (hide && !colon)
                hidden(at - 1);
            if (!next(v[n]))
                break;
            ++n;
        }
        auto byte = [](int x) { return uint8_t(std::clamp(x, 0, 255)); };
        if (mode == 5 && n >= 1)
            return TerminalColour::indexed(byte(v[0]));
        if (mode == 2 && n >= 3) {
            const int skip = colon && n == 4 ? 1 : 0; // 2:id:r:g:b
            return TerminalColour::rgb(byte(v[skip]), byte(v[skip + 1]), byte(v[skip + 2]));
        }
        return TerminalColour::Default;
    };
    using namespace TerminalAttr;
    int p = 0;
    while (next(p)) {
        if (sub)
            continue; // a sub-parameter of something not read here
        switch (p) {
        case -1:
        case 0:
            extras = 0;
            break;
        case 2:
            extras |= Faint;
            break;
        case 22:
            extras &= ~Faint;
            break;
        case 38:
        case 48:
            colour(false);
            break;
        case 58: {
            const uint32_t c = colour(true);
            if (c != TerminalColour::Default)
                extras = (extras & ~UnderlineColourMask) | packUnderlineColour(c);
            break;
        }
        case 59:
            extras &= ~UnderlineColourMask;
            break;
        default:
            break;
        }
    }
    return extras;
}

} // namespace TerminalInternal
