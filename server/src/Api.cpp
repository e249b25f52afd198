#include "Api.h"
#include "Clock.h"
#include "Crypto.h"
#include "FlatJson.h"
#include "Log.h"
#include "Utf8.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace orvelle::server {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kInvalidRequest = "Invalid request";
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
constexpr std::size_t kMaxDeviceText = 256;
constexpr std::size_t kMaxGeoText = 128;

struct ApiError {
    int status;
    std::string text;
};

HttpResponse jsonReply(int status, const json& body)
{
    HttpResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
}

HttpResponse errorReply(int status, const std::string& text) { return jsonReply(status, json{{"error", text}}); }

HttpResponse message(const std::string& text) { return jsonReply(200, json{{"message", text}}); }

json parseObject(const std::string& body)
{
    if (auto flat = parseFlatObject(body)) return std::move(*flat);
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw ApiError{400, kInvalidRequest};
    return j;
}

std::string requireString(const json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw ApiError{400, kInvalidRequest};
    return it->get<std::string>();
}

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string normalizeEmail(const std::string& s)
{
    std::string out = trim(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isValidEmail(const std::string& e)
{
    if (e.size() < 3 || e.size() > 254) return false;
    auto at = e.find('@');
    if (at == std::string::npos || at == 0 || at > 64 || e.find('@', at + 1) != std::string::npos) return false;
    std::string local = e.substr(0, at), domain = e.substr(at + 1);
    static const std::string localChars = "abcdefghijklmnopqrstuvwxyz0123456789.!#$%&'*+/=?^_`{|}~-";
    for (char c : local)
        if (localChars.find(c) == std::string::npos) return false;
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos) return false;
    if (domain.size() < 3 || domain.find('.') == std::string::npos) return false;
    std::size_t start = 0;
    while (start <= domain.size()) {
        auto dot = domain.find('.', start);
        std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        if (dot == std::string::npos) {
            if (label.size() < 2) return false;
            break;
        }
        start = dot + 1;
    }
    return true;
}

bool passwordMeetsRule(const std::string& p)
{
    std::size_t codePoints = 0;
    bool upper = false, digit = false, special = false;
    static const std::string specials = "!@#$%^&*(),.?\":{}|<>";
    for (unsigned char c : p) {
        if ((c & 0xC0) != 0x80) ++codePoints;
        if (c >= 'A' && c <= 'Z') upper = true;
        if (c >= '0' && c <= '9') digit = true;
        if (specials.find(static_cast<char>(c)) != std::string::npos) special = true;
    }
    return codePoints >= 8 && upper && digit && special;
}

bool isSixDigits(const std::string& s)
{
    if (s.size() != 6) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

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

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string defaultPage(const std::string& name)
{
    std::string title, body;
    if (name == "terms") {
        title = "Terms of Service";
        body = "<p>This Orvelle sync server stores your account and an encrypted copy of your vault so that your "
               "devices can keep it in step. Use it only for your own data and do not try to disrupt it.</p>"
               "<p>The service is provided as is, without warranty. The operator may end accounts that abuse it.</p>";
    } else if (name == "privacy") {
        title = "Privacy Policy";
        body = "<p>The server keeps your e-mail address, a salted Argon2id hash of your account password, your "
               "device sessions (device name, type, operating system and app version, network address and "
               "times) and the encrypted vault exactly as your device sent it.</p>"
               "<p>Your vault is encrypted on your device with your master password before upload. The server "
               "never receives the master password and cannot read the vault.</p>"
               "<p>Deleting your account removes the account, its sessions, codes and vault copy.</p>";
    } else {
        title = "Security";
        body = "<p>Vaults are encrypted and decrypted only on your devices. Account passwords are stored as "
               "Argon2id hashes, refresh tokens only as SHA-256 digests, and e-mail codes only as keyed "
               "hashes; codes expire after 15 minutes and after 5 wrong attempts.</p>"
               "<p>To report a vulnerability, contact the operator of this server.</p>";
    }
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>Orvelle - " +
           title + "</title></head>\n<body style=\"font-family: sans-serif; max-width: 40em; margin: 2em auto\">"
                   "<h1>" +
           title + "</h1>" + body + "</body></html>\n";
}

} // namespace

struct DeviceInfo {
    std::string id, name, type, osVersion, appVersion;
};

static DeviceInfo parseDeviceInfo(const json& body)
{
    auto it = body.find("device_info");
    if (it == body.end() || !it->is_object()) throw ApiError{400, kInvalidRequest};
    auto field = [&](const char* key, const char* fallback) -> std::string {
        auto f = it->find(key);
        if (f == it->end() || f->is_null()) return fallback;
        if (!f->is_string()) throw ApiError{400, kInvalidRequest};
        return validUtf8(f->get_ref<const std::string&>(), kMaxDeviceText);
    };
    return DeviceInfo{field("device_id", "unknown"), field("device_name", "Unknown Device"),
                      field("device_type", "unknown"), field("device_os_version", "unknown"),
                      field("app_version", "unknown")};
}

Api::Api(const Config& cfg, Store& store, const Jwt& jwt, std::string codeKey, Mailer& mailer, Metrics& metrics)
    : cfg_(cfg), store_(store), jwt_(jwt), codeKey_(std::move(codeKey)), mailer_(mailer), metrics_(metrics)
{
    // Unknown addresses are checked against this hash, so they cost as much as known ones.
    dummyHash_ = argon2Hash(randomBytes(24), cfg_.argon2);
}

uint64_t Api::bodyLimit(const std::string& path) const
{
    if (path == "/sync/upload") return cfg_.maxVaultBytes;
    return 64 * 1024;
}

Api::Lane Api::lane(const std::string& path)
{
    if (path == "/auth/signup" || path == "/auth/login" || path == "/auth/reset-password") return Lane::Hashing;
    if (path.rfind("/auth/", 0) == 0 || path.rfind("/sync/", 0) == 0 || path == "/healthz" || path == "/metrics")
        return Lane::Database;
    return Lane::Io;
}

HttpResponse Api::busyReply()
{
    HttpResponse r = errorReply(503, "Server busy. Try again shortly.");
    r.retryAfter = "1";
    return r;
}

std::string Api::routeLabel(const std::string& method, const std::string& path)
{
    static const char* known[] = {"/auth/signup",      "/auth/verify",          "/auth/login",
                                  "/auth/forgot-password", "/auth/reset-password", "/auth/refresh",
                                  "/auth/validate-and-refresh", "/auth/sessions", "/auth/delete-account",
                                  "/sync/upload",      "/sync/download",        "/sync/forgot-master-password",
                                  "/healthz",          "/metrics",              "/terms",
                                  "/privacy",          "/security"};
    (void)method;
    for (const char* k : known)
        if (path == k) return k;
    if (path.rfind("/auth/sessions/", 0) == 0) return "/auth/sessions/{session_id}";
    return "unmatched";
}

HttpResponse Api::handle(const HttpRequest& req)
{
    const std::string& p = req.path;
    const std::string& m = req.method;
    try {
        auto route = [&](std::initializer_list<const char*> allowed) -> bool {
            for (const char* a : allowed)
                if (m == a) return true;
            std::string allow;
            for (const char* a : allowed) allow += (allow.empty() ? "" : ", ") + std::string(a);
            HttpResponse r = errorReply(405, "Method not allowed");
            r.allow = allow;
            throw r;
        };
        if (p == "/auth/signup" && route({"POST"})) return signup(req);
        if (p == "/auth/verify" && route({"POST"})) return verify(req);
        if (p == "/auth/login" && route({"POST"})) return login(req);
        if (p == "/auth/forgot-password" && route({"POST"})) return forgotPassword(req);
        if (p == "/auth/reset-password" && route({"POST"})) return resetPassword(req);
        if (p == "/auth/refresh" && route({"POST"})) return refresh(req, "Invalid refresh token");
        if (p == "/auth/validate-and-refresh" && route({"POST"})) return refresh(req, "Session revoked or invalid");
        if (p == "/auth/sessions") {
            route({"GET", "DELETE"});
            return m == "GET" ? sessions(req) : revokeAllSessions(req);
        }
        if (p.rfind("/auth/sessions/", 0) == 0) {
            std::string id = p.substr(15);
            if (id.empty() || id.find('/') != std::string::npos) return errorReply(404, "Not found");
            route({"DELETE"});
            return revokeSession(req, id);
        }
        if (p == "/auth/delete-account" && route({"DELETE"})) return deleteAccount(req);
        if (p == "/sync/upload" && route({"POST"})) return upload(req);
        if (p == "/sync/download" && route({"GET"})) return download(req);
        if (p == "/sync/forgot-master-password" && route({"DELETE"})) return deleteVault(req);
        if (p == "/healthz" && route({"GET"})) return healthz();
        if (p == "/metrics" && route({"GET"})) return metrics(req);
        if ((p == "/terms" || p == "/privacy" || p == "/security") && route({"GET"})) return page(p.substr(1));
        return errorReply(404, "Not found");
    } catch (const ApiError& e) {
        return errorReply(e.status, e.text);
    } catch (const HttpResponse& r) {
        return r;
    } catch (const std::exception& e) {
        logLine("error: " + m + " " + p + ": " + e.what());
        return errorReply(500, "Internal server error");
    }
}

std::string Api::clientAddress(const HttpRequest& req) const
{
    if (cfg_.trustProxy) {
        // The proxy appends the address it saw, so the last entry is the one it vouches for.
        if (!req.forwardedFor.empty()) {
            auto comma = req.forwardedFor.rfind(',');
            std::string last = trim(comma == std::string::npos ? req.forwardedFor : req.forwardedFor.substr(comma + 1));
            if (!last.empty()) return last.substr(0, 64);
        }
        if (!req.realIp.empty()) return trim(req.realIp).substr(0, 64);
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
        mailer_.send({email, "Your Orvelle password reset code", "Your Orvelle password reset code is " + code});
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
        if (!req.geoCity.empty()) s.city = validUtf8(req.geoCity, kMaxGeoText);
        if (!req.geoCountry.empty()) s.country = validUtf8(req.geoCountry, kMaxGeoText);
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
    if (!isValidEmail(email)) return errorReply(400, kInvalidEmail);
    if (!passwordMeetsRule(password)) return errorReply(400, kPasswordRule);

    // Every branch hashes once and answers alike, so the reply does not tell whether the address is taken.
    std::string hash = argon2Hash(password, cfg_.argon2);
    int64_t now = Clock::nowMs();
    auto existing = store_.findUserByEmail(email);
    if (existing && existing->verified) {
        if (store_.noteMailSent(email, "signup-notice", now))
            mailer_.send({email, "Your Orvelle account",
                          "Someone tried to create an Orvelle account with this address, which already has one. "
                          "If it was you, log in, or use \"Forgot Password?\" to choose a new password. "
                          "Otherwise you can ignore this mail."});
        return message("Verification code sent");
    }
    // The code carries this password: whoever holds the code activates exactly the password it was sent for,
    // and another sign-up can only replace both together, with a new mail.
    if (!existing) store_.createUser(User{randomId(), email, hash, false}, now);
    sendCode(email, "verify", hash);
    return message("Verification code sent");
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
    if (!isSixDigits(code)) return wrongCode(client, now, kBadVerifyCode);
    auto password = store_.consumeCode(email, "verify", codeHash("verify", email, code), now);
    if (!password) return wrongCode(client, now, kBadVerifyCode);
    auto user = store_.markVerified(email, *password, now);
    if (!user) return errorReply(400, kBadVerifyCode);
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
    if (!user->verified) return errorReply(403, kUnverified);
    if (rehash) store_.setPasswordHash(user->id, argon2Hash(password, cfg_.argon2), now);
    return issueTokens(*user, req, device);
}

HttpResponse Api::forgotPassword(const HttpRequest& req)
{
    limitRequests(req, "forgot-password");
    json body = parseObject(req.body);
    std::string email = normalizeEmail(requireString(body, "email"));
    if (!isValidEmail(email)) return errorReply(400, kInvalidEmail);
    auto user = store_.findUserByEmail(email);
    // The code is stored for unknown addresses too (and never usable), so both cases do the same work.
    std::string code = randomDigits6();
    CodeIssue issued =
        store_.issueCode(email, "reset", codeHash("reset", email, code), std::nullopt, Clock::nowMs());
    if (user && issued == CodeIssue::Issued)
        mailer_.send({email, "Your Orvelle password reset code", "Your Orvelle password reset code is " + code});
    return message("If an account exists for this address, a reset code has been sent");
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
    if (!passwordMeetsRule(password)) return errorReply(400, kPasswordRule);
    if (!isSixDigits(code)) return wrongCode(client, Clock::nowMs(), kBadResetCode);
    std::string hash = argon2Hash(password, cfg_.argon2);
    int64_t now = Clock::nowMs();
    if (!store_.consumeCode(email, "reset", codeHash("reset", email, code), now))
        return wrongCode(client, now, kBadResetCode);
    if (!store_.resetPassword(email, hash, now)) return wrongCode(client, now, kBadResetCode);
    return message("Password has been reset");
}

HttpResponse Api::refresh(const HttpRequest& req, const char* failureText)
{
    json body = parseObject(req.body);
    std::string token = requireString(body, "refresh_token");
    int64_t now = Clock::nowMs();
    auto info = token.empty() ? std::nullopt : store_.useRefreshToken(sha256Hex(token), now);
    if (!info) return errorReply(401, failureText);
    AccessClaims claims{info->userId, info->email, info->sessionId, now / 1000, now / 1000 + cfg_.accessTokenTtlSeconds};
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
    case JwtStatus::Invalid: throw ApiError{401, kUnauthorized};
    case JwtStatus::Expired: throw ApiError{401, kTokenExpired};
    case JwtStatus::Valid: break;
    }
    auto info = store_.authenticateSession(claims.sid, claims.sub, now);
    if (!info) throw ApiError{401, kUnauthorized};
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
        if (s.city) o["city"] = *s.city;
        if (s.country) o["country"] = *s.country;
        o["created_at"] = s.createdAt;
        o["last_active"] = s.lastUsed;
        o["is_current"] = s.id == a.sessionId;
        list.push_back(std::move(o));
    }
    return jsonReply(200, list);
}

