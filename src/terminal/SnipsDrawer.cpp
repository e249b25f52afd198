/*
 * Drives the snip drawer. opened() and closed() both reset the state and increment m_opening, a
 * counter that each coroutine captures before awaiting; after resuming, stillOpen() or a
 * comparison with the counter discards results that belong to an earlier opening. _loadSnips()
 * fills m_snips from SnipStore and falls back to the vault's current snips on failure. _saveSnip()
 * adds the form's record through VaultService, then reloads the list; m_saving keeps a second save
 * from starting while one is pending.
 */
#include "SnipsDrawer.h"

#include "app/Notices.h"
#include "core/Attempt.h"
#include "core/SetIfChanged.h"
#include "services/VaultService.h"
#include "snips/SnipStore.h"

#include <QPointer>
#include <nlohmann/json.hpp>

SnipsDrawer::SnipsDrawer(QObject* parent)
    : QObject(parent), m_form(new SnipForm(this)), m_copied(new CopiedMark(this))
{
}

QVariantList SnipsDrawer::snips() const
{
    return SnipStore::toVariantList(*m_snips);
}

void SnipsDrawer::setLoading(bool loading)
{
    setIfChanged(this, m_loading, loading, &SnipsDrawer::loadingChanged);
}

void SnipsDrawer::setAddFormOpen(bool open)
{
    setIfChanged(this, m_addFormOpen, open, &SnipsDrawer::addFormOpenChanged);
}

void SnipsDrawer::reset()
{
    // Incrementing the counter turns pending loads and saves into stale ones.
    ++m_opening;
    // Cleared so the new opening can save even while a stale save is still pending.
    m_saving = false;
    m_copied->reset();
    m_form->clear();
    setAddFormOpen(false);
    // snipsChanged is emitted only when the list actually changes.
    if (!m_snips->empty()) {
        m_snips = Json::array();
        Q_EMIT snipsChanged();
    }
    setLoading(true);
}

void SnipsDrawer::opened()
{
    reset();
    setIfChanged(this, m_open, true, &SnipsDrawer::isOpenChanged);
    _loadSnips();
}

void SnipsDrawer::closed()
{
    reset();
    setIfChanged(this, m_open, false, &SnipsDrawer::isOpenChanged);
}

QCoro::Task<> SnipsDrawer::_loadSnips()
{
    // QPointer detects the drawer being destroyed during the await.
    QPointer<SnipsDrawer> self(this);
    const quint64 opening = m_opening;
    setLoading(true);
    auto loaded = co_await attempt(SnipStore::loadSnips());
    if (!self || !stillOpen(opening))
        co_return;
    // After a failure: whatever the failed fill left.
    Json snips = loaded.failed() ? VaultService::instance().getSnips() : std::move(loaded.value());
    // Anything that is not an array becomes an empty list.
    m_snips = snips.is_array() ? std::move(snips) : Json::array();
    setLoading(false);
    Q_EMIT snipsChanged();
    if (loaded.failed())
        Notices::instance().showError(QStringLiteral("Failed to add default snips: ") + loaded.error(),
                                      errorNoticeMs);
}

void SnipsDrawer::toggleAddForm()
{
    if (m_addFormOpen)
        m_form->clear();
    setAddFormOpen(!m_addFormOpen);
}

void SnipsDrawer::_copyToClipboard(const QString& command)
{
    m_copied->copy(command);
}

void SnipsDrawer::insert(const QString& command)
{
    Q_EMIT insertRequested(command);
    Q_EMIT closeRequested();
}

QCoro::Task<> SnipsDrawer::_saveSnip()
{
    // Repeated taps are ignored while a save is pending.
    if (m_saving)
        co_return;
    const QString problem = m_form->check();
    if (!problem.isEmpty()) {
        Notices::instance().showError(problem, errorNoticeMs);
        co_return;
    }

    // The counter is captured before the await so a close or reopen meanwhile can be detected.
    QPointer<SnipsDrawer> self(this);
    const quint64 opening = m_opening;
    m_saving = true;
    Json record = m_form->record(false);
    const auto saved = co_await attempt(VaultService::instance().addSnip(std::move(record)));
    if (!self)
        co_return;
    if (saved.failed())
        Notices::instance().showError(QStringLiteral("Failed to save snip: ") + saved.error(), errorNoticeMs);
    // When the opening changed, m_saving belongs to the newer opening, so it is left untouched.
    if (opening != m_opening || saved.failed()) {
        if (opening == m_opening)
            m_saving = false;
        co_return; // a failure keeps the form; a drawer closed meanwhile has no form left to empty
    }
    m_saving = false;
    m_form->clear();
    setAddFormOpen(false);
    // The reload refreshes the list; the success notice appears only if the same opening is still
    // current afterwards.
    co_await _loadSnips();
    if (self && stillOpen(opening))
        Notices::instance().showSuccess(QStringLiteral("Snip added successfully!"), successNoticeMs);
}
