/*
 * Runs the built program's capture command against real session files, and checks the unique rules
 * of the store's tables. The first test starts two captures on one new data directory, then a
 * third, and opens the store after they end to count rows. The second inserts each row twice on
 * one connection and then once under another workspace.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/realdata.h"
#include "support/temp_store.h"
#include "build_paths.h"

namespace quorvane {
namespace {

using testing::count_rows;

// A Codex home holding the two session files that real Codex wrote.
void make_codex_home(const std::filesystem::path& home) {
    // Files of both kinds land in one day directory under their own names. copy_file without
    // options refuses an existing target, so two source files with the same name would make this
    // throw.
    const std::filesystem::path generated = testing::real_session_path("generated-codex-0.177.3");
    const auto day = home / "sessions/2026/12/15";
    std::filesystem::create_directories(day);
    for (const char* kind : {"exec", "app-server"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(generated / kind / "codex-home" / "sessions")) {
            if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), day / entry.path().filename());
        }
    }
}

TEST(CaptureVerb, TwoProcessesCapturingAtOnceBothSucceedAndRepeatsChangeNothing) {
    testing::TempDir dir;
    make_codex_home(dir / "codex");
    // The paths are put into shell text without quotes, and the joined command is later wrapped in
    // single quotes, so the temporary path must contain neither spaces nor quotes.
    const std::string cmd = std::string(QUORVANE_DEV_BINARY) + " capture --codex-home " + (dir / "codex").string() +
                            " --data-dir " + (dir / "data").string();
    // The first process creates the store while the second races it.
    const std::string both = "(" + cmd + " >" + (dir / "a.out").string() + " 2>&1; echo $? >" + (dir / "a.rc").string() +
                             ") & (" + cmd + " >" + (dir / "b.out").string() + " 2>&1; echo $? >" +
                             (dir / "b.rc").string() + ") & wait";
    // A plain wait returns 0 whatever the background jobs returned, so this checks just that the
    // shell ran. The exit code of each capture is read from its own rc file below.
    ASSERT_EQ(std::system(("sh -c '" + both + "'").c_str()), 0);
    for (const char* rc : {"a.rc", "b.rc"}) {
        std::ifstream in(dir / rc);
        std::string code;
        in >> code;
        // Reading as text makes a missing or empty rc file fail, since the string then stays
        // empty.
        EXPECT_EQ(code, "0") << rc;
    }
    const Database db(dir / "data" / "quorvane.sqlite");
    EXPECT_EQ(count_rows(db, "sessions"), 2);
    // The number of calls depends on the session files, so it is remembered and compared after the
    // third run instead of being written here.
    const long long calls = count_rows(db, "tool_calls");
    EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(count_rows(db, "sessions"), 2);
    EXPECT_EQ(count_rows(db, "tool_calls"), calls);
    EXPECT_EQ(count_rows(db, "session_file_fingerprints"), 2);
    // The data directory must be open to its owner alone. The mask drops the special bits, which
    // are not part of this check.
    EXPECT_EQ((std::filesystem::status(dir / "data").permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
}

TEST(Schema, UniqueConstraintsRefuseSecondRows) {
    struct Case {
        const char* table;
        const char* insert;
    };
    // Projects and worktrees get a random id on each insert. The repeated row thus has a new id,
    // and the refusal has to come from the unique rule over the other columns.
    const Case cases[] = {
        {"session_sentiment_votes", "INSERT INTO session_sentiment_votes (workspace_id, session_id, sentiment, voted_at, "
                                    "updated_at) VALUES ('w', 's', 'positive', 't', 't')"},
        {"managed_projects", "INSERT INTO managed_projects (id, workspace_id, display_name, canonical_repo_root, "
                             "canonical_git_common_dir, created_at, updated_at) "
                             "VALUES (lower(hex(randomblob(8))), 'w', 'p', '/r', '/r/.git', 't', 't')"},
        {"project_scan_roots", "INSERT INTO project_scan_roots (workspace_id, path, created_at) VALUES ('w', '/src', 't')"},
        {"project_worktrees", "INSERT INTO project_worktrees (id, workspace_id, project_id, name, branch_name, path, "
                              "created_at, updated_at) VALUES (lower(hex(randomblob(8))), 'w', 'p', 'n', 'main', '/r', 't', 't')"},
        {"project_thread_turns", "INSERT INTO project_thread_turns (thread_id, workspace_id, project_id, turn_index, "
                                 "input_text, status, created_at, updated_at) VALUES ('th', 'w', 'p', 0, 'hi', 'done', 't', 't')"},
        {"cloud_sync_upload_outbox", "INSERT INTO cloud_sync_upload_outbox (workspace_id, session_manifest_id, "
                                     "outbox_status, created_at, updated_at) VALUES ('w', 1, 'pending', 't', 't')"},
    };
    testing::TempStore store;
    auto conn = store.connect();
    for (const auto& c : cases) {
        ASSERT_TRUE(conn.exec(c.insert).ok()) << c.table;
        auto again = conn.exec(c.insert);
        ASSERT_FALSE(again.ok()) << c.table;
        // rfind with position 0 tests for a prefix. The message must name this very table; which
        // column follows the dot is left open.
        EXPECT_EQ(again.error().message().rfind("UNIQUE constraint failed: " + std::string(c.table) + ".", 0), 0u)
            << again.error().message();
        // The same values in another workspace are an independent row.
        std::string other = c.insert;
        // The quotes in the search text keep it from matching a w inside a word. Each statement
        // must contain 'w' with the workspace as its first occurrence; without one, replace would
        // throw.
        other.replace(other.find("'w'"), 3, "'w2'");
        EXPECT_TRUE(conn.exec(other).ok()) << c.table;
    }
}

}  // namespace
}  // namespace quorvane
