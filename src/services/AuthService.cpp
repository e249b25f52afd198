/*
 * Runs the account operations against the cloud service and keeps the sign-in only in the secure
 * store. Account calls go through accountRequest. It first asks _setupInterceptors for a bearer
 * token, which may renew the access token with a plain, unauthenticated request through
 * renewAccessToken. It then sends through CloudHttp::send and turns any non-2xx reply into an
 * AppError whose text comes from _handleError. login and verifyEmail store the tokens from the
 * reply. logout, revokeAllSessions and deleteAccount clear the store, and only after the service
 * has accepted the request.
 */
#include "AuthService.h"

#include "core/AppError.h"
#include "services/AccessToken.h"
#include "services/CloudHttp.h"
#include "services/DeviceInfoService.h"
#include "services/SecureStore.h"

#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

// Used when a reply gives neither an "error" value nor any failure text.
const QString kUnexpected = QStringLiteral("An unexpected error occurred");

// A text field of a reply object; its absence is a failure of the operation.
QString requiredText(const std::optional<Json>& object, const char* key)
{
    if (object && object->is_object()) {
        const auto it = object->find(key);
        if (it != object->end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
    }
    // Any non-object reply, missing key or non-string value throws, for example `The server's
    // reply has no "token"`.
    throw AppError::plain(QStringLiteral("The server's reply has no \"%1\"").arg(QLatin1String(key)));
}

// The same lookup, but absence or a non-string value gives none instead of an error.
std::optional<QString> optionalText(const std::optional<Json>& object, const char* key)
{
    if (object && object->is_object()) {
        const auto it = object->find(key);
        if (it != object->end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
    }
    return std::nullopt;
}

// secretKey picks the name of the secret: "password" for login and signup, "code" for verifyEmail.
Json credentials(const char* secretKey, const QString& email, const QString& secret)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body[secretKey] = secret.toStdString();
    // getDeviceInfo catches its readers' exceptions and falls back to default values, so building
    // the body does not throw here.
    body["device_info"] = DeviceInfoService::instance().getDeviceInfo();
    return body;
}

// (Request bodies are built outside co_await expressions: GCC 12 miscompiles braced temporaries there.)
Json refreshTokenBody(const QString& refreshToken)
{
    Json body = Json::object();
    body["refresh_token"] = refreshToken.toStdString();
    return body;
}

} // namespace

AuthService& AuthService::instance()
{
    // Created on first call and never freed, so the reference stays valid until the program exits.
    static auto* service = new AuthService;
    return *service;
}

AuthService::AuthService() = default;

QString AuthService::_handleError(const CloudHttp::Reply& reply)
{
    // The "error" field is used only from a received JSON object. A string is shown as it is, and
    // any other value is shown as compact JSON, for example {"error":{"code":3}} gives {"code":3}.
    // An object with no "error" gives kUnexpected.
    if (reply.received && reply.json && reply.json->is_object()) {
        const auto error = reply.json->find("error");
        if (error == reply.json->end())
            return kUnexpected;
        return error->is_string() ? QString::fromStdString(error->get<std::string>())
                                  : QString::fromStdString(JsonUtil::compact(*error));
    }
    // Without a JSON object, the network layer's failure text is used, for example for a refused
    // connection.
    return reply.failure.isEmpty() ? kUnexpected : reply.failure;
}

QCoro::Task<std::optional<QString>> AuthService::_setupInterceptors()
{
    const std::optional<QString> token = co_await SecureStore::read(SecureStore::kAccessToken);
    // With no stored access token, the request is sent without an Authorization header and no
    // renewal is tried.
    if (!token)
        co_return std::nullopt;
    // isExpired treats an unreadable token as expired, so a malformed stored token is renewed too.
    if (!AccessToken::isExpired(*token))
        co_return token;
    const Renewal renewal = co_await renewAccessToken();
    if (renewal.token)
        co_return renewal.token;
    if (renewal.refused) {
        // Signing out happens before the throw, so the store is already cleared when the caller
        // sees "Session expired".
        co_await logout();
        throw AppError::verbatim(QStringLiteral("Session expired"));
    }
    // Holds the network or server text, and the stored tokens are left untouched.
    throw AppError::verbatim(renewal.failure);
}

