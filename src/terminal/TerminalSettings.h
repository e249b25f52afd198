#pragma once

#include <QObject>

// Tells open terminals about a setting changed while they are open.
class TerminalSettingsNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void boldIsBrightChanged(bool on);
};

// How terminals look and draw on this device (kept beside the device's other settings, never synced).
namespace TerminalSettings {

// The text size in pixels; TerminalView::fontPixelSize until one is saved.
int fontSize();
// Saves a size, clamped to the view's range.
void setFontSize(int size);

// Bold text in the colours 0-7 drawn in the bright colours 8-15, as xterm does (on by default).
bool boldIsBright();
void setBoldIsBright(bool on);

TerminalSettingsNotifier& notifier();

// Blinking text and cursors blink: off where the platform turns cursor blinking off.
bool blinkingAllowed();

} // namespace TerminalSettings
