#pragma once

// The terminal's settings of this device (the device settings file, never the synced vault).
namespace TerminalSettings {

// The text size in pixels; TerminalView::fontPixelSize until one is saved.
int fontSize();
// Saves a size, clamped to the view's range.
void setFontSize(int size);

} // namespace TerminalSettings