QCoro::Task<QString> AuthService::_refreshToken()
{
    // Every outcome without a token, a refusal included, gives the same error here, and unlike
    // _setupInterceptors this never signs out.
    const Renewal renewal = co_await renewAccessToken();
    if (!renewal.token)
        throw AppError::plain(QStringLiteral("Failed to refresh token"));
    co_return *renewal.token;
}

QCoro::Task<AuthService::Renewal> AuthService::renewAccessToken()
{
    Renewal renewal;
    const std::optional<QString> refreshToken = co_await SecureStore::read(SecureStore::kRefreshToken);
    if (!refreshToken) {
        // Reached from _setupInterceptors when an access token is stored but no refresh token is,
        // which then signs out.
        renewal.refused = true; // nobody is signed in: there is no sign-in to keep
        co_return renewal;
    }
    Json body = refreshTokenBody(*refreshToken);
    // The renewal stands in for the request that needed it, so it gives up as soon as that request would.
    const CloudHttp::Reply reply =
        co_await plainRequest(QStringLiteral("/auth/refresh"), std::move(body), m_timeout);
    // Only a real 401 status counts as refusal. A time-out or a refused connection leaves received
    // false and falls through to failure.
    if (reply.received && reply.status == 401) {
        renewal.refused = true;
        co_return renewal;
    }
    if (!reply.succeeded()) {
        renewal.failure = _handleError(reply);
        co_return renewal;
    }
    renewal.token = optionalText(reply.json, "token");
    if (!renewal.token) {
        // A broken reply says nothing about the session: the stored token stays for the next attempt.
        renewal.failure = QStringLiteral("Failed to refresh token");
        co_return renewal;
    }
    // Only the access token is replaced; the stored refresh token stays as it was.
    co_await SecureStore::write(SecureStore::kAccessToken, renewal.token);
    co_return renewal;
}

QCoro::Task<CloudHttp::Reply> AuthService::accountRequest(QByteArray method, QString path,
                                                          std::optional<Json> body)
{
    CloudHttp::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    // Even GET and DELETE without a body carry the JSON content type.
    request.jsonContentTypeAlways = true;
    request.inactivityTimeout = m_timeout;
    // May throw "Session expired" or a failure text, and then nothing is sent.
    request.bearerToken = co_await _setupInterceptors();
    CloudHttp::Reply reply = co_await CloudHttp::send(m_network, std::move(request));
    // The thrown text is exactly what _handleError derives, so the user sees the server's "error"
    // or the network failure.
    if (!reply.succeeded())
        throw AppError::verbatim(_handleError(reply));
    co_return reply;
}

QCoro::Task<CloudHttp::Reply> AuthService::plainRequest(QString path, Json body,
                                                        std::chrono::milliseconds timeout)
{
    CloudHttp::Request request;
    // Always a POST with no bearer token, so this path never recurses into _setupInterceptors.
    request.method = "POST";
    request.path = std::move(path);
    request.body = std::move(body);
    request.inactivityTimeout = timeout;
    co_return co_await CloudHttp::send(m_network, std::move(request));
}

QCoro::Task<> AuthService::_saveTokens(std::optional<QString> accessToken,
                                       std::optional<QString> refreshToken, std::optional<QString> userId)
{
    // Each write finishes before the next starts, in the order access token, refresh token, user
    // id.
    co_await SecureStore::write(SecureStore::kAccessToken, accessToken);
    co_await SecureStore::write(SecureStore::kRefreshToken, refreshToken);
    co_await SecureStore::write(SecureStore::kUserId, userId);
}

QCoro::Task<> AuthService::saveTokensFromReply(const Json& reply)
{
    // All three values are read before any write, so a reply missing "token", "refresh_token" or
    // "user"."id" throws and leaves the store as it was.
    const std::optional<Json> object = reply;
    const QString token = requiredText(object, "token");
    const QString refreshToken = requiredText(object, "refresh_token");
    const auto user = reply.find("user");
    const QString userId =
        requiredText(user == reply.end() ? std::nullopt : std::optional<Json>(*user), "id");
    co_await _saveTokens(token, refreshToken, userId);
}

QCoro::Task<> AuthService::login(QString email, QString password)
{
    const CloudHttp::Reply reply = co_await accountRequest("POST", QStringLiteral("/auth/login"),
                                                           credentials("password", email, password));
    // A successful reply without a parsable JSON body becomes null here, which fails as "no
    // \"token\"".
    co_await saveTokensFromReply(reply.json.value_or(Json()));
}

