#pragma once

#include "core/Json.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <optional>

namespace CloudHttp {
struct Reply;
}

// The client of the cloud service's account interface. Being signed in means a refresh token is in
// the secure store; nothing about the account is kept in memory. Failed requests fail with an error
// whose text is exactly what the user is shown.
class AuthService : public QObject
{
    Q_OBJECT

public:
    static AuthService& instance();

    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> signup(QString email, QString password);
    QCoro::Task<> verifyEmail(QString email, QString code);
    QCoro::Task<> forgotPassword(QString email);
    QCoro::Task<> resetPassword(QString email, QString code, QString newPassword);
    QCoro::Task<Json> getSessions();
    QCoro::Task<> revokeSession(QString sessionId);
    QCoro::Task<> revokeAllSessions();
    QCoro::Task<> deleteAccount();
    QCoro::Task<> validateAndRefreshSession();

    QCoro::Task<> logout();
    QCoro::Task<bool> isLoggedIn();
    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getUserEmail();

    // The access token to send: the stored one, renewed first when it has expired; none when no token
    // is stored. Every request of the account client runs it, and so does the sync client.
    // Only the service's refusal of the refresh token (401), or having none, signs out; the request then
    // fails with "Session expired". When the service cannot be reached, times out or fails (5xx), the
    // tokens stay and the request fails with that failure's text: being offline never signs anyone out.
    QCoro::Task<std::optional<QString>> _setupInterceptors();
    // Fails with "Failed to refresh token" whatever went wrong; the stored tokens stay.
    QCoro::Task<QString> _refreshToken();

    static QString _handleError(const CloudHttp::Reply& reply);

    // Time-out of the account client's requests (no progress for this long); tests shorten it.
    void setTimeoutForTesting(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    AuthService();

    // The outcome of one renewal: a new token, a refusal of the refresh token, or a failure to get an
    // answer (no connection, a time-out, a server error, a reply without a token).
    struct Renewal
    {
        std::optional<QString> token;
        bool refused = false;
        QString failure;
    };
    QCoro::Task<Renewal> renewAccessToken();

    // A request of the account client: prepared, sent, and turned into an error unless it succeeded.
    QCoro::Task<CloudHttp::Reply> accountRequest(QByteArray method, QString path, std::optional<Json> body);
    // A request of the plain client: no preparation, and no time-out unless one is given.
    QCoro::Task<CloudHttp::Reply>
    plainRequest(QString path, Json body, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    QCoro::Task<> _saveTokens(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                              std::optional<QString> userId);
    QCoro::Task<> saveTokensFromReply(const Json& reply);

    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_timeout{10000};
};
