/*
 * Wraps SQLite's C interface so that failures come back as Error values carrying SQLite's text. A
 * Connection prepares a Statement, which is bound, stepped row by row and read by column, then
 * reset for another round or finalized. Columns can be read in two ways: the plain readers let
 * SQLite convert the value, while the get_ readers check the stored type first and fail on a
 * mismatch. Parameters are numbered from 1, columns from 0, and a column may be read only after
 * step() has returned true.
 */
#include "db/connection.h"

#include "db/kept_statement.h"

#include <fmt/format.h>

namespace quorvane::db {

// Codes are compared by their low byte too, because one side may be extended: 2067 (unique
// constraint) and 19 (constraint) share the low byte 19, so the handle's more detailed message is
// kept. Without a handle only the code's general text is available.
Error sqlite_error(sqlite3* handle, int code) {
    const char* msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    // A handle's message can be stale when the code came from elsewhere; prefer the code's text then.
    if (handle && sqlite3_errcode(handle) != code && (code & 0xff) != (sqlite3_errcode(handle) & 0xff))
        msg = sqlite3_errstr(code);
    return Error(msg ? msg : "unknown SQLite error");
}

// Clearing the pointer makes a second call do nothing. The result of sqlite3_finalize is dropped,
// as it only repeats the error of the last step.
void Statement::finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

// Forms the whole body of a bind method: it makes the call once and returns from the method on
// both paths.
#define QV_BIND(call)                              \
    do {                                           \
        int rc = (call);                           \
        if (rc != SQLITE_OK) return sqlite_error(db_, rc); \
        return {};                                 \
    } while (0)

Status Statement::bind(int index, std::nullptr_t) { QV_BIND(sqlite3_bind_null(stmt_, index)); }
Status Statement::bind(int index, std::int64_t value) { QV_BIND(sqlite3_bind_int64(stmt_, index, value)); }
Status Statement::bind(int index, double value) { QV_BIND(sqlite3_bind_double(stmt_, index, value)); }
// SQLITE_TRANSIENT has SQLite copy the text, so the caller's buffer may go away at once. The
// explicit length means the view needs no terminating zero.
Status Statement::bind(int index, std::string_view value) {
    QV_BIND(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
// Nothing is copied here: the bytes must stay alive and unchanged until the parameter is bound
// again, cleared or the statement is finalized.
Status Statement::bind_in_place(int index, std::string_view value) {
    QV_BIND(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}
Status Statement::bind_blob(int index, std::string_view bytes) {
    // An empty body is still a blob, not NULL: the column is NOT NULL.
    static const char kEmpty = 0;
    // SQLite binds a null pointer as NULL whatever the length, so empty bytes point at kEmpty with
    // length 0.
    QV_BIND(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}
#undef QV_BIND

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(db_, rc);
}

// Steps to the end and throws away rows, so a statement that returns some still runs to
// completion.
Status Statement::run() {
    while (true) {
        auto r = step();
        if (!r.ok()) return std::move(r).error();
        if (!*r) return {};
    }
}

// sqlite3_reset alone keeps the old values; clearing them makes a parameter left unbound in the
// next round NULL instead of a leftover. The reset's code only repeats an error step() has already
// returned.
Status Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::text(int col) const {
    // The text must be fetched before its size, since the fetch may convert the value and
    // sqlite3_column_bytes then measures the converted form. NULL reads as an empty string;
    // opt_text tells the two apart.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::string Statement::blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    if (!p) return {};
    return std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::optional<std::string> Statement::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}
std::optional<std::int64_t> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}
namespace {
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}
}  // namespace

// Reading text from the fifth column as a number gives, for example, "Invalid column type Text at
// index: 4, name: primary_used_percent".
static Error column_type_error(sqlite3_stmt* stmt, int col) {
    const char* name = sqlite3_column_name(stmt, col);
    return Error(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt, col)),
                             col, name ? name : ""));
}

Result<std::optional<std::int64_t>> Statement::get_opt_int64(int col) const {
    int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_NULL) return std::optional<std::int64_t>();
    // The text '12' is refused here, though int64() would convert it to 12.
    if (t != SQLITE_INTEGER) return column_type_error(stmt_, col);
    return std::optional<std::int64_t>(int64(col));
}
Result<std::int64_t> Statement::get_int64(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return column_type_error(stmt_, col);
    return int64(col);
}
Result<std::optional<double>> Statement::get_opt_real(int col) const {
    int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_NULL) return std::optional<double>();
    // Integers are accepted as well, so a stored 50 reads as 50.0.
    if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return column_type_error(stmt_, col);
    return std::optional<double>(real(col));
}
Result<double> Statement::get_real(int col) const {
    int t = sqlite3_column_type(stmt_, col);
    if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return column_type_error(stmt_, col);
    return real(col);
}
Result<std::optional<std::string>> Statement::get_opt_text(int col) const {
    int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_NULL) return std::optional<std::string>();
    if (t != SQLITE_TEXT) return column_type_error(stmt_, col);
    return std::optional<std::string>(text(col));
}
Result<std::string> Statement::get_text(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return column_type_error(stmt_, col);
    return text(col);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled; the tail is not asked for. On failure
    // SQLite leaves stmt null, so there is nothing to release.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(db_, rc);
    return Statement(db_, stmt);
}

Status Connection::exec(std::string_view sql) {
    // sqlite3_exec takes no length, so the view is copied to get a terminating zero. It runs all
    // statements in the text in turn and stops at the first failure.
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied before SQLite's buffer is freed; freeing null is harmless.
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return Error(msg);
    }
    return {};
}

void Connection::close() {
    if (db_) {
        // Kept statements are dropped while the handle is still valid. sqlite3_close_v2 accepts
        // statements not yet finalized and puts off the real close until the last of them is gone.
        forget_kept_statements(db_);
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
}

}  // namespace quorvane::db
