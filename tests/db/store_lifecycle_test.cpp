#include <gtest/gtest.h>

#include <set>

#include "db/schema.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::count_rows;
using testing::TempStore;

std::set<std::string> names_of(db::Connection& conn, const char* type) {
    std::set<std::string> out;
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->bind_all(type).ok());
    while (*st->step()) out.insert(st->text(0));
    return out;
}

std::string pragma_text(db::Connection& conn, const char* sql) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(*st->step());
    return st->text(0);
}

TEST(Initialize, FreshStoreHasEveryTableIndexAndSeed) {
    TempStore store;
    auto conn = store.connect();
    const auto tables = names_of(conn, "table");
    EXPECT_EQ(tables.size(), 35u);  // 34 tables and the fingerprint table
    EXPECT_TRUE(tables.count("session_file_fingerprints"));
    EXPECT_TRUE(tables.count("cloud_sync_restore_requests"));
    const auto indexes = names_of(conn, "index");
    for (const char* name : {"idx_sessions_workspace_updated", "idx_sessions_workspace_worktree_id",
                             "idx_otel_exports_projection_status", "idx_otel_decoded_events_logs_correlation",
                             "idx_workspace_memberships_person_id_workspace_id"})
        EXPECT_TRUE(indexes.count(name)) << name;
    EXPECT_EQ(pragma_text(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma_text(conn, "PRAGMA busy_timeout"), "5000");
    EXPECT_EQ(count_rows(store.db(), "bridge_settings"), 4);
    EXPECT_EQ(pragma_text(conn, "SELECT value FROM bridge_settings WHERE key = 'port'"), "43123");
    EXPECT_EQ(count_rows(store.db(), "workspace_memberships", "role = 'owner' AND status = 'active'"), 1);
}

TEST(Initialize, SecondRunKeepsUserValuesAndChangesNothingElse) {
    TempStore store;
    auto conn = store.connect();
    ASSERT_TRUE(conn.exec("UPDATE bridge_settings SET value = '50000' WHERE key = 'port'").ok());
    ASSERT_TRUE(conn.exec("INSERT INTO session_sentiment_votes (workspace_id, session_id, sentiment, voted_at, "
                          "updated_at) VALUES ('w', 'a', ' Positive ', 't', 't'), ('w', 'b', 'meh', 't', 't')")
                    .ok());
    Database again = store.reopen();
    EXPECT_EQ(pragma_text(conn, "SELECT value FROM bridge_settings WHERE key = 'port'"), "50000");
    EXPECT_EQ(count_rows(again, "bridge_settings"), 4);
    EXPECT_EQ(count_rows(again, "session_sentiment_votes"), 1);
    EXPECT_EQ(count_rows(again, "session_sentiment_votes", "session_id = 'a'"), 1);
    EXPECT_EQ(count_rows(again, "people"), 1);
}

}  // namespace
}  // namespace quorvane
