#pragma once

#include "terminal/model/TerminalModel.h"

#include <QString>
#include <Qt>

// The terminal view's keys: which presses are the view's own commands, and how every other press is
// encoded for the remote end, the way xterm encodes it.
namespace TerminalKeys {

enum class Command
{
    None,
    Copy,
    Paste,
    SelectAll,
    ScrollPageUp,
    ScrollPageDown,
    ScrollToTop,
    ScrollToBottom,
    Find,
    ZoomIn,
    ZoomOut,
    ZoomReset,
};

// Touch platforms offer Ctrl on the on-screen key row, where Ctrl+V and Ctrl+A are the paste and
// select-all commands; on desktops those reach the remote and the commands take Shift as well.
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
inline constexpr bool touchPlatform = true;
#else
inline constexpr bool touchPlatform = false;
#endif

// Desktop: Ctrl+Shift+C copies, Ctrl+Shift+V and Shift+Insert paste, Ctrl+Shift+A selects all.
// Touch: Ctrl+Shift+C copies, Ctrl+V pastes, Ctrl+A selects all. Both: Shift+PageUp/PageDown/Home/End
// scroll through the scrollback, Ctrl+Shift+F finds, Ctrl+= (or Ctrl++), Ctrl+- and Ctrl+0 make the text
// larger, smaller and its usual size.
Command command(int key, Qt::KeyboardModifiers modifiers, bool touch = touchPlatform);

// The presses that the app and the terminal screen take even while the terminal has focus: the tabs
// (Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageUp, Ctrl+PageDown, Ctrl+Shift+T, Ctrl+Shift+W), locking (Ctrl+Shift+L)
// and quitting (Ctrl+Q).
bool isAppShortcut(int key, Qt::KeyboardModifiers modifiers);

// Sends one key press (Qt's key, its modifiers and the text it types) to the model. Ctrl with a letter,
// Space, @ [ \ ] ^ _ / ? or 2 to 8 is the key's control byte; Alt puts ESC in front of what the key
// sends; cursor, editing and function keys with modifiers are CSI 1;m X or CSI n;m ~ (application
// cursor mode is the model's); the keypad's digits and operators use the keypad's own keys, so keypad
// application mode gives their SS3 forms. Returns false when the press sends nothing (a modifier on its own).
bool send(TerminalModel& model, int key, Qt::KeyboardModifiers modifiers, const QString& text);

// Qt's modifiers as the model's.
unsigned modelModifiers(Qt::KeyboardModifiers modifiers);

} // namespace TerminalKeys
