#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The mark on a copied snip. Copying puts the command on the clipboard and marks it; every copy starts
// its own two-second timer, and whichever timer ends clears the mark, whatever was copied after it:
// copying A and one second later B clears B's mark when A's two seconds end. The timers belong to
// this object, so they end with the screen that owns it.
class CopiedMark : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    // The marked command, or undefined (QML) / an invalid QVariant while nothing is marked.
    Q_PROPERTY(QVariant command READ command NOTIFY commandChanged)

public:
    static constexpr int durationMs = 2000;

    using QObject::QObject;

    QVariant command() const { return m_marked ? QVariant(m_command) : QVariant(); }
    bool isMarked(const QString& command) const { return m_marked && m_command == command; }

    // Puts the command on the system clipboard and marks it.
    Q_INVOKABLE void copy(const QString& command);
    // Drops the mark and every running timer.
    void reset();

    // The running timers, oldest first (tests drive them).
    QList<QTimer*> pendingTimers() const { return m_timers; }

Q_SIGNALS:
    void commandChanged();

private:
    void clearMark();

    QString m_command;
    bool m_marked = false;
    QList<QTimer*> m_timers;
};
