/*
 * Reads and writes how the terminal looks, in the device settings file in INI format. Each call
 * opens its own QSettings, so every read sees the file as it is at that moment. A font size is
 * clamped both when it is saved and when it is read back. Only a real change of the bold flag is
 * saved and announced through the notifier, which is shared by the whole process.
 */
#include "TerminalSettings.h"

#include "services/CloudConfig.h"
#include "terminal/TerminalView.h"

#include <QGuiApplication>
#include <QSettings>
#include <QStyleHints>
#include <algorithm>

namespace TerminalSettings {

namespace {

const QString kFontSizeKey = QStringLiteral("terminal/fontSize");
const QString kBoldIsBrightKey = QStringLiteral("terminal/boldIsBright");

int clamped(int size)
{
    return std::clamp(size, TerminalView::minimumFontSize, TerminalView::maximumFontSize);
}

} // namespace

int fontSize()
{
    const QSettings settings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
    bool ok = false;
    const int size = settings.value(kFontSizeKey).toInt(&ok);
    // A missing or non-numeric value leaves ok false, so the view's default size is used; a stored
    // size outside the range comes back clamped to the nearest limit.
    return ok ? clamped(size) : TerminalView::fontPixelSize;
}

void setFontSize(int size)
{
    QSettings settings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
    settings.setValue(kFontSizeKey, clamped(size));
}

bool boldIsBright()
{
    const QSettings settings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
    return settings.value(kBoldIsBrightKey, true).toBool();
}

void setBoldIsBright(bool on)
{
    if (on == boldIsBright())
        return;
    QSettings settings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
    settings.setValue(kBoldIsBrightKey, on);
    Q_EMIT notifier().boldIsBrightChanged(on);
}

TerminalSettingsNotifier& notifier()
{
    static TerminalSettingsNotifier instance;
    return instance;
}

bool blinkingAllowed()
{
    return QGuiApplication::styleHints()->cursorFlashTime() > 0;
}

} // namespace TerminalSettings