HttpResponse Api::revokeSession(const HttpRequest& req, const std::string& sessionId)
{
    Authed a = authenticate(req);
    if (!store_.deleteSession(a.userId, sessionId)) return errorReply(404, "Session not found");
    return message("Session revoked");
}

HttpResponse Api::revokeAllSessions(const HttpRequest& req)
{
    Authed a = authenticate(req);
    store_.deleteAllSessions(a.userId);
    return message("All sessions revoked");
}

HttpResponse Api::deleteAccount(const HttpRequest& req)
{
    Authed a = authenticate(req);
    store_.deleteAccount(a.userId, a.email);
    return message("Account deleted");
}

HttpResponse Api::upload(const HttpRequest& req)
{
    Authed a = authenticate(req);
    json body = parseObject(req.body);
    std::string data = requireString(body, "encryptedData");
    std::string salt = requireString(body, "salt");
    auto v = body.find("version");
    if (v == body.end() || !v->is_number_integer()) throw ApiError{400, kInvalidRequest};
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        throw ApiError{400, kInvalidRequest};
    int64_t now = Clock::nowMs();
    store_.upsertVault(a.userId, data, salt, v->get<int64_t>(), now);
    return jsonReply(200, json{{"lastModified", now}});
}

HttpResponse Api::download(const HttpRequest& req)
{
    Authed a = authenticate(req);
    auto vault = store_.getVault(a.userId);
    if (!vault) return errorReply(404, kNoVault);
    // The vault is usually Base64 text, which needs no escaping: copy it in one go instead of through the
    // JSON writer's per-character escaping, which dominates the cost of this route for large vaults.
    HttpResponse r;
    r.body.reserve(vault->encryptedData.size() + vault->salt.size() + 160);
    r.body += "{\"encryptedData\":";
    appendJsonString(r.body, vault->encryptedData);
    r.body += ",\"salt\":";
    appendJsonString(r.body, vault->salt);
    r.body += ",\"version\":" + std::to_string(vault->version) + ",\"createdAt\":" + std::to_string(vault->createdAt) +
              ",\"lastModified\":" + std::to_string(vault->lastModified) + "}";
    return r;
}

HttpResponse Api::deleteVault(const HttpRequest& req)
{
    Authed a = authenticate(req);
    if (!store_.deleteVault(a.userId)) return errorReply(404, kNoVault);
    return message("Vault deleted");
}

HttpResponse Api::healthz()
{
    if (!store_.ping()) return errorReply(503, "Database unavailable");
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

HttpResponse Api::page(const std::string& name)
{
    HttpResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body = readFile(cfg_.dataDir + "/pages/" + name + ".html");
    if (r.body.empty()) r.body = defaultPage(name);
    return r;
}

} // namespace orvelle::server
