/*
 * Controller for the device sessions sheet. _loadSessions fills m_sessions or m_error once and
 * then clears the loading flag. Revoking one session removes it from the local list without
 * fetching again, and revoking all closes the sheet. Every state change goes out through the
 * single changed signal, which sessionList follows.
 */
#include "SessionsSheet.h"

#include "app/Notices.h"
#include "app/Theme.h"
#include "services/AuthService.h"

#include <nlohmann/json.hpp>

namespace {

// A single malformed item makes Session::fromJson throw, so the whole list fails and only the
// error is shown.
QCoro::Task<QList<Session>> fetchSessions()
{
    const Json list = co_await AuthService::instance().getSessions();
    QList<Session> sessions;
    for (const Json& item : list)
        sessions << Session::fromJson(item);
    co_return sessions;
}

} // namespace

QVariantList SessionsSheet::sessionList() const
{
    QVariantList list;
    for (const auto& session : m_sessions)
        list << session.toVariant();
    return list;
}

QCoro::Task<> SessionsSheet::_loadSessions()
{
    const auto sessions = co_await attempt(fetchSessions());
    if (!sessions.shown())
        co_return;
    if (sessions.failed())
        m_error = sessions.error();
    else
        m_sessions = sessions.value();
    // Loading ends on both outcomes, so the view shows either the list or the error.
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<> SessionsSheet::_logoutSession(QString sessionId)
{
    const auto revoked = co_await attempt(AuthService::instance().revokeSession(sessionId));
    // The failure notice appears before the shown() check, so it is raised even when the sheet is
    // no longer on screen.
    if (revoked.failed()) {
        Notices::instance().showError(QStringLiteral("Failed to revoke session: ") + revoked.error());
        co_return;
    }
    if (!revoked.shown())
        co_return;
    // Removes every entry with that id from the local list; the server list is not fetched again.
    m_sessions.removeIf([&](const Session& session) { return session.sessionId == sessionId; });
    Q_EMIT changed();
    Notices::instance().show(QStringLiteral("Session revoked"), Palette::surface); // the default bar colour
}

QCoro::Task<> SessionsSheet::_logoutAllSessions()
{
    const auto revoked = co_await attempt(AuthService::instance().revokeAllSessions());
    if (revoked.failed()) {
        Notices::instance().showError(QStringLiteral("Failed to revoke all sessions: ") + revoked.error());
        co_return;
    }
    // On success the sheet simply closes; the local list is left as it was.
    if (revoked.shown())
        dismissSheet();
}
