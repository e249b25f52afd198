#include "TerminalSessions.h"

#include "services/VaultService.h"

#include <QCoroSignal>
#include <QQmlEngine>
#include <algorithm>

TerminalSessions& TerminalSessions::instance()
{
    static auto* sessions = new TerminalSessions; // lives for the whole process
    return *sessions;
}

TerminalSessions* TerminalSessions::create(QQmlEngine*, QJSEngine*)
{
    auto* sessions = &instance();
    QQmlEngine::setObjectOwnership(sessions, QQmlEngine::CppOwnership);
    return sessions;
}

TerminalSessions::TerminalSessions()
{
    // Signing out and deleting the vault end every session; the lock does not.
    connect(&VaultService::instance(), &VaultService::vaultDeleted, this, &TerminalSessions::closeAll);
    // Behind the lock no question stays open or opens: the one open is answered "no" (a prompt is
    // cancelled, a host key declined), and so is every one that comes while the vault is locked.
    connect(&VaultService::instance(), &VaultService::lockStateChanged, this, [this](bool unlocked) {
        if (!unlocked && m_asking)
            Dialogs::instance().answer(false);
    });
}

int TerminalSessions::connectedCount() const
{
    return int(
        std::count_if(m_tabs.begin(), m_tabs.end(), [](TerminalTab* tab) { return tab->connected(); }));
}

TerminalTab* TerminalSessions::open(const QVariantMap& host)
{
    auto* tab = new TerminalTab(host, &m_latches, this);
    connect(tab, &TerminalTab::stateChanged, this, &TerminalSessions::stateChanged);
    m_tabs.append(tab);
    Q_EMIT tabsChanged();
    setCurrent(int(m_tabs.size()) - 1);
    return tab;
}

void TerminalSessions::select(int index)
{
    if (index >= 0 && index < m_tabs.size())
        setCurrent(index);
}

void TerminalSessions::setCurrent(int index)
{
    if (index == m_current)
        return;
    if (TerminalTab* before = current())
        before->setShown(false);
    m_current = index;
    if (TerminalTab* now = current())
        now->setShown(true);
    Q_EMIT currentChanged();
}

void TerminalSessions::closeTab(int index)
{
    if (index < 0 || index >= m_tabs.size())
        return;
    TerminalTab* tab = m_tabs.takeAt(index);
    tab->end();
    // The current index keeps naming the same tab, or the one that took the closed one's place.
    const int current = m_current;
    if (index < current || (index == current && current == m_tabs.size()))
        m_current = current - 1;
    if (TerminalTab* now = this->current())
        now->setShown(true);
    Q_EMIT tabsChanged();
    Q_EMIT currentChanged();
    Q_EMIT stateChanged();
    // A view may still draw its model until it hears of the change.
    tab->deleteLater();
}

void TerminalSessions::closeAll()
{
    if (m_tabs.isEmpty())
        return;
    const QList<TerminalTab*> tabs = std::exchange(m_tabs, {});
    m_current = -1;
    for (TerminalTab* tab : tabs)
        tab->end();
    Q_EMIT tabsChanged();
    Q_EMIT currentChanged();
    Q_EMIT stateChanged();
    for (TerminalTab* tab : tabs)
        tab->deleteLater();
}

void TerminalSessions::show(QObject* screen)
{
    m_screen = screen;
    m_latches = {}; // the key row's latches start released on every screen
    m_reshow = false;
}

void TerminalSessions::hideForLock()
{
    m_reshow = m_screen && !m_tabs.isEmpty();
    m_screen = nullptr;
}

bool TerminalSessions::reshowAfterUnlock()
{
    return std::exchange(m_reshow, false) && !m_tabs.isEmpty();
}

QCoro::Task<bool> TerminalSessions::takeTurn(QPointer<TerminalTab> tab)
{
    while (m_asking) {
        co_await qCoro(this, &TerminalSessions::questionAnswered);
    }
    if (!tab || tab->ended() || !VaultService::instance().isUnlocked())
        co_return false;
    m_asking = tab;
    co_return true;
}

void TerminalSessions::endTurn()
{
    m_asking = nullptr;
    Q_EMIT questionAnswered();
}

QCoro::Task<bool> TerminalSessions::ask(ConfirmOptions options, QPointer<TerminalTab> tab)
{
    QCoro::Task<bool> turn = takeTurn(tab);
    const bool mine = co_await std::move(turn);
    if (!mine)
        co_return false;
    QCoro::Task<bool> asking = Dialogs::instance().confirm(std::move(options));
    const bool answer = co_await std::move(asking);
    endTurn();
    co_return answer;
}

QCoro::Task<std::optional<QString>> TerminalSessions::askText(ConfirmOptions options,
                                                              QPointer<TerminalTab> tab)
{
    QCoro::Task<bool> turn = takeTurn(tab);
    const bool mine = co_await std::move(turn);
    if (!mine)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> asking = Dialogs::instance().askText(std::move(options));
    const std::optional<QString> answer = co_await std::move(asking);
    endTurn();
    co_return answer;
}

void TerminalSessions::withdrawQuestion(const TerminalTab* tab)
{
    if (tab == m_asking)
        Dialogs::instance().answer(false);
}
