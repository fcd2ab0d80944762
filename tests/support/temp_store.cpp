/*
 * Gives tests a private directory, a database initialised inside it, and ways to read that
 * database back as a row count or as comparable text. A store's directory is made before its
 * database handle and removed after it, so the file has a home for the store's whole life.
 * Failures to set up or connect are recorded with ADD_FAILURE, because constructors and functions
 * returning a value cannot use the ASSERT macros.
 */
#include "support/temp_store.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "db/lifecycle_repository.h"
#include "db/paths.h"

namespace quorvane::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so the buffer must be writable and afterwards holds
    // the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads report a failure instead of throwing, which a destructor must not
    // do.
    std::error_code ec;
    // Restore permissions that a test may have taken away, so that removal succeeds.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

TempStore::TempStore() : db_(database_file_path(dir_.path())) {
    auto st = db::lifecycle::initialize(db_);
    if (!st.ok()) ADD_FAILURE() << "initialize failed: " << st.error().full();
}

Database TempStore::reopen() const {
    Database again(db_.path());
    auto st = db::lifecycle::initialize(again);
    if (!st.ok()) ADD_FAILURE() << "re-initialize failed: " << st.error().full();
    return again;
}

db::Connection TempStore::connect() const {
    auto conn = db_.connect();
    if (!conn.ok()) {
        ADD_FAILURE() << "connect failed: " << conn.error().full();
        return {};
    }
    return std::move(conn).value();
}

long long count_rows(const Database& db, const std::string& table, const std::string& where) {
    auto conn = db.connect();
    if (!conn.ok()) {
        ADD_FAILURE() << conn.error().full();
        return -1;
    }
    // Both arguments enter the SQL as written: a text value in `where` brings its own quotes, as
    // in `id = 'a'`.
    std::string sql = "SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where);
    auto st = conn->prepare(sql);
    if (!st.ok()) {
        ADD_FAILURE() << sql << ": " << st.error().full();
        return -1;
    }
    auto row = st->step();
    if (!row.ok() || !*row) {
        ADD_FAILURE() << sql << ": no row";
        return -1;
    }
    return st->int64(0);
}

std::string capture_rows(const Database& db) {
    struct Table {
        const char* name;
        const char* order;
    };
    // The sort keys avoid autoincrement ids, which two stores with the same data may have handed
    // out in a different order.
    const Table tables[] = {
        {"sessions", "id"},
        {"tool_calls", "session_id, call_id"},
        {"thinking_blocks", "session_id, sequence"},
        {"conversation_messages", "session_id, sequence"},
        {"conversation_turn_events", "session_id, sequence"},
        {"memory_artifacts", "session_id, scope, path"},
    };
    auto conn = db.connect();
    if (!conn.ok()) {
        ADD_FAILURE() << conn.error().full();
        return {};
    }
    std::string out;
    for (const auto& table : tables) {
        auto st = conn->prepare(std::string("SELECT * FROM ") + table.name + " ORDER BY " + table.order);
        if (!st.ok()) {
            ADD_FAILURE() << table.name << ": " << st.error().full();
            continue;
        }
        sqlite3_stmt* raw = st->raw();
        while (true) {
            auto row = st->step();
            if (!row.ok() || !*row) break;
            out += table.name;
            for (int c = 0; c < sqlite3_column_count(raw); ++c) {
                const std::string column = sqlite3_column_name(raw, c);
                // `id` stays for sessions alone, since there it identifies the captured session;
                // in the other tables it only reflects insertion.
                if (column == "imported_at" || (column == "id" && std::string_view(table.name) != "sessions")) continue;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                out += " " + column + "=" + (text ? std::string(text) : "NULL");
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace quorvane::testing
