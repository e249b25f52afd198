#include "Store.h"

#include "Crypto.h"

namespace orvelle::server {

namespace {

const char* const kMigrations[] = {
    // 1: first schema
    R"(CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL,
        verified BIGINT NOT NULL DEFAULT 0,
        created_at BIGINT NOT NULL,
        updated_at BIGINT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS sessions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        refresh_hash TEXT NOT NULL UNIQUE,
        device_id TEXT NOT NULL,
        device_name TEXT NOT NULL,
        device_type TEXT NOT NULL,
        device_os_version TEXT NOT NULL,
        app_version TEXT NOT NULL,
        client_address TEXT NOT NULL,
        city TEXT,
        country TEXT,
        created_at BIGINT NOT NULL,
        last_used BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id)",
    R"(CREATE TABLE IF NOT EXISTS codes (
        email TEXT NOT NULL,
        purpose TEXT NOT NULL,
        code_hash TEXT NOT NULL,
        created_at BIGINT NOT NULL,
        expires_at BIGINT NOT NULL,
        attempts BIGINT NOT NULL DEFAULT 0,
        PRIMARY KEY (email, purpose)))",
    R"(CREATE TABLE IF NOT EXISTS code_sends (
        email TEXT NOT NULL,
        purpose TEXT NOT NULL,
        sent_at BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS code_sends_key ON code_sends(email, purpose, sent_at)",
    R"(CREATE TABLE IF NOT EXISTS login_failures (
        subject TEXT NOT NULL,
        failed_at BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS login_failures_key ON login_failures(subject, failed_at)",
    R"(CREATE TABLE IF NOT EXISTS vaults (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        encrypted_data TEXT NOT NULL,
        salt TEXT NOT NULL,
        version BIGINT NOT NULL,
        size_bytes BIGINT NOT NULL,
        created_at BIGINT NOT NULL,
        last_modified BIGINT NOT NULL))",
};

// 2: a verification code carries the password it activates; verification codes from before carry none, so
// they are dropped (a new sign-up sends a new one). Login failures become one kind of limit event among
// several.
const char* const kMigration2[] = {
    "ALTER TABLE codes ADD COLUMN password_hash TEXT",
    "DELETE FROM codes WHERE purpose = 'verify'",
    R"(CREATE TABLE IF NOT EXISTS limit_events (
        subject TEXT NOT NULL,
        at BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS limit_events_key ON limit_events(subject, at)",
    "INSERT INTO limit_events (subject, at) SELECT subject, failed_at FROM login_failures",
    "DROP TABLE login_failures",
};

struct Migration
{
    int64_t version;
    std::vector<const char*> statements;
};

std::vector<Migration> migrations()
{
    return {{1, std::vector<const char*>(std::begin(kMigrations), std::end(kMigrations))},
            {2, std::vector<const char*>(std::begin(kMigration2), std::end(kMigration2))}};
}

} // namespace

void Store::migrate(int64_t now)
{
    auto c = pool_.acquire();
    transaction(*c, [&] {
        c->lockForMigration();
        c->exec("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at BIGINT "
                "NOT NULL)");
        int64_t current =
            toInt(c->exec("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").at(0).at(0));
        for (const auto& m : migrations()) {
            if (m.version <= current)
                continue;
            for (const char* sql : m.statements)
                c->exec(sql);
            c->exec("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)", {m.version, now});
        }
    });
}

bool Store::ping()
{
    try {
        auto c = pool_.acquire();
        return toInt(c->exec("SELECT 1").at(0).at(0)) == 1;
    } catch (...) {
        return false;
    }
}

void Store::prune(int64_t now)
{
    auto c = pool_.acquire();
    c->exec("DELETE FROM codes WHERE expires_at < $1 AND created_at < $2", {now, now - 24ll * 3600 * 1000});
    c->exec("DELETE FROM code_sends WHERE sent_at < $1", {now - 24ll * 3600 * 1000});
    c->exec("DELETE FROM limit_events WHERE at < $1", {now - kLongestLimitWindowMs});
    c->exec("DELETE FROM sessions WHERE last_used < $1", {now - kSessionIdleMs});
    // An account nobody verified within a week of its last sign-up goes, with its codes.
    transaction(*c, [&] {
        const int64_t stale = now - kUnverifiedLifetimeMs;
        c->exec("DELETE FROM codes WHERE email IN (SELECT email FROM users WHERE verified = 0 AND "
                "updated_at < $1)",
                {stale});
        c->exec("DELETE FROM users WHERE verified = 0 AND updated_at < $1", {stale});
    });
}

