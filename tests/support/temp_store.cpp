#include "support/temp_store.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "db/paths.h"

namespace quorvane::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away, so that removal succeeds.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

TempStore::TempStore() : db_(database_file_path(dir_.path())) {
    auto st = db_.initialize();
    if (!st.ok()) ADD_FAILURE() << "initialize failed: " << st.error().full();
}

Database TempStore::reopen() const {
    Database again(db_.path());
    auto st = again.initialize();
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

}  // namespace quorvane::testing
