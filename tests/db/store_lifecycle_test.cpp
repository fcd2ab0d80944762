#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <unistd.h>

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

namespace quorvane {
namespace {

using testing::count_rows;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Initialize, UpgradesStoreFromBeforeWorkspacesKeepingItsRows) {
    testing::TempDir dir;
    Database db(dir / "quorvane.sqlite");
    {
        auto conn = db.connect();
        ASSERT_TRUE(conn.ok());
        auto st = conn->exec(read_file(std::filesystem::path(QUORVANE_TESTS_DIR) / "db/fixtures/store_before_workspaces.sql"));
        ASSERT_TRUE(st.ok()) << st.error().full();
    }
    auto st = db.initialize();
    ASSERT_TRUE(st.ok()) << st.error().full();

    EXPECT_EQ(count_rows(db, "sessions", "workspace_id = 'workspace-personal-default' AND peak_context_tokens = 0"), 1);
    EXPECT_EQ(count_rows(db, "tool_calls", "workspace_id = 'workspace-personal-default'"), 2);
    EXPECT_EQ(count_rows(db, "memory_artifacts", "workspace_id = 'workspace-personal-default' AND content IS NULL"), 1);
    EXPECT_EQ(count_rows(db, "process_snapshots", "workspace_id = 'workspace-personal-default'"), 1);
    EXPECT_EQ(count_rows(db, "analyses", "findings_json = '[]'"), 1);
    EXPECT_EQ(count_rows(db, "otel_exports", "projection_status = 'pending'"), 1);
    for (const char* index : {"idx_sessions_workspace_updated", "idx_sessions_workspace_detected_at",
                              "idx_tool_calls_workspace_session", "idx_tool_calls_workspace_session_intent",
                              "idx_memory_artifacts_workspace_session", "idx_analyses_workspace_session_created",
                              "idx_sessions_workspace_project_id", "idx_sessions_workspace_worktree_id",
                              "idx_otel_exports_projection_status"})
        EXPECT_EQ(count_rows(db, "sqlite_master", std::string("type = 'index' AND name = '") + index + "'"), 1) << index;

    // The one-time cut of old outputs: 4096 characters and the marker, and only once.
    EXPECT_EQ(count_rows(db, "tool_calls", "call_id = 'call-old-2' AND length(output_text) = 4110 AND "
                                           "output_text LIKE '%...[truncated]'"),
              1);
    {
        auto conn = db.connect();
        ASSERT_TRUE(conn->execute("UPDATE tool_calls SET output_text = ?1 WHERE call_id = 'call-old-1'",
                                  std::string(5000, 'y')).ok());
    }
    ASSERT_TRUE(db.initialize().ok());
    EXPECT_EQ(count_rows(db, "tool_calls", "call_id = 'call-old-1' AND length(output_text) = 5000"), 1);
    EXPECT_EQ(count_rows(db, "sessions"), 1);
}

TEST(Initialize, FailsClearlyOnWhatIsNotAStore) {
    testing::TempDir dir;
    {
        std::ofstream junk(dir / "junk.sqlite");
        junk << std::string(4096, 'J');
    }
    auto st = Database(dir / "junk.sqlite").initialize();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "file is not a database");
    EXPECT_EQ(read_file(dir / "junk.sqlite"), std::string(4096, 'J'));

    auto missing = Database(dir / "no-such-dir" / "quorvane.sqlite").initialize();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to open " + (dir / "no-such-dir" / "quorvane.sqlite").string());
    EXPECT_EQ(missing.error().root(), "unable to open database file");
}

TEST(Initialize, ReadOnlyDirectoryFailsWithoutCreatingAFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    testing::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto st = Database(dir / "quorvane.sqlite").initialize();
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvane.sqlite"));
}

}  // namespace
}  // namespace quorvane
