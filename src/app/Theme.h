#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The one palette of the app. C++ reads the constants in Palette, QML reads the same values through the
// Theme singleton.
namespace Palette {
inline const QColor background{0xFF1E1E1E};
inline const QColor foreground{0xFFE0E0E0};
inline const QColor surface{0xFF2D2D2D}; // raised surfaces and dialogs
inline const QColor red{0xFFFF5252};
inline const QColor green{0xFF4CAF50};
inline const QColor amber{0xFFFFD740};
inline const QColor blue{0xFF2196F3};
QColor withOpacity(const QColor& color, qreal opacity);
inline constexpr const char* fontFamily = "JetBrainsMono";
} // namespace Palette

class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor background MEMBER m_background CONSTANT)
    Q_PROPERTY(QColor foreground MEMBER m_foreground CONSTANT)
    Q_PROPERTY(QColor surface MEMBER m_surface CONSTANT)
    Q_PROPERTY(QColor red MEMBER m_red CONSTANT)
    Q_PROPERTY(QColor green MEMBER m_green CONSTANT)
    Q_PROPERTY(QColor amber MEMBER m_amber CONSTANT)
    Q_PROPERTY(QColor blue MEMBER m_blue CONSTANT)
    // Secondary text: the foreground at 70 %; hints: at 50 %; selected text: at 30 %.
    Q_PROPERTY(QColor secondary MEMBER m_secondary CONSTANT)
    Q_PROPERTY(QColor hint MEMBER m_hint CONSTANT)
    Q_PROPERTY(QColor selection MEMBER m_selection CONSTANT)
    Q_PROPERTY(QString fontFamily MEMBER m_fontFamily CONSTANT)
    // Page slide duration in ms and the width of the gate/vault/account column.
    Q_PROPERTY(int pageTransitionMs MEMBER m_pageTransitionMs CONSTANT)
    Q_PROPERTY(int columnMaxWidth MEMBER m_columnMaxWidth CONSTANT)

public:
    explicit Theme(QObject* parent = nullptr) : QObject(parent) {}
    static Theme* create(QQmlEngine*, QJSEngine*) { return new Theme; }

    // Platform's standard page route duration.
    static constexpr int pageTransitionDuration = 300;
    static constexpr int columnWidth = 400;

private:
    QColor m_background = Palette::background;
    QColor m_foreground = Palette::foreground;
    QColor m_surface = Palette::surface;
    QColor m_red = Palette::red;
    QColor m_green = Palette::green;
    QColor m_amber = Palette::amber;
    QColor m_blue = Palette::blue;
    QColor m_secondary = Palette::withOpacity(Palette::foreground, 0.7);
    QColor m_hint = Palette::withOpacity(Palette::foreground, 0.5);
    QColor m_selection = Palette::withOpacity(Palette::foreground, 0.3);
    QString m_fontFamily = QString::fromLatin1(Palette::fontFamily);
    int m_pageTransitionMs = pageTransitionDuration;
    int m_columnMaxWidth = columnWidth;
};
