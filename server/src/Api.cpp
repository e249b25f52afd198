#include "Api.h"

#include "Clock.h"
#include "Crypto.h"
#include "FlatJson.h"
#include "Pages.h"
#include "Replies.h"
#include "Utf8.h"
#include "Validation.h"

#include <nlohmann/json.hpp>

namespace orvelle::server {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kInvalidEmail = "Please enter a valid email";
constexpr const char* kPasswordRule =
    "Password must contain at least 8 characters, 1 uppercase letter, 1 number, and 1 special character";
constexpr const char* kBadVerifyCode = "Invalid or expired verification code";
constexpr const char* kBadResetCode = "Invalid or expired reset code";
constexpr const char* kBadLogin = "Invalid email or password";
constexpr const char* kUnverified = "Please verify your email before logging in";
constexpr const char* kTooMany = "Too many attempts. Try again later.";
constexpr const char* kUnauthorized = "Unauthorized";
constexpr const char* kTokenExpired = "Token expired";
constexpr const char* kNoVault = "No vault found";

constexpr int64_t kMaxLoginFailuresPerAddress = 10;
constexpr int64_t kMaxLoginFailuresPerClient = 100;
// Per client address: requests to each of sign-up, forgot-password and reset-password in an hour, and wrong
// codes at verify and reset-password together in 15 minutes.
constexpr int64_t kMaxRequestsPerClient = 20;
constexpr int64_t kMaxWrongCodesPerClient = 100;
constexpr std::size_t kMaxGeoText = 128;

void appendJsonString(std::string& out, const std::string& text)
{
    if (isPlainJsonText(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

} // namespace

Api::Api(const Config& cfg, Store& store, const Jwt& jwt, std::string codeKey, Mailer& mailer,
         Metrics& metrics)
    : cfg_(cfg), store_(store), jwt_(jwt), codeKey_(std::move(codeKey)), mailer_(mailer), metrics_(metrics)
{
    // Unknown addresses are checked against this hash, so they cost as much as known ones.
    dummyHash_ = argon2Hash(randomBytes(24), cfg_.argon2);
}

std::string Api::clientAddress(const HttpRequest& req) const
{
    if (cfg_.trustProxy) {
        // The proxy appends the address it saw, so the last entry is the one it vouches for.
        if (!req.forwardedFor.empty()) {
            auto comma = req.forwardedFor.rfind(',');
            std::string last =
                trim(comma == std::string::npos ? req.forwardedFor : req.forwardedFor.substr(comma + 1));
            if (!last.empty())
                return last.substr(0, 64);
        }
        if (!req.realIp.empty())
            return trim(req.realIp).substr(0, 64);
    }
    return req.peerAddress;
}

std::string Api::codeHash(const std::string& purpose, const std::string& email, const std::string& code) const
{
    return hexEncode(hmacSha256(codeKey_, "orvelle-code\n" + purpose + "\n" + email + "\n" + code));
}

void Api::limitRequests(const HttpRequest& req, const std::string& route)
{
    if (!store_.takeEvent(route + ":" + clientAddress(req), kMaxRequestsPerClient,
                          Store::kClientRequestWindowMs, Clock::nowMs()))
        throw ApiError{429, kTooMany};
}

void Api::limitWrongCodes(const std::string& client, int64_t now)
{
    if (store_.countEvents("wrong-code:" + client, Store::kWrongCodeWindowMs, now) >= kMaxWrongCodesPerClient)
        throw ApiError{429, kTooMany};
}

HttpResponse Api::wrongCode(const std::string& client, int64_t now, const char* text)
{
    store_.recordEvents({"wrong-code:" + client}, now);
    return errorReply(400, text);
}

void Api::sendCode(const std::string& email, const std::string& purpose, const std::string& passwordHash)
{
    std::string code = randomDigits6();
    if (store_.issueCode(email, purpose, codeHash(purpose, email, code), passwordHash, Clock::nowMs()) !=
        CodeIssue::Issued)
        return; // inside the minute or over the daily limit: same reply, nothing sent, nothing changed
    if (purpose == "verify")
        mailer_.send({email, "Your Orvelle verification code", "Your Orvelle verification code is " + code});
    else
        mailer_.send(
            {email, "Your Orvelle password reset code", "Your Orvelle password reset code is " + code});
}

HttpResponse Api::issueTokens(const User& user, const HttpRequest& req, const DeviceInfo& device)
{
    int64_t now = Clock::nowMs();
    SessionRecord s;
    s.id = randomId();
    s.userId = user.id;
    std::string refreshToken = base64UrlEncode(randomBytes(32));
    s.refreshHash = sha256Hex(refreshToken);
    s.deviceId = device.id;
    s.deviceName = device.name;
    s.deviceType = device.type;
    s.deviceOsVersion = device.osVersion;
    s.appVersion = device.appVersion;
    s.clientAddress = clientAddress(req);
    if (cfg_.trustProxy) {
        if (!req.geoCity.empty())
            s.city = validUtf8(req.geoCity, kMaxGeoText);
        if (!req.geoCountry.empty())
            s.country = validUtf8(req.geoCountry, kMaxGeoText);
    }
    s.createdAt = now;
    s.lastUsed = now;
    store_.createSession(s);
    AccessClaims claims{user.id, user.email, s.id, now / 1000, now / 1000 + cfg_.accessTokenTtlSeconds};
    return jsonReply(200, json{{"token", jwt_.sign(claims)},
                               {"refresh_token", refreshToken},
                               {"user", {{"id", user.id}, {"email", user.email}}}});
}

HttpResponse Api::signup(const HttpRequest& req)
{
    limitRequests(req, "signup");
    json body = parseObject(req.body);
    std::string email = normalizeEmail(requireString(body, "email"));
    std::string password = requireString(body, "password");
    parseDeviceInfo(body);
    if (!isValidEmail(email))
        return errorReply(400, kInvalidEmail);
    if (!passwordMeetsRule(password))
        return errorReply(400, kPasswordRule);

    // Every branch hashes once and answers alike, so the reply does not tell whether the address is taken.
    std::string hash = argon2Hash(password, cfg_.argon2);
    int64_t now = Clock::nowMs();
    auto existing = store_.findUserByEmail(email);
    if (existing && existing->verified) {
        if (store_.noteMailSent(email, "signup-notice", now))
            mailer_.send(
                {email, "Your Orvelle account",
                 "Someone tried to create an Orvelle account with this address, which already has one. "
                 "If it was you, log in, or use \"Forgot Password?\" to choose a new password. "
                 "Otherwise you can ignore this mail."});
        return messageReply("Verification code sent");
    }
    // The code carries this password: whoever holds the code activates exactly the password it was sent for,
    // and another sign-up can only replace both together, with a new mail.
    if (!existing)
        store_.createUser(User{randomId(), email, hash, false}, now);
    sendCode(email, "verify", hash);
    return messageReply("Verification code sent");
}

HttpResponse Api::verify(const HttpRequest& req)
{
    json body = parseObject(req.body);
    std::string email = normalizeEmail(requireString(body, "email"));
    std::string code = trim(requireString(body, "code"));
    DeviceInfo device = parseDeviceInfo(body);
    std::string client = clientAddress(req);
    int64_t now = Clock::nowMs();
    limitWrongCodes(client, now);
    if (!isSixDigits(code))
        return wrongCode(client, now, kBadVerifyCode);
    auto password = store_.consumeCode(email, "verify", codeHash("verify", email, code), now);
    if (!password)
        return wrongCode(client, now, kBadVerifyCode);
    auto user = store_.markVerified(email, *password, now);
    if (!user)
        return errorReply(400, kBadVerifyCode);
    return issueTokens(*user, req, device);
}

HttpResponse Api::login(const HttpRequest& req)
{
    json body = parseObject(req.body);
    std::string email = normalizeEmail(requireString(body, "email"));
    std::string password = requireString(body, "password");
    DeviceInfo device = parseDeviceInfo(body);
    std::string client = clientAddress(req);
    int64_t now = Clock::nowMs();
    std::string emailKey = "email:" + email, clientKey = "client:" + client;
    if (store_.countLoginFailures(emailKey, now) >= kMaxLoginFailuresPerAddress ||
        store_.countLoginFailures(clientKey, now) >= kMaxLoginFailuresPerClient)
        return errorReply(429, kTooMany);

    auto user = store_.findUserByEmail(email);
    bool rehash = false;
    bool ok = argon2Verify(password, user ? user->passwordHash : dummyHash_, cfg_.argon2, &rehash) && user;
    if (!ok) {
        store_.recordLoginFailure({emailKey, clientKey}, now);
        return errorReply(401, kBadLogin);
    }
    if (!user->verified)
        return errorReply(403, kUnverified);
    if (rehash)
        store_.setPasswordHash(user->id, argon2Hash(password, cfg_.argon2), now);
    return issueTokens(*user, req, device);
}

HttpResponse Api::forgotPassword(const HttpRequest& req)
{
    limitRequests(req, "forgot-password");
    json body = parseObject(req.body);
    std::string email = normalizeEmail(requireString(body, "email"));
    if (!isValidEmail(email))
        return errorReply(400, kInvalidEmail);
    auto user = store_.findUserByEmail(email);
    // The code is stored for unknown addresses too (and never usable), so both cases do the same work.
    std::string code = randomDigits6();
    CodeIssue issued =
        store_.issueCode(email, "reset", codeHash("reset", email, code), std::nullopt, Clock::nowMs());
    if (user && issued == CodeIssue::Issued)
        mailer_.send(
            {email, "Your Orvelle password reset code", "Your Orvelle password reset code is " + code});
    return messageReply("If an account exists for this address, a reset code has been sent");
}

HttpResponse Api::resetPassword(const HttpRequest& req)
{
    limitRequests(req, "reset-password");
    json body = parseObject(req.body);
    std::string email = normalizeEmail(requireString(body, "email"));
    std::string code = trim(requireString(body, "code"));
    std::string password = requireString(body, "new_password");
    std::string client = clientAddress(req);
    limitWrongCodes(client, Clock::nowMs());
    if (!passwordMeetsRule(password))
        return errorReply(400, kPasswordRule);
    if (!isSixDigits(code))
        return wrongCode(client, Clock::nowMs(), kBadResetCode);
    std::string hash = argon2Hash(password, cfg_.argon2);
    int64_t now = Clock::nowMs();
    if (!store_.consumeCode(email, "reset", codeHash("reset", email, code), now))
        return wrongCode(client, now, kBadResetCode);
    if (!store_.resetPassword(email, hash, now))
        return wrongCode(client, now, kBadResetCode);
    return messageReply("Password has been reset");
}

HttpResponse Api::refresh(const HttpRequest& req)
{
    return renewAccessToken(req, "Invalid refresh token");
}

HttpResponse Api::validateAndRefresh(const HttpRequest& req)
{
    return renewAccessToken(req, "Session revoked or invalid");
}

HttpResponse Api::renewAccessToken(const HttpRequest& req, const char* failureText)
{
    json body = parseObject(req.body);
    std::string token = requireString(body, "refresh_token");
    int64_t now = Clock::nowMs();
    auto info = token.empty() ? std::nullopt : store_.useRefreshToken(sha256Hex(token), now);
    if (!info)
        return errorReply(401, failureText);
    AccessClaims claims{info->userId, info->email, info->sessionId, now / 1000,
                        now / 1000 + cfg_.accessTokenTtlSeconds};
    return jsonReply(200, json{{"token", jwt_.sign(claims)}});
}

Api::Authed Api::authenticate(const HttpRequest& req)
{
    const std::string& h = req.authorization;
    if (h.size() < 8 || !(h[0] == 'B' || h[0] == 'b') || h.compare(1, 6, "earer ") != 0)
        throw ApiError{401, kUnauthorized};
    std::string token = trim(h.substr(7));
    AccessClaims claims;
    int64_t now = Clock::nowMs();
    switch (jwt_.verify(token, now / 1000, claims)) {
    case JwtStatus::Invalid:
        throw ApiError{401, kUnauthorized};
    case JwtStatus::Expired:
        throw ApiError{401, kTokenExpired};
    case JwtStatus::Valid:
        break;
    }
    auto info = store_.authenticateSession(claims.sid, claims.sub, now);
    if (!info)
        throw ApiError{401, kUnauthorized};
    return Authed{info->userId, info->email, claims.sid};
}

HttpResponse Api::sessions(const HttpRequest& req)
{
    Authed a = authenticate(req);
    json list = json::array();
    for (const auto& s : store_.listSessions(a.userId)) {
        json o = {{"session_id", s.id},
                  {"device_name", s.deviceName},
                  {"device_type", s.deviceType},
                  {"device_os_version", s.deviceOsVersion},
                  {"app_version", s.appVersion}};
        if (s.city)
            o["city"] = *s.city;
        if (s.country)
            o["country"] = *s.country;
        o["created_at"] = s.createdAt;
        o["last_active"] = s.lastUsed;
        o["is_current"] = s.id == a.sessionId;
        list.push_back(std::move(o));
    }
    return jsonReply(200, list);
}

HttpResponse Api::revokeSession(const HttpRequest& req)
{
    Authed a = authenticate(req);
    // The last path segment: the routing table lets only one, non-empty, through.
    const std::string sessionId = req.path.substr(req.path.rfind('/') + 1);
    if (!store_.deleteSession(a.userId, sessionId))
        return errorReply(404, "Session not found");
    return messageReply("Session revoked");
}

HttpResponse Api::revokeAllSessions(const HttpRequest& req)
{
    Authed a = authenticate(req);
    store_.deleteAllSessions(a.userId);
    return messageReply("All sessions revoked");
}

HttpResponse Api::deleteAccount(const HttpRequest& req)
{
    Authed a = authenticate(req);
    store_.deleteAccount(a.userId, a.email);
    return messageReply("Account deleted");
}

HttpResponse Api::upload(const HttpRequest& req)
{
    Authed a = authenticate(req);
    // The vault is tens of kilobytes: when the body has the plain shape (see FlatJson.h) its texts are used
    // where they lie in the body, without a JSON document or a copy; the general parser takes the rest.
    std::string_view data, salt;
    int64_t version = 0;
    std::string generalData, generalSalt;
    if (auto members = readFlatObject(req.body)) {
        const FlatValue* d = findMember(*members, "encryptedData");
        const FlatValue* s = findMember(*members, "salt");
        const FlatValue* v = findMember(*members, "version");
        if (!d || !s || !v || !std::holds_alternative<std::string_view>(*d) ||
            !std::holds_alternative<std::string_view>(*s) || !std::holds_alternative<std::uint64_t>(*v))
            throw ApiError{400, kInvalidRequest};
        data = std::get<std::string_view>(*d);
        salt = std::get<std::string_view>(*s);
        version = static_cast<int64_t>(std::get<std::uint64_t>(*v)); // at most 18 digits
    } else {
        json body = parseObject(req.body);
        generalData = requireString(body, "encryptedData");
        generalSalt = requireString(body, "salt");
        auto v = body.find("version");
        if (v == body.end() || !v->is_number_integer())
            throw ApiError{400, kInvalidRequest};
        if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            throw ApiError{400, kInvalidRequest};
        data = generalData;
        salt = generalSalt;
        version = v->get<int64_t>();
    }
    int64_t now = Clock::nowMs();
    store_.upsertVault(a.userId, data, salt, version, now);
    return jsonReply(200, json{{"lastModified", now}});
}

HttpResponse Api::download(const HttpRequest& req)
{
    Authed a = authenticate(req);
    auto vault = store_.getVault(a.userId);
    if (!vault)
        return errorReply(404, kNoVault);
    // The vault is usually Base64 text, which needs no escaping: copy it in one go instead of through the
    // JSON writer's per-character escaping, which dominates the cost of this route for large vaults.
    HttpResponse r;
    r.body.reserve(vault->encryptedData.size() + vault->salt.size() + 160);
    r.body += "{\"encryptedData\":";
    appendJsonString(r.body, vault->encryptedData);
    r.body += ",\"salt\":";
    appendJsonString(r.body, vault->salt);
    r.body += ",\"version\":" + std::to_string(vault->version) +
              ",\"createdAt\":" + std::to_string(vault->createdAt) +
              ",\"lastModified\":" + std::to_string(vault->lastModified) + "}";
    return r;
}

HttpResponse Api::deleteVault(const HttpRequest& req)
{
    Authed a = authenticate(req);
    if (!store_.deleteVault(a.userId))
        return errorReply(404, kNoVault);
    return messageReply("Vault deleted");
}

HttpResponse Api::healthz(const HttpRequest&)
{
    if (!store_.ping())
        return errorReply(503, "Database unavailable");
    return jsonReply(200, json{{"status", "ok"}});
}

HttpResponse Api::metrics(const HttpRequest& req)
{
    if (!cfg_.metricsToken.empty()) {
        // Digests of equal length, compared in constant time, so neither the token nor its length leaks.
        const std::string& h = req.authorization;
        bool bearer = h.size() > 7 && (h[0] == 'B' || h[0] == 'b') && h.compare(1, 6, "earer ") == 0;
        if (!bearer || !constantTimeEqual(sha256(trim(h.substr(7))), sha256(cfg_.metricsToken)))
            return errorReply(401, kUnauthorized);
    }
    HttpResponse r;
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = metrics_.render(store_.countAccounts(), store_.vaultBytes());
    return r;
}

HttpResponse Api::page(const HttpRequest& req)
{
    HttpResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body = pageHtml(cfg_.dataDir, req.path.substr(1));
    return r;
}

} // namespace orvelle::server
