/*
 * Translates Qt key events into terminal input. command() and isAppShortcut() pick out the key
 * combinations that the application handles itself. send() turns other keys into calls on the
 * TerminalModel: sendKey() for named keys with modifiers, and sendText() for fixed bytes, control
 * bytes and typed text. Only Ctrl, Shift, Alt and Meta are compared, and Meta is never passed to
 * the model as a modifier.
 */
#include "TerminalKeys.h"

#include <QByteArray>
#include <optional>

namespace TerminalKeys {

namespace {

using Key = TerminalModel::Key;

// Cursor, editing and function keys go to the model by name, with their modifiers.
std::optional<Key> functionKey(int key)
{
    switch (key) {
    case Qt::Key_Up:
        return Key::Up;
    case Qt::Key_Down:
        return Key::Down;
    case Qt::Key_Left:
        return Key::Left;
    case Qt::Key_Right:
        return Key::Right;
    case Qt::Key_Insert:
        return Key::Insert;
    case Qt::Key_Delete:
        return Key::Delete;
    case Qt::Key_Home:
        return Key::Home;
    case Qt::Key_End:
        return Key::End;
    case Qt::Key_PageUp:
        return Key::PageUp;
    case Qt::Key_PageDown:
        return Key::PageDown;
    default:
        break;
    }
    // This relies on the model's F1 to F12 being consecutive. Qt's are, so Key_F5 gives F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return Key(int(Key::F1) + (key - Qt::Key_F1));
    return std::nullopt;
}

// A key of the numeric keypad that types (with Num Lock on); the others arrive as cursor and editing keys.
std::optional<Key> keypadKey(int key)
{
    // Qt's digit keys are their ASCII codes, so Key_7 gives Keypad0 + 7. The model's keypad digits
    // must be consecutive too.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return Key(int(Key::Keypad0) + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Asterisk:
        return Key::KeypadMultiply;
    case Qt::Key_Plus:
        return Key::KeypadPlus;
    case Qt::Key_Comma:
        return Key::KeypadComma;
    case Qt::Key_Minus:
        return Key::KeypadMinus;
    case Qt::Key_Period:
        return Key::KeypadPeriod;
    case Qt::Key_Slash:
        return Key::KeypadDivide;
    case Qt::Key_Equal:
        return Key::KeypadEqual;
    default:
        return std::nullopt;
    }
}

// The byte xterm sends for Ctrl with the key, if it has one.
std::optional<char> controlByte(int key)
{
    // Key_A to Key_Z are 'A' to 'Z', so Key_C gives 67 - 65 + 1 = 3.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return char(key - Qt::Key_A + 1);
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_At:
    case Qt::Key_2:
        return '\x00';
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return '\x1b';
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return '\x1c';
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return '\x1d';
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return '\x1e';
    case Qt::Key_Underscore:
    case Qt::Key_Slash:
    case Qt::Key_7:
        return '\x1f';
    case Qt::Key_Question:
    case Qt::Key_8:
        return '\x7f';
    default:
        return std::nullopt;
    }
}

// Text as typed, ESC in front with Alt.
void sendText(TerminalModel& model, QByteArray utf8, bool alt)
{
    // utf8 is taken by value, so the ESC goes into this copy only.
    if (alt)
        utf8.prepend('\x1b');
    model.sendText(std::string_view(utf8.constData(), size_t(utf8.size())));
}

} // namespace

unsigned modelModifiers(Qt::KeyboardModifiers modifiers)
{
    // Meta has no model bit and is dropped.
    unsigned out = TerminalModel::NoModifier;
    if (modifiers & Qt::ShiftModifier)
        out |= TerminalModel::Shift;
    if (modifiers & Qt::AltModifier)
        out |= TerminalModel::Alt;
    if (modifiers & Qt::ControlModifier)
        out |= TerminalModel::Ctrl;
    return out;
}

bool isAppShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    // The mask keeps the keypad flag and other bits from spoiling the exact comparisons below.
    const auto mods =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    if (mods == Qt::ControlModifier)
        return key == Qt::Key_Tab || key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Q;
    // Shift+Tab can arrive as Backtab, so both keys are listed.
    if (mods == ctrlShift)
        return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_T || key == Qt::Key_W ||
               key == Qt::Key_L;
    return false;
}

