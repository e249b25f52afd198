#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

// The terminal screen's input rules: what the Ctrl and Alt latches of the key row do to typed text and
// to the key row's own sequences, and the key row itself.
namespace TerminalInput {

// Text produced by the terminal view for the server (UTF-8), changed character by character by the
// latches: Ctrl turns A-Z and a-z into 1-26, Alt puts ESC before each character, and 8 or 127 goes out
// as 127. Malformed UTF-8 passes through byte by byte.
QByteArray applyLatches(const QByteArray& utf8, bool ctrl, bool alt);

// A key row sequence with the latches applied: Ctrl turns the four cursor keys into their Ctrl forms,
// Alt puts ESC in front of the whole sequence.
QByteArray virtualKeyBytes(const QString& sequence, bool ctrl, bool alt);

enum class KeyKind { Action, Character, Toggle };

struct VirtualKey
{
    QString label;
    QString sequence; // empty for Hide, Ctrl and Alt
    QString icon;     // empty: the label is shown
    KeyKind kind = KeyKind::Character;
};

// The 26 keys of the key row, leading end first.
const QList<VirtualKey>& virtualKeys();
// The same as {label, sequence, icon, kind ("action", "character", "toggle")} maps for the view.
QVariantList virtualKeysForView();

} // namespace TerminalInput
