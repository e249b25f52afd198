#pragma once
// Everything the service keeps, on either database. All limits live here too, so several instances on one
// database share them.

#include "Db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::server {

struct User
{
    std::string id, email, passwordHash;
    bool verified = false;
};

struct SessionRecord
{
    std::string id, userId, refreshHash;
    std::string deviceId, deviceName, deviceType, deviceOsVersion, appVersion;
    std::string clientAddress;
    std::optional<std::string> city, country;
    int64_t createdAt = 0, lastUsed = 0;
};

struct VaultRecord
{
    std::string encryptedData, salt;
    int64_t version = 0, createdAt = 0, lastModified = 0;
};

enum class CodeIssue
{
    Issued,
    TooSoon,
    DailyLimit
};

class Store
{
public:
    static constexpr int64_t kCodeLifetimeMs = 15 * 60 * 1000;
    static constexpr int64_t kCodeResendMs = 60 * 1000;
    static constexpr int64_t kCodesPerDay = 10;
    static constexpr int64_t kCodeAttempts = 5;
    static constexpr int64_t kSessionIdleMs = 90ll * 24 * 3600 * 1000;
    static constexpr int64_t kLoginWindowMs = 15 * 60 * 1000;
    static constexpr int64_t kClientRequestWindowMs = 60 * 60 * 1000;
    static constexpr int64_t kWrongCodeWindowMs = 15 * 60 * 1000;
    static constexpr int64_t kLongestLimitWindowMs = kClientRequestWindowMs;
    static constexpr int64_t kUnverifiedLifetimeMs = 7ll * 24 * 3600 * 1000;

    explicit Store(DbPool& pool) : pool_(pool) {}

    void migrate(int64_t now);
    bool ping();
    void prune(int64_t now);

    std::optional<User> findUserByEmail(const std::string& email);
    // Inserts an unverified account unless the address is taken. True when inserted.
    bool createUser(const User& u, int64_t now);
    void setPasswordHash(const std::string& userId, const std::string& hash, int64_t now);

    // One live code per address and purpose; at most one new code a minute and kCodesPerDay a day. A
    // verification code carries the password hash it activates; when it is issued, that hash also becomes the
    // pending password of the unverified account. Nothing changes unless the result is Issued.
    CodeIssue issueCode(const std::string& email, const std::string& purpose, const std::string& codeHash,
                        const std::optional<std::string>& passwordHash, int64_t now);
    // Counts the attempt atomically before comparing; a matching code is used up. On a match, returns the
    // password hash issued with the code ("" when it carries none).
    std::optional<std::string> consumeCode(const std::string& email, const std::string& purpose,
                                           const std::string& codeHash, int64_t now);
    // Rate limit for mails that carry no code (the notice to an address that already has an account).
    bool noteMailSent(const std::string& email, const std::string& purpose, int64_t now);

    // Verifies the account with the password its code was issued with (refused when that is empty).
    std::optional<User> markVerified(const std::string& email, const std::string& passwordHash, int64_t now);
    // New password, account verified (the reset code proved the mailbox), every session revoked.
    bool resetPassword(const std::string& email, const std::string& hash, int64_t now);

    // Limit events, counted per subject ("email:<address>", "signup:<client>", ...) over a sliding window.
    int64_t countEvents(const std::string& subject, int64_t windowMs, int64_t now);
    void recordEvents(const std::vector<std::string>& subjects, int64_t now);
    // Records one event unless `max` of them already fall in the window. True when recorded.
    bool takeEvent(const std::string& subject, int64_t max, int64_t windowMs, int64_t now);
    int64_t countLoginFailures(const std::string& subject, int64_t now)
    {
        return countEvents(subject, kLoginWindowMs, now);
    }
    void recordLoginFailure(const std::vector<std::string>& subjects, int64_t now)
    {
        recordEvents(subjects, now);
    }

    void createSession(const SessionRecord& s);
    struct AuthInfo
    {
        std::string userId, email;
    };
    std::optional<AuthInfo> authenticateSession(const std::string& sessionId, const std::string& userId,
                                                int64_t now);
    struct RefreshInfo
    {
        std::string sessionId, userId, email;
    };
    std::optional<RefreshInfo> useRefreshToken(const std::string& refreshHash, int64_t now);
    std::vector<SessionRecord> listSessions(const std::string& userId);
    bool deleteSession(const std::string& userId, const std::string& sessionId);
    void deleteAllSessions(const std::string& userId);
    void deleteAccount(const std::string& userId, const std::string& email);

    void upsertVault(const std::string& userId, std::string_view data, std::string_view salt, int64_t version,
                     int64_t now);
    std::optional<VaultRecord> getVault(const std::string& userId);
    bool deleteVault(const std::string& userId);

    int64_t countAccounts();
    int64_t vaultBytes();

private:
    DbPool& pool_;
};

} // namespace orvelle::server
