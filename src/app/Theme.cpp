/*
 * Returns a copy of a colour with only its alpha replaced.
 */
#include "Theme.h"

QColor Palette::withOpacity(const QColor& color, qreal opacity)
{
    QColor result = color;
    result.setAlphaF(float(opacity));
    return result;
}
