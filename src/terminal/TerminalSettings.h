#pragma once

// How terminals draw on this device (kept beside the device's other settings, never synced).
namespace TerminalSettings {

// Bold text in the colours 0-7 drawn in the bright colours 8-15, as xterm does (on by default).
bool boldIsBright();
void setBoldIsBright(bool on);

// Blinking text and cursors blink: off where the platform turns cursor blinking off.
bool blinkingAllowed();

} // namespace TerminalSettings
