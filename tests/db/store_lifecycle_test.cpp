/*
 * Checks what a start does to a store: laying out a new one, repairing or upgrading an existing
 * one, refusing what cannot be opened, and classifying stored calls again. Most tests bring the
 * store into some state with plain SQL, run the start again through reopen, initialize or
 * initialize_store, and read the tables. Many count rows before and after, so that a repeated
 * start is shown to add and lose nothing. The last test kills a writing process and checks that
 * the stored session is whole.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app_state/startup.h"
#include "db/lifecycle_repository.h"
#include "db/schema.h"
#include "db/session_repository.h"
#include "models/parsed_session.h"
#include "support/temp_store.h"
#include "build_paths.h"

namespace quorvane {
namespace {

using testing::count_rows;
using testing::TempStore;

// Collects names through the caller's connection. Names beginning with sqlite_ are left out
// because SQLite makes those objects itself, such as the automatic indexes behind unique rules,
// and they would upset the exact count of tables.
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
    // 34 tables, the fingerprint and failed-file tables, the dashboard call totals, the
    // sessions' output totals, the sessions the upload queue has still to read, and the kept names
    // and repositories of the sessions' directories
    EXPECT_EQ(tables.size(), 41u);
    EXPECT_TRUE(tables.count("directory_repository_identities"));
    EXPECT_TRUE(tables.count("session_file_fingerprints"));
    EXPECT_TRUE(tables.count("directory_project_names"));
    EXPECT_TRUE(tables.count("session_file_failures"));
    EXPECT_TRUE(tables.count("cloud_sync_restore_requests"));
    const auto indexes = names_of(conn, "index");
    for (const char* name : {"idx_sessions_workspace_updated", "idx_sessions_workspace_worktree_id",
                             "idx_otel_exports_projection_status", "idx_otel_decoded_events_logs_correlation",
                             "idx_workspace_memberships_person_id_workspace_id"})
        EXPECT_TRUE(indexes.count(name)) << name;
    // The WAL mode is recorded in the database file, while the busy timeout belongs to a
    // connection. The next check therefore tests what connecting sets up, not what the store
    // holds.
    EXPECT_EQ(pragma_text(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma_text(conn, "PRAGMA busy_timeout"), "5000");
    EXPECT_EQ(count_rows(store.db(), "bridge_settings"), 4);
    EXPECT_EQ(pragma_text(conn, "SELECT value FROM bridge_settings WHERE key = 'port'"), "43123");
    EXPECT_EQ(count_rows(store.db(), "workspace_memberships", "role = 'owner' AND status = 'active'"), 1);
}

// A store whose layout was noted is not laid out again at each start, but one whose schema
// changed since (by another build or by hand) is.
TEST(Initialize, AStoreChangedSinceItsLayoutWasNotedIsLaidOutAgain) {
    struct Case {
        const char* name;
        const char* change;
        const char* type;
        const char* object;
    };
    const Case cases[] = {
        {"index dropped", "DROP INDEX idx_sessions_workspace_updated", "index", "idx_sessions_workspace_updated"},
        {"view dropped", "DROP VIEW session_projects", "view", "session_projects"},
        {"table dropped", "DROP TABLE directory_repository_identities", "table", "directory_repository_identities"},
    };
    for (const auto& c : cases) {
        TempStore store;
        // Counts every table, index and view. An equal count after the second layout shows that
        // nothing else was lost or added, including what SQLite dropped together with the table.
        const auto before = count_rows(store.db(), "sqlite_master");
        ASSERT_TRUE(store.connect().exec(c.change).ok()) << c.name;
        Database again = store.reopen();
        auto conn = store.connect();
        EXPECT_TRUE(names_of(conn, c.type).count(c.object)) << c.name;
        EXPECT_EQ(count_rows(again, "sqlite_master"), before) << c.name;
    }
}

// Seeding must fill in missing values without replacing the user's. The changed port stays 50000,
// there are still four settings and one person. The start also removes the vote 'meh', while '
// Positive ' with its capital and spaces is recognised and its row kept.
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

// Reads the file in one go. A file that cannot be opened gives an empty string and no error, so a
// wrong path shows up later, in the checks on the content.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads an old layout with rows from a fixture, then runs initialize on it. Old rows must get the
// default workspace and the defaults of columns added since, and the newer indexes must exist
// afterwards.
TEST(Initialize, UpgradesStoreFromBeforeWorkspacesKeepingItsRows) {
    testing::TempDir dir;
    Database db(dir / "quorvane.sqlite");
    {
        auto conn = db.connect();
        ASSERT_TRUE(conn.ok());
        auto st = conn->exec(read_file(std::filesystem::path(QUORVANE_TESTS_DIR) / "db/fixtures/store_before_workspaces.sql"));
        ASSERT_TRUE(st.ok()) << st.error().full();
    }
    auto st = db::lifecycle::initialize(db);
    ASSERT_TRUE(st.ok()) << st.error().full();

    // Checks both halves of the upgrade at once: the row survived, and the added columns hold the
    // default workspace and a peak of 0.
    EXPECT_EQ(count_rows(db, "sessions", "workspace_id = 'workspace-personal-default' AND peak_context_tokens = 0"), 1);
    EXPECT_EQ(count_rows(db, "tool_calls", "workspace_id = 'workspace-personal-default' AND exit_code IS NULL"), 2);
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
        // This text is longer than the limit of the cut. If the cut ran again at the next start,
        // 4096 characters and the 14 of the marker would remain, 4110 in all, so a length of 5000
        // proves that it did not.
        auto conn = db.connect();
        ASSERT_TRUE(conn->execute("UPDATE tool_calls SET output_text = ?1 WHERE call_id = 'call-old-1'",
                                  std::string(5000, 'y')).ok());
    }
    ASSERT_TRUE(db::lifecycle::initialize(db).ok());
    EXPECT_EQ(count_rows(db, "tool_calls", "call_id = 'call-old-1' AND length(output_text) = 5000"), 1);
    EXPECT_EQ(count_rows(db, "sessions"), 1);
}

TEST(Initialize, FailsClearlyOnWhatIsNotAStore) {
    testing::TempDir dir;
    {
        std::ofstream junk(dir / "junk.sqlite");
        junk << std::string(4096, 'J');
    }
    // The content is no SQLite header, so the start must report the library's own message. The
    // file has to stay as it was, byte for byte, since it may belong to something else.
    auto st = db::lifecycle::initialize(Database(dir / "junk.sqlite"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "file is not a database");
    EXPECT_EQ(read_file(dir / "junk.sqlite"), std::string(4096, 'J'));

    auto missing = db::lifecycle::initialize(Database(dir / "no-such-dir" / "quorvane.sqlite"));
    ASSERT_FALSE(missing.ok());
    // The outer message says which path failed and root() gives the cause below it. The missing
    // parent directory is not made by initialize.
    EXPECT_EQ(missing.error().message(), "failed to open " + (dir / "no-such-dir" / "quorvane.sqlite").string());
    EXPECT_EQ(missing.error().root(), "unable to open database file");
}

TEST(Initialize, ReadOnlyDirectoryFailsWithoutCreatingAFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    testing::TempDir dir;
    // Read and execute rights allow looking up names but not adding them. The existence check
    // below still works, while making the database file must fail.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto st = db::lifecycle::initialize(Database(dir / "quorvane.sqlite"));
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvane.sqlite"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Checks row by row which stored values the start replaces. A shell wrapper is seen through, so
// bash/other becomes git diff/read, and a blank category is filled in. The fourth row keeps both
// its missing intent and its category write, whereas the same call with other gets both values.
TEST(Initialize, BackfillBringsStoredIntentsUpToTheClassifier) {
    struct Case {
        const char* tool;
        const char* args;
        const char* intent;    // stored; nullptr = NULL
        const char* category;  // stored
        const char* want_intent;
        const char* want_category;
    };
    const Case cases[] = {
        {"exec_command", R"({"cmd":"bash -lc 'git diff'"})", "bash", "other", "git diff", "read"},
        {"exec_command", R"({"cmd":"cat notes.txt"})", "cat", "execute", "cat", "read"},
        {"wait_agent", "{}", nullptr, "other", "wait_agent", "orchestrate"},
        {"wait_agent", "{}", nullptr, "write", nullptr, "write"},
        {"update_plan", "{}", "plan", " ", "plan", "orchestrate"},
        // A category the classifier cannot name is kept, not turned into "other".
        {"exec_command", R"({"cmd":"python3 -m pytest -q"})", "python3", "execute", "python3", "execute"},
    };
    testing::TempStore store;
    auto conn = store.connect();
    int n = 0;
    for (const auto& c : cases) {
        // Turns a null pointer into SQL NULL. The reading loop compares optionals as well, so a
        // missing intent and an empty one stay different.
        auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        ASSERT_TRUE(conn.execute("INSERT INTO tool_calls (call_id, workspace_id, session_id, tool_name, arguments_json, "
                                 "output_text, operation_intent, intent_category) VALUES (?1, 'w', 's', ?2, ?3, '', ?4, ?5)",
                                 "c" + std::to_string(n++), c.tool, c.args, opt(c.intent), opt(c.category))
                        .ok());
    }
    // The rows have to be in place before this first call of initialize_store, since a later start
    // with the same rules leaves stored calls alone.
    ASSERT_TRUE(initialize_store(store.db()).ok());
    // Ids are built from the counter, c0 to c5. Both loops must walk the cases in the same order
    // from 0, or a row would be checked against the wrong case.
    n = 0;
    for (const auto& c : cases) {
        auto st = conn.prepare("SELECT operation_intent, intent_category FROM tool_calls WHERE call_id = ?1");
        ASSERT_TRUE(st->bind_all("c" + std::to_string(n++)).ok());
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->opt_text(0), c.want_intent ? std::optional<std::string>(c.want_intent) : std::nullopt) << c.args;
        EXPECT_EQ(st->opt_text(1), std::optional<std::string>(c.want_category)) << c.tool << " " << c.args;
    }
}

// The stored calls are read and classified again when the classifier's rules are not those the
// store was stamped with, and at no other start.
TEST(Initialize, StoredCallsAreReclassifiedOncePerVersionOfTheRules) {
    testing::TempStore store;
    auto conn = store.connect();
    // Plants values the classifier would not give for this call. If they are still there after a
    // start, the calls were not classified again; if they read git diff/read, they were.
    auto set_stale = [&] {
        ASSERT_TRUE(conn.execute("UPDATE tool_calls SET operation_intent = 'bash', intent_category = 'other'").ok());
    };
    auto stored = [&] {
        auto st = conn.prepare("SELECT operation_intent || '/' || intent_category FROM tool_calls");
        EXPECT_TRUE(*st->step());
        return st->text(0);
    };
    ASSERT_TRUE(conn.execute("INSERT INTO tool_calls (call_id, workspace_id, session_id, tool_name, arguments_json, "
                             "output_text) VALUES ('c', 'w', 's', 'exec_command', ?1, '')",
                             R"({"cmd":"bash -lc 'git diff'"})")
                    .ok());
    set_stale();
    ASSERT_TRUE(initialize_store(store.db()).ok());
    EXPECT_EQ(stored(), "git diff/read");

    // The next start trusts the stamp: it does not read the calls again.
    set_stale();
    ASSERT_TRUE(initialize_store(store.reopen()).ok());
    EXPECT_EQ(stored(), "bash/other");

    // A store stamped by a build with other rules is classified again, once.
    ASSERT_TRUE(conn.execute("UPDATE app_settings SET value = 'older' WHERE key = 'shell_call_intent_rules_version'").ok());
    // Any value that differs from the current version would do. The stale values planted
    // afterwards must survive the following start, which shows that the stamp was renewed.
    ASSERT_TRUE(initialize_store(store.db()).ok());
    EXPECT_EQ(stored(), "git diff/read");
    set_stale();
    ASSERT_TRUE(initialize_store(store.db()).ok());
    EXPECT_EQ(stored(), "bash/other");
}

// A child process rewrites one session over and over until it is killed at some arbitrary point.
// Whatever version is found afterwards, its title, its count and its call rows must belong
// together.
TEST(Initialize, ACaptureKilledMidWriteLeavesEverySessionWhole) {
    testing::TempStore store;
    auto version = [](int v) {
        ParsedSession s;
        s.id = "s-crash";
        s.title = "v" + std::to_string(v);
        s.source_path = "/codex/s-crash.jsonl";
        // The size follows from the version, 3000 calls for odd and 1500 for even, so the title
        // alone tells what must be stored. Call ids repeat between versions: going from 3000 to
        // 1500 has to remove c-1500 to c-2999.
        const int calls = v % 2 ? 3000 : 1500;
        for (int i = 0; i < calls; ++i) {
            ParsedToolCall c;
            c.call_id = "c-" + std::to_string(i);
            c.session_id = s.id;
            c.tool_name = "exec_command";
            c.arguments_json = "{}";
            c.output_text = std::string(200, 'x');
            s.tool_calls.push_back(std::move(c));
        }
        return s;
    };
    // Version 0 is stored before the fork, so there is a session to read even if the child is
    // killed before finishing a write.
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), version(0)).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The loop has no end, so the child does not return into the test runner and run the rest
        // of the tests a second time. The kill signal ends it.
        for (int v = 1;; ++v) (void)db::sessions::upsert_session(store.db(), version(v));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::kill(child, SIGKILL);
    // Waiting makes sure the child is gone, and its file locks with it, before the store is opened
    // again.
    int status = 0;
    ::waitpid(child, &status, 0);

    Database db = store.reopen();
    auto conn = db.connect();
    auto st = conn->prepare("SELECT title, tool_call_count, (SELECT COUNT(*) FROM tool_calls) FROM sessions");
    ASSERT_TRUE(*st->step());
    // The title v7 gives 7, which is odd, so 3000 calls are expected. A title from one version
    // beside the count or rows of its neighbour would fail one of the two checks below.
    const int v = std::stoi(st->text(0).substr(1));
    EXPECT_EQ(st->int64(1), v % 2 ? 3000 : 1500) << st->text(0);
    EXPECT_EQ(st->int64(2), st->int64(1)) << st->text(0);
}

}  // namespace
}  // namespace quorvane
