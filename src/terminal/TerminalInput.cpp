/*
 * Turns key presses into the bytes sent to the server when the key row's Ctrl and Alt latches are
 * on, and builds the key row itself. outgoing() cuts the model's bytes at the key-press boundaries
 * it records and runs each press through applyLatches(). virtualKeyBytes() applies the latches to
 * sequences from the key row's buttons instead. virtualKeys() builds the row once, and
 * virtualKeysForView() flattens it into maps for the view.
 */
#include "TerminalInput.h"

#include "terminal/model/TerminalModel.h"
#include "terminal/model/Utf8.h"

#include <QVariantMap>

namespace TerminalInput {

QByteArray applyLatches(QByteArrayView key, bool ctrl, bool alt)
{
    QByteArray out;
    // Alt adds one ESC byte; Ctrl only changes characters in place, so it adds nothing.
    out.reserve(key.size() + (alt ? 1 : 0));
    // An empty key stays empty even with Alt, so no lone ESC goes out.
    if (alt && !key.isEmpty())
        out.append('\x1b');
    for (qsizetype at = 0; at < key.size();) {
        const Utf8::Decoded next = Utf8::decode(std::string_view(key.data() + at, size_t(key.size() - at)));
        // Such a byte skips Ctrl and the 8-to-127 rule, and decoding starts again at the next
        // byte.
        if (!next.valid) { // not UTF-8: the byte goes out as it came
            out.append(key[at]);
            ++at;
            continue;
        }
        at += qsizetype(next.length);
        char32_t c = next.codePoint;
        // Both cases map to the same byte: 'c' (99) less 96 and 'C' (67) less 64 both give 3.
        // Other characters pass unchanged.
        if (ctrl) {
            if (c >= 'A' && c <= 'Z')
                c -= 64;
            else if (c >= 'a' && c <= 'z')
                c -= 96;
        }
        // This check comes after Ctrl, so Ctrl with 'h' gives 8 and goes out as 127, the same as a
        // plain backspace.
        if (c == 8 || c == 127)
            out.append('\x7f');
        else
            Utf8::append(out, c);
    }
    return out;
}

QByteArray outgoing(const TerminalOutput& output, bool ctrl, bool alt)
{
    const QByteArrayView bytes(output.bytes.data(), qsizetype(output.bytes.size()));
    // The bytes go out unchanged when they do not come from key presses, or when no latch is on
    // and no byte 8 is present. Byte 8 is the one thing applyLatches changes without a latch.
    if (!output.typed() || (!ctrl && !alt && !bytes.contains('\x08')))
        return bytes.toByteArray();
    QByteArray out;
    // Alt adds at most one ESC per key press, and keyEnds has one entry per press.
    out.reserve(bytes.size() + (alt ? qsizetype(output.keyEnds.size()) : 0));
    size_t start = 0;
    // Each end is an offset into bytes, no smaller than the one before it, so each slice holds
    // exactly one key press.
    for (const size_t end : output.keyEnds) {
        out += applyLatches(bytes.sliced(qsizetype(start), qsizetype(end - start)), ctrl, alt);
        start = end;
    }
    // Bytes after the last key press (none come from the model, but nothing is dropped).
    out += bytes.sliced(qsizetype(start));
    return out;
}

QByteArray virtualKeyBytes(const QString& sequence, bool ctrl, bool alt)
{
    QString result = sequence;
    if (ctrl) {
        static const struct
        {
            const char* plain;
            const char* withCtrl;
        } cursorKeys[] = {
            {"\x1b[A", "\x1b[1;5A"},
            {"\x1b[B", "\x1b[1;5B"},
            {"\x1b[C", "\x1b[1;5C"},
            {"\x1b[D", "\x1b[1;5D"},
        };
        // Only an exact match of one of the four plain cursor sequences changes. Home, End, the
        // function keys and characters keep their sequence with Ctrl.
        for (const auto& key : cursorKeys) {
            if (result == QLatin1String(key.plain)) {
                result = QString::fromLatin1(key.withCtrl);
                break;
            }
        }
    }
    if (alt)
        result.prepend(QLatin1Char('\x1b'));
    return result.toUtf8();
}

const QList<VirtualKey>& virtualKeys()
{
    // The list is built on the first call and shared by every later caller.
    static const QList<VirtualKey> keys = [] {
        using K = KeyKind;
        auto key = [](const char* label, const char* sequence, const char* icon, K kind) {
            return VirtualKey{QString::fromLatin1(label), QString::fromLatin1(sequence),
                              QString::fromLatin1(icon), kind};
        };
        return QList<VirtualKey>{
            key("Hide", "", "keyboard_hide", K::Action),
            key("Esc", "\x1b", "", K::Action),
            key("Tab", "\t", "", K::Action),
            key("Ctrl", "", "", K::Toggle),
            key("Alt", "", "", K::Toggle),
            key("-", "-", "", K::Character),
            key("/", "/", "", K::Character),
            key(":", ":", "", K::Character),
            key("Home", "\x1b[H", "first_page", K::Character),
            key("Up", "\x1b[A", "arrow_up", K::Character),
            key("End", "\x1b[F", "last_page", K::Character),
            key("Left", "\x1b[D", "arrow_back", K::Character),
            key("Down", "\x1b[B", "arrow_down", K::Character),
            key("Right", "\x1b[C", "arrow_forward", K::Character),
            key("F1", "\x1bOP", "", K::Character),
            key("F2", "\x1bOQ", "", K::Character),
            key("F3", "\x1bOR", "", K::Character),
            key("F4", "\x1bOS", "", K::Character),
            key("F5", "\x1b[15~", "", K::Character),
            key("F6", "\x1b[17~", "", K::Character),
            key("F7", "\x1b[18~", "", K::Character),
            key("F8", "\x1b[19~", "", K::Character),
            key("F9", "\x1b[20~", "", K::Character),
            key("F10", "\x1b[21~", "", K::Character),
            key("F11", "\x1b[23~", "", K::Character),
            key("F12", "\x1b[24~", "", K::Character),
        };
    }();
    return keys;
}

QVariantList virtualKeysForView()
{
    QVariantList list;
    for (const VirtualKey& key : virtualKeys()) {
        // The view gets the kind as a lowercase string.
        const char* kind = key.kind == KeyKind::Action   ? "action"
                           : key.kind == KeyKind::Toggle ? "toggle"
                                                         : "character";
        list.append(QVariantMap{{QStringLiteral("label"), key.label},
                                {QStringLiteral("sequence"), key.sequence},
                                {QStringLiteral("icon"), key.icon},
                                {QStringLiteral("kind"), QString::fromLatin1(kind)}});
    }
    return list;
}

} // namespace TerminalInput
