#pragma once
// One small interface over SQLite and PostgreSQL. Statements are written once, with $1, $2, ... placeholders,
// and run unchanged on both. Values always travel as bound parameters, never inside the SQL text.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::server {

struct Param
{
    enum Kind
    {
        Null,
        Int,
        Text
    } kind = Null;
    int64_t i = 0;
    std::string s;
    Param() = default;
    Param(std::nullptr_t) {}
    Param(int64_t v) : kind(Int), i(v) {}
    Param(int v) : kind(Int), i(v) {}
    Param(long long v) : kind(Int), i(static_cast<int64_t>(v)) {}
    Param(std::string v) : kind(Text), s(std::move(v)) {}
    Param(const char* v) : kind(Text), s(v) {}
    Param(const std::optional<std::string>& v) : kind(v ? Text : Null), s(v.value_or("")) {}
    // Text that is not copied (a vault of tens of kilobytes): it must stay alive until the statement has run.
    static Param borrow(std::string_view v)
    {
        Param p;
        p.kind = Text;
        p.borrowed_ = v;
        p.isBorrowed_ = true;
        return p;
    }
    std::string_view text() const { return isBorrowed_ ? borrowed_ : std::string_view(s); }

private:
    std::string_view borrowed_;
    bool isBorrowed_ = false;
};

using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

int64_t toInt(const std::optional<std::string>& v);

class DbConnection
{
public:
    virtual ~DbConnection() = default;
    virtual Rows exec(const std::string& sql, const std::vector<Param>& params = {}) = 0;
    // A write transaction: SQLite takes its write lock up front (BEGIN IMMEDIATE), so two writers never
    // deadlock on a lock upgrade.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Serialises schema migration between instances that start together.
    virtual void lockForMigration() {}
    virtual bool broken() const { return false; }
};

std::unique_ptr<DbConnection> openSqlite(const std::string& path);
std::unique_ptr<DbConnection> openPostgres(const std::string& url);

class DbPool
{
public:
    DbPool(std::string url, unsigned size);
    ~DbPool();

    class Lease
    {
    public:
        Lease(DbPool& pool, std::unique_ptr<DbConnection> c) : pool_(&pool), conn_(std::move(c)) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) {}
        ~Lease();
        DbConnection& operator*() { return *conn_; }
        DbConnection* operator->() { return conn_.get(); }

    private:
        DbPool* pool_;
        std::unique_ptr<DbConnection> conn_;
    };

    Lease acquire();
    bool isPostgres() const { return postgres_; }

private:
    std::unique_ptr<DbConnection> open();
    void release(std::unique_ptr<DbConnection> c);

    std::string url_;
    bool postgres_;
    unsigned size_;
    unsigned created_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<DbConnection>> idle_;
};

// Runs f inside a write transaction; rolls back when f throws.
template <class F> auto transaction(DbConnection& c, F&& f) -> decltype(f())
{
    c.begin();
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            c.commit();
        } else {
            auto r = f();
            c.commit();
            return r;
        }
    } catch (...) {
        try {
            c.rollback();
        } catch (...) {
        }
        throw;
    }
}

} // namespace orvelle::server
