/*
 * Backs the dialog that chooses the cloud server address stored for this device. change() opens it
 * with the configured address, and cancel() closes it. When the address comes from the
 * environment, changeable() is false and both save paths refuse. Saving parses the typed address,
 * refuses while signed in, checks the server within a timeout and then stores it. Using the
 * default stores an empty URL without a server check. m_checking blocks a second save while one is
 * in progress.
 */
#include "ServerDialog.h"

#include "core/Attempt.h"
#include "core/SetIfChanged.h"
#include "services/AuthService.h"
#include "services/CloudConfig.h"
#include "services/ServerAddress.h"

#include <QPointer>

namespace {

// File-level, so setCheckTimeoutForTesting changes it for every dialog.
std::chrono::milliseconds g_checkTimeout = std::chrono::seconds(10);

} // namespace

ServerDialog::ServerDialog(QObject* parent) : QObject(parent) {}

QString ServerDialog::serverLineFor(const QUrl& url)
{
    return QStringLiteral("Server: ") + CloudConfig::displayName(url);
}

void ServerDialog::setCheckTimeoutForTesting(std::chrono::milliseconds timeout)
{
    // A zero or negative timeout falls back to ten seconds, so the check always keeps a limit.
    g_checkTimeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(std::chrono::seconds(10));
}

QString ServerDialog::serverLine() const
{
    return serverLineFor(CloudConfig::configuredBaseUrl());
}

bool ServerDialog::changeable() const
{
    return CloudConfig::baseUrlSource() != CloudConfig::Source::Environment;
}

QString ServerDialog::fixedNote() const
{
    return changeable() ? QString() : QStringLiteral("Set by ORVELLE_CLOUD_URL");
}

void ServerDialog::setAddress(const QString& address)
{
    setIfChanged(this, m_address, address, &ServerDialog::addressChanged);
}

void ServerDialog::setError(const QString& error)
{
    setIfChanged(this, m_error, error, &ServerDialog::errorChanged);
}

void ServerDialog::setChecking(bool checking)
{
    setIfChanged(this, m_checking, checking, &ServerDialog::checkingChanged);
}

void ServerDialog::change()
{
    if (!changeable())
        return;
    setAddress(CloudConfig::configuredBaseUrl().toString());
    setError({});
    // openChanged is emitted directly even when the dialog was already open, unlike keep, which
    // emits only on a change.
    m_open = true;
    Q_EMIT openChanged();
}

void ServerDialog::cancel()
{
    if (!m_open)
        return;
    m_open = false;
    setError({});
    Q_EMIT openChanged();
}

QCoro::Task<QString> ServerDialog::signedInRefusal()
{
    // An unreadable store holds no sign-in to protect.
    const auto signedIn = co_await attempt(AuthService::instance().isLoggedIn());
    co_return signedIn.valueOr(false) ? QStringLiteral("To use another server, sign out first.") : QString();
}

// The address is stored before the dialog closes. If setDeviceBaseUrl throws, the dialog stays
// open and the callers turn the exception into the error text.
void ServerDialog::keep(const QUrl& url)
{
    CloudConfig::setDeviceBaseUrl(url);
    Q_EMIT serverChanged();
    setIfChanged(this, m_open, false, &ServerDialog::openChanged);
}

QCoro::Task<bool> ServerDialog::_saveAddress()
{
    if (m_checking || !changeable())
        co_return false;
    const ServerAddress::Parsed parsed = ServerAddress::parse(m_address);
    if (!parsed.error.isEmpty()) {
        setError(parsed.error);
        co_return false;
    }
    setError({});
    setChecking(true);
    QPointer<ServerDialog> self(this);
    // The sign-in check runs first. The network check runs only when there was no refusal and the
    // dialog still exists.
    QString failure = co_await signedInRefusal();
    if (failure.isEmpty() && self)
        failure = co_await ServerAddress::check(m_network, parsed.url, g_checkTimeout);
    // If the dialog was destroyed during either await, it returns false without touching members.
    if (!self)
        co_return false;
    setChecking(false);
    if (failure.isEmpty()) {
        try {
            keep(parsed.url);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
    }
    // setError also runs on success, which clears any earlier message. The return value tells the
    // caller whether the address was saved.
    setError(failure);
    co_return failure.isEmpty();
}

// m_checking is never set here, so this path does not block a concurrent save, and it needs no
// address parse.
QCoro::Task<bool> ServerDialog::_useDefault()
{
    if (m_checking || !changeable())
        co_return false;
    QPointer<ServerDialog> self(this);
    const QString refusal = co_await signedInRefusal();
    if (!self)
        co_return false;
    QString failure = refusal;
    if (failure.isEmpty()) {
        try {
            keep(QUrl());
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
    }
    setError(failure);
    co_return failure.isEmpty();
}
