#pragma once
#include "Config.h"
#include "Jwt.h"
#include "Mailer.h"
#include "Metrics.h"
#include "Store.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvelle::server {

struct DeviceInfo;

struct HttpRequest
{
    std::string method, path, body;
    std::string authorization, forwardedFor, realIp, geoCity, geoCountry;
    std::string peerAddress;
};

struct HttpResponse
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string allow;      // for 405
    std::string retryAfter; // seconds, for 503
};

// The routes of the service: the routing table is in Routes.cpp, the handlers in Api.cpp. handle() blocks
// (database, password hashing), so callers run it off the I/O threads.
class Api
{
public:
    Api(const Config& cfg, Store& store, const Jwt& jwt, std::string codeKey, Mailer& mailer,
        Metrics& metrics);

    HttpResponse handle(const HttpRequest& req);
    uint64_t bodyLimit(const std::string& path) const;

    // Where a route runs. Hashing a password takes tens of milliseconds, so the routes that hash get threads
    // of their own with a bounded queue; every other route that touches the database runs on the worker pool,
    // so neither kind ever holds up an I/O thread (or the other kind).
    enum class Lane
    {
        Io,
        Database,
        Hashing
    };
    static Lane lane(const std::string& path);
    // The reply when the hashing queue is full.
    static HttpResponse busyReply();
    // Label used in metrics: the route pattern, never the raw path.
    static std::string routeLabel(const std::string& method, const std::string& path);

private:
    struct Authed
    {
        std::string userId, email, sessionId;
    };

    // One row of the routing table: a path, or a prefix and a "{parameter}" that stands for one more path
    // segment; a method; and its handler.
    struct Route
    {
        std::string_view pattern, method;
        HttpResponse (Api::*handler)(const HttpRequest&);
    };
    static std::span<const Route> routes();

    HttpResponse signup(const HttpRequest&);
    HttpResponse verify(const HttpRequest&);
    HttpResponse login(const HttpRequest&);
    HttpResponse forgotPassword(const HttpRequest&);
    HttpResponse resetPassword(const HttpRequest&);
    HttpResponse refresh(const HttpRequest&);
    HttpResponse validateAndRefresh(const HttpRequest&);
    HttpResponse sessions(const HttpRequest&);
    HttpResponse revokeSession(const HttpRequest&);
    HttpResponse revokeAllSessions(const HttpRequest&);
    HttpResponse deleteAccount(const HttpRequest&);
    HttpResponse upload(const HttpRequest&);
    HttpResponse download(const HttpRequest&);
    HttpResponse deleteVault(const HttpRequest&);
    HttpResponse healthz(const HttpRequest&);
    HttpResponse metrics(const HttpRequest&);
    HttpResponse page(const HttpRequest&);

    Authed authenticate(const HttpRequest&);
    std::string clientAddress(const HttpRequest&) const;
    std::string codeHash(const std::string& purpose, const std::string& email, const std::string& code) const;
    HttpResponse issueTokens(const User& user, const HttpRequest& req, const DeviceInfo& device);
    // A new access token for a refresh token; `failureText` answers a refresh token that is not valid.
    HttpResponse renewAccessToken(const HttpRequest&, const char* failureText);
    // Sends a code for `purpose`; a verification code carries the password hash it activates.
    void sendCode(const std::string& email, const std::string& purpose, const std::string& passwordHash);
    // Per-client limits: throw a 429 reply once the client is over them.
    void limitRequests(const HttpRequest&, const std::string& route);
    void limitWrongCodes(const std::string& client, int64_t now);
    // Counts a wrong code against the client and answers with `text`.
    HttpResponse wrongCode(const std::string& client, int64_t now, const char* text);

    const Config& cfg_;
    Store& store_;
    const Jwt& jwt_;
    std::string codeKey_;
    Mailer& mailer_;
    Metrics& metrics_;
    std::string dummyHash_;
};

} // namespace orvelle::server
