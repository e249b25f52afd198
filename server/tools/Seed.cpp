#include "Seed.h"

#include "Store.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvelle::server {

namespace {

constexpr int64_t kBatch = 200;

// One statement inserting every row of `values` (columns.size() values a row) into `table`.
void insertRows(DbConnection& c, const std::string& table, const std::vector<std::string>& columns,
                const std::vector<Param>& values)
{
    std::string sql = "INSERT INTO " + table + " (";
    for (std::size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + columns[i];
    sql += ") VALUES ";
    for (std::size_t n = 0; n < values.size(); ++n) {
        sql += n == 0 ? "(" : n % columns.size() == 0 ? "), (" : ", ";
        sql += "$" + std::to_string(n + 1);
    }
    c.exec(sql + ")", values);
}

// Text that does not compress, as an encrypted vault's does not: each vault is a slice of one random Base64
// text four times the longest slice, starting far from its neighbours' slices.
class Filler
{
public:
    explicit Filler(std::size_t longest)
        : text_(base64Encode(randomBytes(std::max<std::size_t>(longest, 4096) * 3), false))
    {
    }
    std::string slice(int64_t index, std::size_t bytes) const
    {
        const std::size_t starts = text_.size() - bytes + 1;
        return text_.substr(static_cast<std::size_t>(index) * 40'009 % starts, bytes);
    }

private:
    std::string text_;
};

} // namespace

std::string seedEmail(int64_t index)
{
    return "seed" + std::to_string(index) + "@example.com";
}

std::vector<SeededAccount> seedAccounts(DbPool& pool, const Jwt& jwt, const SeedOptions& o)
{
    Store(pool).migrate(o.now);
    const std::string hash = argon2Hash(o.password, o.argon2);
    const Filler filler(o.vaultBytes);
    const std::string salt = base64Encode(randomBytes(32), true);
    const int64_t tokens = std::min(o.tokens, o.accounts);
    auto wantsToken = [&](int64_t i) {
        // i is chosen when it is the first index at or past some k * accounts / tokens.
        if (tokens <= 0)
            return false;
        const int64_t k = (i * tokens + o.accounts - 1) / o.accounts;
        return k < tokens && k * o.accounts / tokens == i;
    };

    // Writes accounts [first, first + rows); returns those that get a token.
    auto writeBatch = [&](DbConnection& c, int64_t first, int64_t rows) {
        std::vector<SeededAccount> chosen;
        std::vector<Param> users, sessions, vaults;
        for (int64_t i = first; i < first + rows; ++i) {
            SeededAccount a{i, randomId(), seedEmail(i), randomId(), {}, base64UrlEncode(randomBytes(32))};
            users.insert(users.end(), {a.userId, a.email, hash, 1, o.now, o.now});
            sessions.insert(sessions.end(),
                            {a.sessionId, a.userId, sha256Hex(a.refreshToken), "seed-" + std::to_string(i),
                             "seed", "linux", "seed", "seed", "127.0.0.1", o.now, o.now});
            std::string data = a.userId + "-0-";
            data += filler.slice(i, o.vaultBytes - std::min(o.vaultBytes, data.size()));
            const auto size = static_cast<int64_t>(data.size() + salt.size());
            vaults.insert(vaults.end(), {a.userId, std::move(data), salt, 0, size, o.now, o.now});
            if (wantsToken(i)) {
                a.accessToken = jwt.sign(
                    {a.userId, a.email, a.sessionId, o.now / 1000, o.now / 1000 + o.tokenTtlSeconds});
                chosen.push_back(std::move(a));
            }
        }
        insertRows(c, "users", {"id", "email", "password_hash", "verified", "created_at", "updated_at"},
                   users);
        insertRows(c, "sessions",
                   {"id", "user_id", "refresh_hash", "device_id", "device_name", "device_type",
                    "device_os_version", "app_version", "client_address", "created_at", "last_used"},
                   sessions);
        insertRows(
            c, "vaults",
            {"user_id", "encrypted_data", "salt", "version", "size_bytes", "created_at", "last_modified"},
            vaults);
        return chosen;
    };

    auto c = pool.acquire();
    if (toInt(c->exec("SELECT COUNT(*) FROM users").at(0).at(0)) != 0)
        throw std::runtime_error("the database already has accounts: seeding fills only an empty one");
    // A bulk load into an empty database nobody uses yet, in one transaction, without waiting for the disk;
    // SQLite writes it without a journal (the server turns its write-ahead log back on when it opens the
    // file).
    if (!pool.isPostgres()) {
        c->exec("PRAGMA journal_mode = OFF");
        c->exec("PRAGMA synchronous = OFF");
    }
    std::vector<SeededAccount> out;
    transaction(*c, [&] {
        if (pool.isPostgres())
            c->exec("SET LOCAL synchronous_commit = off");
        for (int64_t first = 0; first < o.accounts; first += kBatch) {
            auto chosen = writeBatch(*c, first, std::min(kBatch, o.accounts - first));
            std::move(chosen.begin(), chosen.end(), std::back_inserter(out));
            if (o.progress)
                o.progress(std::min(first + kBatch, o.accounts));
        }
    });
    return out;
}

} // namespace orvelle::server
