#include "TerminalSettings.h"

#include "services/CloudConfig.h"

#include <QGuiApplication>
#include <QSettings>
#include <QStyleHints>

namespace {

const QString kBoldIsBright = QStringLiteral("terminal/boldIsBright");

} // namespace

namespace TerminalSettings {

bool boldIsBright()
{
    const QSettings settings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
    return settings.value(kBoldIsBright, true).toBool();
}

void setBoldIsBright(bool on)
{
    QSettings settings(CloudConfig::deviceSettingsFile(), QSettings::IniFormat);
    settings.setValue(kBoldIsBright, on);
}

bool blinkingAllowed()
{
    return QGuiApplication::styleHints()->cursorFlashTime() > 0;
}

} // namespace TerminalSettings