namespace {

User userFromRow(const Row& r)
{
    return User{r.at(0).value_or(""), r.at(1).value_or(""), r.at(2).value_or(""), toInt(r.at(3)) != 0};
}

} // namespace

std::optional<User> Store::findUserByEmail(const std::string& email)
{
    auto c = pool_.acquire();
    auto rows = c->exec("SELECT id, email, password_hash, verified FROM users WHERE email = $1", {email});
    if (rows.empty())
        return std::nullopt;
    return userFromRow(rows[0]);
}

bool Store::createUser(const User& u, int64_t now)
{
    auto c = pool_.acquire();
    auto rows = c->exec("INSERT INTO users (id, email, password_hash, verified, created_at, updated_at) "
                        "VALUES ($1, $2, $3, 0, $4, $4) ON CONFLICT (email) DO NOTHING RETURNING id",
                        {u.id, u.email, u.passwordHash, now});
    return !rows.empty();
}

void Store::setPasswordHash(const std::string& userId, const std::string& hash, int64_t now)
{
    auto c = pool_.acquire();
    c->exec("UPDATE users SET password_hash = $2, updated_at = $3 WHERE id = $1", {userId, hash, now});
}

CodeIssue Store::issueCode(const std::string& email, const std::string& purpose, const std::string& codeHash,
                           const std::optional<std::string>& passwordHash, int64_t now)
{
    auto c = pool_.acquire();
    return transaction(*c, [&] {
        int64_t today = toInt(c->exec("SELECT COUNT(*) FROM code_sends WHERE email = $1 AND purpose = $2 AND "
                                      "sent_at > $3",
                                      {email, purpose, now - 24ll * 3600 * 1000})
                                  .at(0)
                                  .at(0));
        if (today >= kCodesPerDay)
            return CodeIssue::DailyLimit;
        // The conditional upsert is the once-a-minute gate: it only replaces a code older than a minute,
        // and it is a single statement, so two requests at once cannot both pass.
        auto rows = c->exec(
            "INSERT INTO codes (email, purpose, code_hash, created_at, expires_at, attempts, "
            "password_hash) VALUES ($1, $2, $3, $4, $5, 0, $7) "
            "ON CONFLICT (email, purpose) DO UPDATE SET code_hash = excluded.code_hash, "
            "created_at = excluded.created_at, expires_at = excluded.expires_at, attempts = 0, "
            "password_hash = excluded.password_hash WHERE codes.created_at <= $6 RETURNING email",
            {email, purpose, codeHash, now, now + kCodeLifetimeMs, now - kCodeResendMs, passwordHash});
        if (rows.empty())
            return CodeIssue::TooSoon;
        c->exec("INSERT INTO code_sends (email, purpose, sent_at) VALUES ($1, $2, $3)",
                {email, purpose, now});
        // The account's pending password follows its live code, so a login before verification tells the
        // newest sign-up that it still has to verify.
        if (passwordHash)
            c->exec("UPDATE users SET password_hash = $2, updated_at = $3 WHERE email = $1 AND verified = 0",
                    {email, *passwordHash, now});
        return CodeIssue::Issued;
    });
}

std::optional<std::string> Store::consumeCode(const std::string& email, const std::string& purpose,
                                              const std::string& codeHash, int64_t now)
{
    auto c = pool_.acquire();
    // The attempt is counted first, in one statement, so parallel guesses cannot exceed the limit.
    auto rows = c->exec("UPDATE codes SET attempts = attempts + 1 WHERE email = $1 AND purpose = $2 AND "
                        "expires_at > $3 AND attempts < $4 RETURNING code_hash",
                        {email, purpose, now, kCodeAttempts});
    if (rows.empty() || !rows[0][0])
        return std::nullopt;
    if (!constantTimeEqual(*rows[0][0], codeHash))
        return std::nullopt;
    // Single use: only one request can flip expires_at for this code. The password comes from the same row,
    // so a code replaced in between (a newer sign-up) matches nothing here.
    auto used =
        c->exec("UPDATE codes SET expires_at = 0 WHERE email = $1 AND purpose = $2 AND code_hash = $3 AND "
                "expires_at > $4 RETURNING password_hash",
                {email, purpose, codeHash, now});
    if (used.empty())
        return std::nullopt;
    return used[0][0].value_or("");
}

