#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

struct TerminalOutput;

// The terminal screen's input rules: what the Ctrl and Alt latches of the key row do to typed keys and
// to the key row's own sequences, and the key row itself.
namespace TerminalInput {

// One key press's bytes (a typed character, or the sequence of a key such as cursor-up) with the
// latches applied: Ctrl turns each A-Z and a-z into 1-26, Alt puts one ESC in front of the key, and
// 8 or 127 goes out as 127. Malformed UTF-8 passes through byte by byte.
QByteArray applyLatches(QByteArrayView key, bool ctrl, bool alt);

// The terminal model's bytes for the server as they go out: key presses changed key by key, everything
// the terminal sends by itself (replies, focus and mouse reports) and pastes left as they are.
QByteArray outgoing(const TerminalOutput& output, bool ctrl, bool alt);

// A key row sequence with the latches applied: Ctrl turns the four cursor keys into their Ctrl forms,
// Alt puts ESC in front of the whole sequence.
QByteArray virtualKeyBytes(const QString& sequence, bool ctrl, bool alt);

enum class KeyKind
{
    Action,
    Character,
    Toggle
};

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
