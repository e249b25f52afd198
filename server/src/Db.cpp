/*
 * Implements the database interface for SQLite and PostgreSQL, plus a bounded connection pool over
 * them. Each backend's exec binds the $1, $2, ... parameters, runs the statement and returns every
 * row as strings, with SQL NULL as an empty optional. The pool picks the backend from the URL
 * prefix and creates connections lazily up to its size. It hands them out as Leases whose
 * destructor returns them; a connection reported broken is dropped and its slot freed, so a later
 * acquire opens a new one.
 */
#include "Db.h"

#include <pqxx/pqxx>
#include <sqlite3.h>
#include <stdexcept>
#include <unordered_map>

namespace orvelle::server {

// Null or empty maps to 0. Other text goes through std::stoll, which throws on text that does not
// start with a number and stops at the first non-digit.
int64_t toInt(const std::optional<std::string>& v)
{
    if (!v || v->empty())
        return 0;
    return std::stoll(*v);
}

namespace {

class SqliteConnection final : public DbConnection
{
public:
    // Opened without SQLite's internal mutex, so a connection must be used by one thread at a
    // time, as a pool lease gives. WAL lets readers proceed alongside a writer. The 15-second busy
    // timeout makes a locked database retry instead of failing at once.
    explicit SqliteConnection(const std::string& path)
    {
        int rc = sqlite3_open_v2(path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // sqlite3_open_v2 can leave a handle even on failure, and it still has to be closed. A
            // null handle means allocation failed.
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open SQLite database: " + msg);
        }
        sqlite3_busy_timeout(db_, 15000);
        exec("PRAGMA journal_mode=WAL", {});
        exec("PRAGMA synchronous=NORMAL", {});
        exec("PRAGMA foreign_keys=ON", {});
    }
    ~SqliteConnection() override
    {
        for (auto& [sql, stmt] : cache_)
            sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    // Statements are cached per SQL text, so the Reset guard resets the statement and clears its
    // bindings on every exit, throws included. Without it, the next use would start mid-step or
    // with stale values.
    Rows exec(const std::string& sql, const std::vector<Param>& params) override
    {
        sqlite3_stmt* stmt = prepare(sql);
        struct Reset
        {
            sqlite3_stmt* s;
            ~Reset()
            {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{stmt};
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Parameters are looked up by the name "$n". One the statement does not use is skipped
            // rather than rejected, so a parameter list can serve a statement that uses only some
            // of them.
            std::string name = "$" + std::to_string(i + 1);
            int idx = sqlite3_bind_parameter_index(stmt, name.c_str());
            if (idx == 0)
                continue;
            const Param& p = params[i];
            int rc = SQLITE_OK;
            switch (p.kind) {
            case Param::Null:
                rc = sqlite3_bind_null(stmt, idx);
                break;
            case Param::Int:
                rc = sqlite3_bind_int64(stmt, idx, p.i);
                break;
            case Param::Text:
                // SQLITE_STATIC makes SQLite keep the pointer without copying. The guard clears
                // the bindings before exec returns, while params is still alive.
                rc = sqlite3_bind_text64(stmt, idx, p.text().data(), p.text().size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
                break;
            }
            if (rc != SQLITE_OK)
                fail("bind");
        }
        Rows rows;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                fail("step");
            int n = sqlite3_column_count(stmt);
            Row row(n);
            for (int c = 0; c < n; ++c) {
                // NULL columns stay as empty optionals. Every other type, integers included, is
                // read back in its text form.
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                    continue;
                const unsigned char* text = sqlite3_column_text(stmt, c);
                int len = sqlite3_column_bytes(stmt, c);
                row[c] = std::string(reinterpret_cast<const char*>(text), len);
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin() override { exec("BEGIN IMMEDIATE", {}); }
    void commit() override { exec("COMMIT", {}); }
    // Rolls back only when a transaction is open, because SQLite reports ROLLBACK outside a
    // transaction as an error.
    void rollback() override
    {
        if (!sqlite3_get_autocommit(db_))
            exec("ROLLBACK", {});
    }

private:
    [[noreturn]] void fail(const char* what)
    {
        throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
    }

    // The cache never evicts entries. A failed prepare throws before anything is stored.
    sqlite3_stmt* prepare(const std::string& sql)
    {
        auto it = cache_.find(sql);
        if (it != cache_.end())
            return it->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            fail("prepare");
        cache_.emplace(sql, stmt);
        return stmt;
    }

    // Owned by this object; the destructor finalises every cached statement before closing it.
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

class PgConnection final : public DbConnection
{
public:
    explicit PgConnection(const std::string& url) : conn_(url) {}

    Rows exec(const std::string& sql, const std::vector<Param>& params) override
    {
        // libpq reads text parameters up to their terminating zero: owned texts have one; numbers and
        // borrowed texts are written out here (reserved up front, so the pointers stay valid).
        std::vector<std::string> storage;
        storage.reserve(params.size());
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const auto& p : params) {
            if (p.kind == Param::Null)
                values.push_back(nullptr);
            else if (p.kind == Param::Int)
                values.push_back(storage.emplace_back(std::to_string(p.i)).c_str());
            else if (p.text().data() == p.s.data())
                values.push_back(p.s.c_str());
            else
                values.push_back(storage.emplace_back(p.text()).c_str());
        }
        try {
            // Each statement runs in its own nontransaction, so BEGIN, COMMIT and ROLLBACK sent
            // through exec control the session's transaction themselves.
            pqxx::nontransaction tx(conn_);
            pqxx::result r = tx.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
            Rows rows;
            rows.reserve(r.size());
            for (const auto& pr : r) {
                Row row(pr.size());
                for (pqxx::row::size_type c = 0; c < pr.size(); ++c)
                    if (!pr[c].is_null())
                        row[c] = std::string(pr[c].c_str(), pr[c].size());
                rows.push_back(std::move(row));
            }
            return rows;
        } catch (const pqxx::broken_connection&) {
            broken_ = true;
            throw;
        }
    }

    void begin() override { exec("BEGIN", {}); }
    void commit() override { exec("COMMIT", {}); }
    void rollback() override { exec("ROLLBACK", {}); }
    // A transaction-scoped advisory lock, held until the enclosing transaction commits or rolls
    // back.
    void lockForMigration() override { exec("SELECT pg_advisory_xact_lock(727420817)", {}); }
    bool broken() const override { return broken_; }

private:
    pqxx::connection conn_;
    bool broken_ = false;
};

} // namespace

std::unique_ptr<DbConnection> openSqlite(const std::string& path)
{
    return std::make_unique<SqliteConnection>(path);
}
std::unique_ptr<DbConnection> openPostgres(const std::string& url)
{
    return std::make_unique<PgConnection>(url);
}

// Any URL that does not start with "sqlite:" is treated as PostgreSQL, and a size of 0 becomes 1.
// Nothing is opened here.
DbPool::DbPool(std::string url, unsigned size)
    : url_(std::move(url)), postgres_(url_.rfind("sqlite:", 0) != 0), size_(size ? size : 1)
{
}

DbPool::~DbPool() = default;

std::unique_ptr<DbConnection> DbPool::open()
{
    if (postgres_)
        return openPostgres(url_);
    // Drops the 7-character "sqlite:" prefix, so "sqlite:/data/app.db" opens "/data/app.db".
    return openSqlite(url_.substr(7));
}

// Prefers an idle connection, otherwise opens a new one if fewer than size exist, otherwise waits
// for a release. created_ is counted before opening and the lock is dropped, so a slow connect
// does not block other callers.
DbPool::Lease DbPool::acquire()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(c));
        }
        if (created_ < size_) {
            ++created_;
            lock.unlock();
            try {
                return Lease(*this, open());
            } catch (...) {
                // If opening throws, the slot is given back and one waiter is woken so it can try
                // in this caller's place.
                lock.lock();
                --created_;
                cv_.notify_one();
                throw;
            }
        }
        cv_.wait(lock);
    }
}

// A null or broken connection is destroyed and its slot freed rather than reused. Either way, one
// waiter is woken.
void DbPool::release(std::unique_ptr<DbConnection> c)
{
    std::lock_guard lock(mutex_);
    if (c && !c->broken())
        idle_.push_back(std::move(c));
    else
        --created_;
    cv_.notify_one();
}

// A moved-from Lease has a null conn_ and gives nothing back.
DbPool::Lease::~Lease()
{
    if (pool_ && conn_)
        pool_->release(std::move(conn_));
}

} // namespace orvelle::server