bool Store::noteMailSent(const std::string& email, const std::string& purpose, int64_t now)
{
    auto c = pool_.acquire();
    return transaction(*c, [&] {
        auto rows = c->exec("SELECT COUNT(*), COALESCE(MAX(sent_at), 0) FROM code_sends WHERE email = $1 AND "
                            "purpose = $2 AND sent_at > $3",
                            {email, purpose, now - 24ll * 3600 * 1000});
        if (toInt(rows.at(0).at(0)) >= kCodesPerDay || toInt(rows.at(0).at(1)) > now - kCodeResendMs)
            return false;
        c->exec("INSERT INTO code_sends (email, purpose, sent_at) VALUES ($1, $2, $3)",
                {email, purpose, now});
        return true;
    });
}

std::optional<User> Store::markVerified(const std::string& email, const std::string& passwordHash,
                                        int64_t now)
{
    if (passwordHash.empty())
        return std::nullopt;
    auto c = pool_.acquire();
    // An account that is already verified (its owner reset the password meanwhile) keeps its password.
    auto rows =
        c->exec("UPDATE users SET password_hash = CASE WHEN verified = 0 THEN $2 ELSE password_hash END, "
                "verified = 1, updated_at = $3 WHERE email = $1 RETURNING id, email, password_hash, verified",
                {email, passwordHash, now});
    if (rows.empty())
        return std::nullopt;
    return userFromRow(rows[0]);
}

bool Store::resetPassword(const std::string& email, const std::string& hash, int64_t now)
{
    auto c = pool_.acquire();
    return transaction(*c, [&] {
        auto rows =
            c->exec("UPDATE users SET password_hash = $2, verified = 1, updated_at = $3 WHERE email = $1 "
                    "RETURNING id",
                    {email, hash, now});
        if (rows.empty())
            return false;
        c->exec("DELETE FROM sessions WHERE user_id = $1", {*rows[0][0]});
        return true;
    });
}

int64_t Store::countEvents(const std::string& subject, int64_t windowMs, int64_t now)
{
    auto c = pool_.acquire();
    return toInt(
        c->exec("SELECT COUNT(*) FROM limit_events WHERE subject = $1 AND at > $2", {subject, now - windowMs})
            .at(0)
            .at(0));
}

void Store::recordEvents(const std::vector<std::string>& subjects, int64_t now)
{
    auto c = pool_.acquire();
    transaction(*c, [&] {
        for (const auto& s : subjects)
            c->exec("INSERT INTO limit_events (subject, at) VALUES ($1, $2)", {s, now});
    });
}

bool Store::takeEvent(const std::string& subject, int64_t max, int64_t windowMs, int64_t now)
{
    auto c = pool_.acquire();
    // Count and insert in one statement, so parallel requests on SQLite cannot slip past the limit together.
    return !c->exec("INSERT INTO limit_events (subject, at) SELECT $1, CAST($2 AS BIGINT) "
                    "WHERE (SELECT COUNT(*) FROM limit_events WHERE subject = $1 AND at > $3) < $4 RETURNING "
                    "subject",
                    {subject, now, now - windowMs, max})
                .empty();
}

void Store::createSession(const SessionRecord& s)
{
    auto c = pool_.acquire();
    c->exec("INSERT INTO sessions (id, user_id, refresh_hash, device_id, device_name, device_type, "
            "device_os_version, app_version, client_address, city, country, created_at, last_used) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $12)",
            {s.id, s.userId, s.refreshHash, s.deviceId, s.deviceName, s.deviceType, s.deviceOsVersion,
             s.appVersion, s.clientAddress, s.city, s.country, s.createdAt});
}

