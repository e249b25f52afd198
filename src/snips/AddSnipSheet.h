#pragma once

#include "SnipForm.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The snip editor: Description and Command, and "Add Snip", which stores a new snip and closes the
// sheet with the result true. Closing it any other way closes it with no result.
class AddSnipSheet : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AddSnipSheetController)
    Q_PROPERTY(SnipForm* form READ form CONSTANT)

public:
    explicit AddSnipSheet(QObject* parent = nullptr);

    SnipForm* form() const { return m_form; }

    // The "Add Snip" button (always enabled; a press while a save runs is ignored).
    Q_INVOKABLE void save() { _saveSnip(); }
    QCoro::Task<> _saveSnip();
    // The close button.
    Q_INVOKABLE void close();
    // The sheet went without this controller asking (dragged away, a tap on the backdrop).
    Q_INVOKABLE void dismissed() { m_closed = true; }
    bool isOpen() const { return !m_closed; }

Q_SIGNALS:
    // The sheet is to close with this result: true after an add, an invalid value otherwise.
    void finished(const QVariant& result);

private:
    SnipForm* m_form;
    bool m_saving = false;
    bool m_closed = false;
};
