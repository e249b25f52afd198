/*
 * Controls the snip editor sheet: a save checks the form, stores its record through the vault
 * service and emits finished(true), while close emits finished with an invalid value. m_saving and
 * m_closed let only one save run at a time and let the sheet finish once.
 */
#include "AddSnipSheet.h"

#include "SnipForm.h"
#include "app/Notices.h"
#include "core/Attempt.h"
#include "services/VaultService.h"

#include <QPointer>
#include <nlohmann/json.hpp>

AddSnipSheet::AddSnipSheet(QObject* parent) : QObject(parent), m_form(new SnipForm(this)) {}

QCoro::Task<> AddSnipSheet::_saveSnip()
{
    if (m_saving || m_closed)
        co_return;
    const QString problem = m_form->check();
    if (!problem.isEmpty()) {
        Notices::instance().showError(problem);
        co_return;
    }

    // If the sheet is deleted during the await, this guard ends the coroutine before it touches
    // any member.
    QPointer<AddSnipSheet> self(this);
    m_saving = true;
    Json record = m_form->record(true);
    const auto saved = co_await attempt(VaultService::instance().addSnip(std::move(record)));
    if (!self)
        co_return;
    m_saving = false;
    if (saved.failed()) {
        if (!m_closed)
            Notices::instance().showError(QStringLiteral("Failed to save snip: ") + saved.error());
        co_return;
    }
    if (m_closed)
        co_return;
    m_closed = true;
    Q_EMIT finished(true);
    Notices::instance().showSuccess(QStringLiteral("Snip added successfully!"));
}

void AddSnipSheet::close()
{
    if (m_closed)
        return;
    m_closed = true;
    Q_EMIT finished(QVariant());
}
