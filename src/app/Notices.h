#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <memory>

class QQmlEngine;
class QJSEngine;

// The notice bars at the bottom of the window. Every screen shows its notices through this one object;
// the view in MainApp.qml draws `visible` and tests read it. Notices stack: the newest is at the
// bottom, older ones move up, each leaves when its own time is over; at most `maxVisible` are shown,
// and a new one pushes the oldest out.
class Notices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList visible READ visible NOTIFY visibleChanged)

public:
    struct Notice
    {
        quint64 id = 0;
        QString text;
        QColor color;
        int durationMs = 0;
    };

    static constexpr int defaultDurationMs = 4000;
    static constexpr int maxVisible = 3;

    static Notices& instance();
    static Notices* create(QQmlEngine*, QJSEngine*);
    static void resetForTesting();

    void show(const QString& text, const QColor& color, int durationMs = defaultDurationMs);
    // Red notice for failures, green for successes.
    void showError(const QString& text, int durationMs = defaultDurationMs);
    void showSuccess(const QString& text, int durationMs = defaultDurationMs);
    Q_INVOKABLE void dismiss(quint64 id);

    // Oldest first: {id, text, color, duration}.
    QVariantList visible() const;
    std::vector<Notice> current() const;
    // The last notice shown since the last reset, also after it left the screen.
    const Notice& last() const { return m_last; }

Q_SIGNALS:
    void visibleChanged();
    void shown(const QString& text, const QColor& color, int durationMs);

private:
    Notices() = default;
    struct Slot
    {
        Notice notice;
        std::unique_ptr<QTimer> timer;
    };

    std::deque<Slot> m_slots;
    Notice m_last;
    quint64 m_nextId = 1;
};