Command command(int key, Qt::KeyboardModifiers modifiers, bool touch)
{
    const auto mods =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Shift alone scrolls the view. On touch, Shift+Insert is not a paste.
    if (mods == Qt::ShiftModifier) {
        switch (key) {
        case Qt::Key_PageUp:
            return Command::ScrollPageUp;
        case Qt::Key_PageDown:
            return Command::ScrollPageDown;
        case Qt::Key_Home:
            return Command::ScrollToTop;
        case Qt::Key_End:
            return Command::ScrollToBottom;
        case Qt::Key_Insert:
            return touch ? Command::None : Command::Paste;
        default:
            return Command::None;
        }
    }
    if (mods == ctrlShift && key == Qt::Key_C)
        return Command::Copy;
    if (mods == ctrlShift && key == Qt::Key_F)
        return Command::Find;
    // Ctrl++ takes Shift on many layouts.
    if ((mods == Qt::ControlModifier || mods == ctrlShift) && (key == Qt::Key_Equal || key == Qt::Key_Plus))
        return Command::ZoomIn;
    if (mods == Qt::ControlModifier && key == Qt::Key_Minus)
        return Command::ZoomOut;
    if (mods == Qt::ControlModifier && key == Qt::Key_0)
        return Command::ZoomReset;
    // On touch, Ctrl alone pastes and selects all. Elsewhere Ctrl+V and Ctrl+A return None here,
    // and controlByte() maps them to 22 and 1.
    const auto pasteAndSelect = touch ? Qt::KeyboardModifiers(Qt::ControlModifier) : ctrlShift;
    if (mods == pasteAndSelect && key == Qt::Key_V)
        return Command::Paste;
    if (mods == pasteAndSelect && key == Qt::Key_A)
        return Command::SelectAll;
    return Command::None;
}

bool send(TerminalModel& model, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // The modifiers are converted once. alt and ctrl then decide the ESC prefixes and control
    // bytes below.
    const unsigned mods = modelModifiers(modifiers);
    const bool alt = mods & TerminalModel::Alt;
    const bool ctrl = mods & TerminalModel::Ctrl;

    if (modifiers & Qt::KeypadModifier) {
        // The keypad's Enter sends SS3 M in keypad application mode and CR otherwise; with a
        // modifier it is the main Enter.
        if (key == Qt::Key_Enter && mods == TerminalModel::NoModifier) {
            model.sendKey(Key::KeypadEnter);
            return true;
        }
        // Keypad keys keep their modifiers. A key that keypadKey() does not know, such as an arrow
        // with Num Lock off, falls through to the cases below.
        if (const auto keypad = keypadKey(key)) {
            model.sendKey(*keypad, mods);
            return true;
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ctrl is ignored for these fixed texts; only Alt adds its ESC.
        sendText(model, "\r", alt);
        return true;
    case Qt::Key_Tab:
        // Shift+Tab goes to the model by name, without Alt or Ctrl.
        if (mods & TerminalModel::Shift)
            model.sendKey(Key::Tab, TerminalModel::Shift);
        else
            sendText(model, "\t", alt);
        return true;
    case Qt::Key_Backtab:
        model.sendKey(Key::Tab, TerminalModel::Shift);
        return true;
    case Qt::Key_Backspace:
        // Backspace sends 127, not 8.
        sendText(model, "\x7f", alt);
        return true;
    case Qt::Key_Escape:
        sendText(model, "\x1b", alt);
        return true;
    default:
        break;
    }
    if (const auto function = functionKey(key)) {
        // Function keys carry Shift, Alt and Ctrl to the model.
        model.sendKey(*function, mods);
        return true;
    }
    // Ctrl+C sends 3; with Alt as well, it sends ESC then 3.
    if (ctrl) {
        if (const auto byte = controlByte(key)) {
            sendText(model, QByteArray(1, *byte), alt);
            return true;
        }
    }
    // Everything else sends what it types (Shift is part of the text already). With Ctrl, a key without
    // a control byte types its own character, as in xterm.
    if (text.isEmpty())
        return false;
    // Only non-empty text reaches this line. A key with no mapping above and no text has already
    // returned false.
    sendText(model, text.toUtf8(), alt);
    return true;
}

} // namespace TerminalKeys