std::optional<Store::AuthInfo> Store::authenticateSession(const std::string& sessionId,
                                                          const std::string& userId, int64_t now)
{
    auto c = pool_.acquire();
    auto rows = c->exec("SELECT s.last_used, u.email FROM sessions s JOIN users u ON u.id = s.user_id "
                        "WHERE s.id = $1 AND s.user_id = $2",
                        {sessionId, userId});
    if (rows.empty())
        return std::nullopt;
    int64_t lastUsed = toInt(rows[0][0]);
    if (lastUsed < now - kSessionIdleMs)
        return std::nullopt;
    // Last-used times need minute precision at most; skipping most writes keeps reads cheap.
    if (lastUsed < now - 60'000)
        c->exec("UPDATE sessions SET last_used = $2 WHERE id = $1 AND last_used < $2", {sessionId, now});
    return AuthInfo{userId, rows[0][1].value_or("")};
}

std::optional<Store::RefreshInfo> Store::useRefreshToken(const std::string& refreshHash, int64_t now)
{
    auto c = pool_.acquire();
    auto rows = c->exec("UPDATE sessions SET last_used = $2 WHERE refresh_hash = $1 AND last_used >= $3 "
                        "RETURNING id, user_id",
                        {refreshHash, now, now - kSessionIdleMs});
    if (rows.empty())
        return std::nullopt;
    auto user = c->exec("SELECT email FROM users WHERE id = $1", {*rows[0][1]});
    if (user.empty())
        return std::nullopt;
    return RefreshInfo{*rows[0][0], *rows[0][1], user[0][0].value_or("")};
}

std::vector<SessionRecord> Store::listSessions(const std::string& userId)
{
    auto c = pool_.acquire();
    auto rows =
        c->exec("SELECT id, device_name, device_type, device_os_version, app_version, city, country, "
                "created_at, last_used FROM sessions WHERE user_id = $1 ORDER BY created_at DESC, id DESC",
                {userId});
    std::vector<SessionRecord> out;
    for (const auto& r : rows) {
        SessionRecord s;
        s.id = r[0].value_or("");
        s.deviceName = r[1].value_or("");
        s.deviceType = r[2].value_or("");
        s.deviceOsVersion = r[3].value_or("");
        s.appVersion = r[4].value_or("");
        s.city = r[5];
        s.country = r[6];
        s.createdAt = toInt(r[7]);
        s.lastUsed = toInt(r[8]);
        out.push_back(std::move(s));
    }
    return out;
}

bool Store::deleteSession(const std::string& userId, const std::string& sessionId)
{
    auto c = pool_.acquire();
    return !c->exec("DELETE FROM sessions WHERE id = $1 AND user_id = $2 RETURNING id", {sessionId, userId})
                .empty();
}

void Store::deleteAllSessions(const std::string& userId)
{
    auto c = pool_.acquire();
    c->exec("DELETE FROM sessions WHERE user_id = $1", {userId});
}

void Store::deleteAccount(const std::string& userId, const std::string& email)
{
    auto c = pool_.acquire();
    transaction(*c, [&] {
        c->exec("DELETE FROM vaults WHERE user_id = $1", {userId});
        c->exec("DELETE FROM sessions WHERE user_id = $1", {userId});
        c->exec("DELETE FROM codes WHERE email = $1", {email});
        c->exec("DELETE FROM users WHERE id = $1", {userId});
    });
}

void Store::upsertVault(const std::string& userId, std::string_view data, std::string_view salt,
                        int64_t version, int64_t now)
{
    auto c = pool_.acquire();
    c->exec(
        "INSERT INTO vaults (user_id, encrypted_data, salt, version, size_bytes, created_at, last_modified) "
        "VALUES ($1, $2, $3, $4, $5, $6, $6) "
        "ON CONFLICT (user_id) DO UPDATE SET encrypted_data = excluded.encrypted_data, salt = excluded.salt, "
        "version = excluded.version, size_bytes = excluded.size_bytes, last_modified = "
        "excluded.last_modified",
        {userId, Param::borrow(data), Param::borrow(salt), version,
         static_cast<int64_t>(data.size() + salt.size()), now});
}

std::optional<VaultRecord> Store::getVault(const std::string& userId)
{
    auto c = pool_.acquire();
    auto rows = c->exec("SELECT encrypted_data, salt, version, created_at, last_modified FROM vaults "
                        "WHERE user_id = $1",
                        {userId});
    if (rows.empty())
        return std::nullopt;
    auto& r = rows[0];
    return VaultRecord{std::move(r[0]).value_or(""), r[1].value_or(""), toInt(r[2]), toInt(r[3]),
                       toInt(r[4])};
}

bool Store::deleteVault(const std::string& userId)
{
    auto c = pool_.acquire();
    return !c->exec("DELETE FROM vaults WHERE user_id = $1 RETURNING user_id", {userId}).empty();
}

int64_t Store::countAccounts()
{
    auto c = pool_.acquire();
    return toInt(c->exec("SELECT COUNT(*) FROM users WHERE verified = 1").at(0).at(0));
}

int64_t Store::vaultBytes()
{
    auto c = pool_.acquire();
    return toInt(c->exec("SELECT COALESCE(SUM(size_bytes), 0) FROM vaults").at(0).at(0));
}

} // namespace orvelle::server
