#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

class QQmlEngine;
class QJSEngine;

// Modal sheets (the editors): a QML page shown over the screen at 90 % of the window's height on a
// transparent backdrop. open() completes with the value the sheet closes with; a tap outside closes it
// with an invalid value. Sheets stack; close() closes the top one.
class Sheets : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList open READ openSheets NOTIFY openChanged)

public:
    static constexpr qreal heightFactor = 0.9;

    static Sheets& instance();
    static Sheets* create(QQmlEngine*, QJSEngine*);
    static void resetForTesting();

    QCoro::Task<QVariant> open(QUrl page, QVariantMap args = {});
    Q_INVOKABLE void close(const QVariant& result = {});
    // Closes the sheet with this id (the view's tap outside), with an invalid result.
    Q_INVOKABLE void dismiss(quint64 id);
    // Closes every sheet, top first, each with an invalid result (the inactivity lock).
    void dismissAll();

    int count() const { return int(m_stack.size()); }
    QUrl topPage() const { return m_stack.empty() ? QUrl() : m_stack.back().page; }
    QVariantMap topArgs() const { return m_stack.empty() ? QVariantMap() : m_stack.back().args; }
    // {id, page, args}, bottom first.
    QVariantList openSheets() const;

Q_SIGNALS:
    void openChanged();
    // For the view: one sheet appeared ({id, page, args}) or went.
    void sheetOpened(const QVariantMap& sheet);
    void sheetClosed(quint64 id);

private:
    class Waiter;
    struct Sheet
    {
        quint64 id = 0;
        QUrl page;
        QVariantMap args;
        std::shared_ptr<Waiter> waiter;
    };
    Sheets() = default;
    void finish(std::vector<Sheet>::iterator it, const QVariant& result);

    std::vector<Sheet> m_stack;
    quint64 m_nextId = 1;
};
