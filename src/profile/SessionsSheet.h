/*
 * Exposes the account's device sessions to QML as a sheet controller. initState starts the load.
 * Every property reports through the single changed signal, so QML re-reads loading, errorText and
 * sessions together.
 */
#pragma once

#include "app/SheetController.h"
#include "profile/Session.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The device sessions sheet: loads the account's sessions once when it opens, revokes one (and drops
// it from the list) or all of them.
class SessionsSheet : public SheetController
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SessionsSheetController)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList sessions READ sessionList NOTIFY changed)

public:
    using SheetController::SheetController;

    void initState() override { _loadSessions(); }

    bool loading() const { return m_loading; }
    QString errorText() const { return m_error; }
    const QList<Session>& sessions() const { return m_sessions; }
    QVariantList sessionList() const;

    // The returned task is dropped: QML gets no result from this call, and learns the outcome only
    // through changed.
    Q_INVOKABLE void logoutSession(const QString& sessionId) { _logoutSession(sessionId); }
    Q_INVOKABLE void logoutAllSessions() { _logoutAllSessions(); }
    Q_INVOKABLE void close() { dismissSheet(); }

    QCoro::Task<> _loadSessions();
    QCoro::Task<> _logoutSession(QString sessionId);
    QCoro::Task<> _logoutAllSessions();

Q_SIGNALS:
    void changed();

private:
    // Starts true, so the sheet reads as loading before any load has run.
    bool m_loading = true;
    QString m_error;
    QList<Session> m_sessions;
};
