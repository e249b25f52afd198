// The routing table, and what the HTTP layer asks of a path before a handler runs: its lane, its body limit
// and its metrics label.
#include "Api.h"
#include "Log.h"
#include "Replies.h"

namespace orvelle::server {

namespace {

constexpr std::string_view kUnmatched = "unmatched";

// The part of a pattern before its "{parameter}": the whole pattern when it has none.
std::string_view fixedPart(std::string_view pattern)
{
    return pattern.substr(0, pattern.find('{'));
}

} // namespace

std::span<const Api::Route> Api::routes()
{
    // Rows of one pattern stay together; their order gives the order of the methods in a 405's Allow.
    static const Route table[] = {
        {"/auth/signup", "POST", &Api::signup},
        {"/auth/verify", "POST", &Api::verify},
        {"/auth/login", "POST", &Api::login},
        {"/auth/forgot-password", "POST", &Api::forgotPassword},
        {"/auth/reset-password", "POST", &Api::resetPassword},
        {"/auth/refresh", "POST", &Api::refresh},
        {"/auth/validate-and-refresh", "POST", &Api::validateAndRefresh},
        {"/auth/sessions", "GET", &Api::sessions},
        {"/auth/sessions", "DELETE", &Api::revokeAllSessions},
        {"/auth/sessions/{session_id}", "DELETE", &Api::revokeSession},
        {"/auth/delete-account", "DELETE", &Api::deleteAccount},
        {"/sync/upload", "POST", &Api::upload},
        {"/sync/download", "GET", &Api::download},
        {"/sync/forgot-master-password", "DELETE", &Api::deleteVault},
        {"/healthz", "GET", &Api::healthz},
        {"/metrics", "GET", &Api::metrics},
        {"/terms", "GET", &Api::page},
        {"/privacy", "GET", &Api::page},
        {"/security", "GET", &Api::page},
    };
    return table;
}

std::string Api::routeLabel(const std::string& method, const std::string& path)
{
    (void)method;
    for (const Route& route : routes()) {
        const std::string_view fixed = fixedPart(route.pattern);
        if (fixed.size() == route.pattern.size() ? path == fixed : path.starts_with(fixed))
            return std::string(route.pattern);
    }
    return std::string(kUnmatched);
}

HttpResponse Api::handle(const HttpRequest& req)
{
    const std::string& p = req.path;
    const std::string& m = req.method;
    try {
        const std::string pattern = routeLabel(m, p);
        if (pattern == kUnmatched)
            return errorReply(404, "Not found");
        // A parameter is one path segment, never empty.
        const std::string_view parameter = std::string_view(p).substr(fixedPart(pattern).size());
        if (pattern.find('{') != std::string::npos &&
            (parameter.empty() || parameter.find('/') != parameter.npos))
            return errorReply(404, "Not found");
        std::string allow;
        for (const Route& route : routes()) {
            if (route.pattern != pattern)
                continue;
            if (route.method == m)
                return (this->*route.handler)(req);
            allow += (allow.empty() ? "" : ", ") + std::string(route.method);
        }
        HttpResponse r = errorReply(405, "Method not allowed");
        r.allow = allow;
        return r;
    } catch (const ApiError& e) {
        return errorReply(e.status, e.text);
    } catch (const std::exception& e) {
        logLine("error: " + m + " " + p + ": " + e.what());
        return errorReply(500, "Internal server error");
    }
}

uint64_t Api::bodyLimit(const std::string& path) const
{
    if (path == "/sync/upload")
        return cfg_.maxVaultBytes;
    return 64 * 1024;
}

Api::Lane Api::lane(const std::string& path)
{
    if (path == "/auth/signup" || path == "/auth/login" || path == "/auth/reset-password")
        return Lane::Hashing;
    if (path.rfind("/auth/", 0) == 0 || path.rfind("/sync/", 0) == 0 || path == "/healthz" ||
        path == "/metrics")
        return Lane::Database;
    return Lane::Io;
}

HttpResponse Api::busyReply()
{
    HttpResponse r = errorReply(503, "Server busy. Try again shortly.");
    r.retryAfter = "1";
    return r;
}

} // namespace orvelle::server