QCoro::Task<> AuthService::signup(QString email, QString password)
{
    // Nothing is stored: signing in happens later, through verifyEmail or login.
    co_await accountRequest("POST", QStringLiteral("/auth/signup"), credentials("password", email, password));
}

QCoro::Task<> AuthService::verifyEmail(QString email, QString code)
{
    const CloudHttp::Reply reply =
        co_await accountRequest("POST", QStringLiteral("/auth/verify"), credentials("code", email, code));
    // A reply without both tokens verifies the address without signing in.
    if (optionalText(reply.json, "token") && optionalText(reply.json, "refresh_token"))
        co_await saveTokensFromReply(*reply.json);
}

QCoro::Task<> AuthService::forgotPassword(QString email)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    co_await accountRequest("POST", QStringLiteral("/auth/forgot-password"), std::move(body));
}

QCoro::Task<> AuthService::resetPassword(QString email, QString code, QString newPassword)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["code"] = code.toStdString();
    body["new_password"] = newPassword.toStdString();
    co_await accountRequest("POST", QStringLiteral("/auth/reset-password"), std::move(body));
}

QCoro::Task<Json> AuthService::getSessions()
{
    const CloudHttp::Reply reply =
        co_await accountRequest("GET", QStringLiteral("/auth/sessions"), std::nullopt);
    // Every element must be an object: [{"id":"a"}, 5] is rejected whole, while an empty array is
    // returned as is.
    if (!reply.json || !reply.json->is_array() ||
        !std::all_of(reply.json->begin(), reply.json->end(),
                     [](const Json& item) { return item.is_object(); }))
        throw AppError::plain(QStringLiteral("The server's reply is not a list of sessions"));
    co_return *reply.json;
}

QCoro::Task<> AuthService::revokeSession(QString sessionId)
{
    // The id is one path segment, whatever characters it holds.
    co_await accountRequest(
        "DELETE", QStringLiteral("/auth/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId)),
        std::nullopt);
}

QCoro::Task<> AuthService::revokeAllSessions()
{
    co_await accountRequest("DELETE", QStringLiteral("/auth/sessions"), std::nullopt);
    // If the service refuses, accountRequest throws first and the local sign-in stays.
    co_await logout();
}

QCoro::Task<> AuthService::deleteAccount()
{
    co_await accountRequest("DELETE", QStringLiteral("/auth/delete-account"), std::nullopt);
    // The store is cleared only after the service confirms the deletion.
    co_await SecureStore::clearAll();
}

QCoro::Task<> AuthService::validateAndRefreshSession()
{
    // Unlike renewal, a missing refresh token is an error here, and the store is not cleared.
    const std::optional<QString> refreshToken = co_await SecureStore::read(SecureStore::kRefreshToken);
    if (!refreshToken)
        throw AppError::verbatim(QStringLiteral("No refresh token found"));
    Json body = refreshTokenBody(*refreshToken);
    const CloudHttp::Reply reply =
        co_await plainRequest(QStringLiteral("/auth/validate-and-refresh"), std::move(body));
    if (reply.received && reply.status == 401)
        throw AppError::verbatim(QStringLiteral("Session revoked or invalid"));
    if (!reply.succeeded())
        throw AppError::verbatim(
            QStringLiteral("Session validation failed: ") +
            (reply.failure.isEmpty() ? QStringLiteral("HTTP status %1").arg(reply.status) : reply.failure));
    co_await SecureStore::write(SecureStore::kAccessToken, optionalText(reply.json, "token"));
}

QCoro::Task<> AuthService::logout()
{
    co_await SecureStore::clearAll();
}

QCoro::Task<bool> AuthService::isLoggedIn()
{
    // Signed in means a refresh token is stored; whether an access token is present or expired
    // does not matter.
    co_return (co_await SecureStore::read(SecureStore::kRefreshToken)).has_value();
}

QCoro::Task<std::optional<QString>> AuthService::getAccessToken()
{
    co_return co_await SecureStore::read(SecureStore::kAccessToken);
}

QCoro::Task<std::optional<QString>> AuthService::getUserEmail()
{
    const std::optional<QString> token = co_await SecureStore::read(SecureStore::kAccessToken);
    // An expired or unreadable access token gives none, without trying a renewal or using the
    // network.
    if (!token || AccessToken::isExpired(*token))
        co_return std::nullopt;
    co_return AccessToken::email(*token);
}
