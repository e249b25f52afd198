#pragma once

class QQuickWindow;

// Empties a window before the inactivity lock shows its screen: every open popup in it (sheets, dialogs,
// drawers, menus, drop-down lists) and every open file dialog closes, and every text field and text area,
// hidden ones included, loses its text, so nothing typed or pasted stays behind the lock.
namespace WindowWipe {

void wipe(QQuickWindow* window);

} // namespace WindowWipe
