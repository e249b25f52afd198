#include "SessionsSheet.h"

#include "app/Notices.h"
#include "app/Sheets.h"
#include "app/Theme.h"
#include "core/AppError.h"
#include "services/AuthService.h"

#include <QPointer>

SessionsSheet::SessionsSheet(QObject* parent) : PageController(parent)
{
    // The sheet's view is built right after it opened, so the top sheet is this one.
    const QVariantList open = Sheets::instance().openSheets();
    if (!open.isEmpty())
        m_sheetId = open.constLast().toMap().value(QStringLiteral("id")).toULongLong();
}

bool SessionsSheet::isOpen() const
{
    const QVariantList open = Sheets::instance().openSheets();
    return std::any_of(open.begin(), open.end(), [&](const QVariant& sheet) {
        return sheet.toMap().value(QStringLiteral("id")).toULongLong() == m_sheetId;
    });
}

QVariantList SessionsSheet::sessionList() const
{
    QVariantList list;
    for (const auto& session : m_sessions)
        list << session.toVariant();
    return list;
}

void SessionsSheet::close()
{
    if (isOpen())
        Sheets::instance().dismiss(m_sheetId);
}

QCoro::Task<> SessionsSheet::_loadSessions()
{
    QPointer<SessionsSheet> self(this);
    QList<Session> sessions;
    QString error;
    try {
        const Json list = co_await AuthService::instance().getSessions();
        for (const Json& item : list)
            sessions << Session::fromJson(item);
    } catch (const std::exception& e) {
        error = ::errorText(e);
        if (error.isEmpty())
            error = QStringLiteral("An unexpected error occurred");
    }
    if (!self || !isOpen())
        co_return;
    if (error.isEmpty())
        m_sessions = sessions;
    else
        m_error = error;
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<> SessionsSheet::_logoutSession(QString sessionId)
{
    QPointer<SessionsSheet> self(this);
    QString error;
    bool failed = false;
    try {
        co_await AuthService::instance().revokeSession(sessionId);
    } catch (const std::exception& e) {
        failed = true;
        error = ::errorText(e);
    }
    if (failed) {
        Notices::instance().showError(QStringLiteral("Failed to revoke session: ") + error);
        co_return;
    }
    if (!self || !isOpen())
        co_return;
    m_sessions.removeIf([&](const Session& session) { return session.sessionId == sessionId; });
    Q_EMIT changed();
    Notices::instance().show(QStringLiteral("Session revoked"), Palette::surface); // the default bar colour
}

QCoro::Task<> SessionsSheet::_logoutAllSessions()
{
    QPointer<SessionsSheet> self(this);
    QString error;
    bool failed = false;
    try {
        co_await AuthService::instance().revokeAllSessions();
    } catch (const std::exception& e) {
        failed = true;
        error = ::errorText(e);
    }
    if (failed) {
        Notices::instance().showError(QStringLiteral("Failed to revoke all sessions: ") + error);
        co_return;
    }
    if (self && isOpen())
        Sheets::instance().dismiss(m_sheetId);
}
