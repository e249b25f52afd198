#include "TerminalSettings.h"

#include "services/CloudConfig.h"
#include "terminal/TerminalView.h"

#include <QSettings>
#include <algorithm>

namespace TerminalSettings {

namespace {

const QString kFontSizeKey = QStringLiteral("terminal/fontSize");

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
    return ok ? clamped(size) : TerminalView::fontPixelSize;
}

void setFontSize(int size)
{
    QSettings settings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
    settings.setValue(kFontSizeKey, clamped(size));
}

} // namespace TerminalSettings
