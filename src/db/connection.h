// A thin RAII layer over the SQLite C API: one Connection per operation, Statements prepared
// for one call, and the BEGIN IMMEDIATE transaction convention. SQLite errors become Errors
// carrying the library's own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "core/error.h"

namespace quorvane::db {

Error sqlite_error(sqlite3* handle, int code);

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept {
        if (this != &o) {
            finalize();
            db_ = o.db_;
            stmt_ = std::exchange(o.stmt_, nullptr);
        }
        return *this;
    }
    ~Statement() { finalize(); }

    // Parameters are 1-based as in SQLite.
    Status bind(int index, std::nullptr_t);
    Status bind(int index, std::int64_t value);
    Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Status bind(int index, double value);
    Status bind(int index, std::string_view value);
    Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Status bind_blob(int index, std::string_view bytes);
    template <typename T>
    Status bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }
    // Binds each argument to parameters 1..N in order.
    template <typename... Args>
    Status bind_all(const Args&... args) {
        int i = 0;
        Status st;
        ((st.ok() ? (void)(st = bind(++i, args)) : (void)0), ...);
        return st;
    }

    // As bind_all, but texts are bound where they lie instead of copied: each must stay in place,
    // unchanged, until the statement has run (for the long texts of a session's rows, the copy
    // cost more than storing them). Other values bind as in bind_all.
    template <typename... Args>
    Status bind_all_in_place(const Args&... args) {
        int i = 0;
        Status st;
        ((st.ok() ? (void)(st = bind_in_place(++i, args)) : (void)0), ...);
        return st;
    }

    // Advances; true when a row is available, false when done.
    Result<bool> step();
    // Runs to completion, ignoring rows.
    Status run();
    Status reset();

    // Column reads. The plain ones coerce as SQLite does (NULL reads as 0 or the empty text) and
    // are the rule: a column this store fills from a value it typed itself holds its declared type
    // by construction (the captured rows, the threads, the settings, every count the SQL makes).
    // The get_ ones, which refuse a stored value of another type, read the rows filled from what
    // another program reported (decoded telemetry, the usage readings of the ChatGPT backend and
    // of the OpenCode extension): there a value of an unexpected type is an error to show, not a 0.
    int column_count() const;
    bool is_null(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::string blob(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;

    // "Invalid column type Text at index: 5, name: duration_ms" for a value of another type; an
    // integer is accepted where a real is expected.
    Result<std::int64_t> get_int64(int col) const;
    Result<std::optional<std::int64_t>> get_opt_int64(int col) const;
    Result<double> get_real(int col) const;
    Result<std::optional<double>> get_opt_real(int col) const;
    Result<std::string> get_text(int col) const;
    Result<std::optional<std::string>> get_opt_text(int col) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    template <typename T>
    Status bind_in_place(int index, const T& value) {
        return bind(index, value);
    }
    Status bind_in_place(int index, std::string_view value);
    Status bind_in_place(int index, const std::string& value) { return bind_in_place(index, std::string_view(value)); }
    template <typename T>
    Status bind_in_place(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind_in_place(index, *value);
    }

    void finalize();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            close();
            db_ = std::exchange(o.db_, nullptr);
        }
        return *this;
    }
    ~Connection() { close(); }

    Result<Statement> prepare(std::string_view sql);
    // Executes a batch of statements without parameters.
    Status exec(std::string_view sql);
    // Prepares, binds and runs one statement.
    template <typename... Args>
    Status execute(std::string_view sql, const Args&... args) {
        auto st = TRY(prepare(sql));
        TRY_STATUS(st.bind_all(args...));
        return st.run();
    }

    // Runs body inside BEGIN IMMEDIATE ... COMMIT; rolls back on failure (a failing
    // ROLLBACK is ignored and the first error returned). Inside a transaction already open on
    // this connection, body runs under a savepoint instead: its writes are kept or undone
    // together, and the outer transaction decides whether they are committed.
    template <typename F>
    auto transaction(F&& body) -> decltype(body()) {
        return transaction_with("BEGIN IMMEDIATE", std::forward<F>(body));
    }
    template <typename F>
    auto deferred_transaction(F&& body) -> decltype(body()) {
        return transaction_with("BEGIN DEFERRED", std::forward<F>(body));
    }

    bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    sqlite3* raw() const { return db_; }

private:
    template <typename F>
    auto transaction_with(const char* begin, F&& body) -> decltype(body()) {
        if (in_transaction()) return savepoint(std::forward<F>(body));
        if (auto st = exec(begin); !st.ok()) return std::move(st).error();
        auto result = body();
        if (!result.ok()) {
            if (in_transaction()) (void)exec("ROLLBACK");
            return result;
        }
        if (auto st = exec("COMMIT"); !st.ok()) {
            if (in_transaction()) (void)exec("ROLLBACK");
            return std::move(st).error();
        }
        return result;
    }
    template <typename F>
    auto savepoint(F&& body) -> decltype(body()) {
        if (auto st = exec("SAVEPOINT nested"); !st.ok()) return std::move(st).error();
        auto result = body();
        if (!result.ok()) {
            // Some errors end the whole transaction, and the savepoint with it.
            if (in_transaction()) {
                (void)exec("ROLLBACK TO nested");
                (void)exec("RELEASE nested");
            }
            return result;
        }
        if (auto st = exec("RELEASE nested"); !st.ok()) return std::move(st).error();
        return result;
    }
    void close();
    sqlite3* db_ = nullptr;
};

}  // namespace quorvane::db
