#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_state/capture.h"
#include "core/json.h"
#include "db/lifecycle_repository.h"
#include "db/paths.h"
#include "support/codex_fixture.h"
#include "support/realdata.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string session_id(int n) { return fmt::format("{:08x}-0000-7000-8000-000000000000", 0x01990000 + n); }

// Real Codex files beside generated ones, among which order decides (a call id two files share
// goes to the one listed first) and one that does not parse.
void write_home(const fs::path& home, int generated) {
    const auto sessions = home / "sessions";
    for (const char* kind : {"exec", "fork", "subagent", "app-server"}) {
        const auto from = testing::kFixtureSessions / "generated-codex-0.177.3" / kind / "codex-home" / "sessions";
        fs::copy(from, sessions, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    for (int n = 0; n < generated; ++n) {
        const auto file = testing::day_file(sessions, fmt::format("2026/11/{:02}", 1 + n % 9), session_id(n));
        testing::write_session_file(file, session_id(n), n % 7);
        testing::append_line(file, testing::function_call_line("call_shared_" + std::to_string(n % 5)));
    }
    testing::append_line(sessions / "2026/11/03/broken.jsonl", R"({"type":"event_msg","payload":{"type":"x"}})");
}

std::string rows_as_text(const Database& db, const char* query) {
    auto conn = db.connect();
    if (!conn) return conn.error().full();
    auto st = conn->prepare(query);
    if (!st) return st.error().full();
    std::string out;
    while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        for (int c = 0; c < st->column_count(); ++c) out += st->text(c) + "|";
        out += "\n";
    }
    return out;
}

// What the upload queue holds of each session (besides times and ids that differ between stores),
// and the call totals the dashboard reads.
std::string queued_versions(const Database& db) {
    return rows_as_text(db,
                        "SELECT session_id, session_version_sha256, source_path, uncompressed_bytes, source_file_size "
                        "FROM cloud_sync_session_manifests ORDER BY session_id, source_path") +
           rows_as_text(db, "SELECT * FROM dashboard_call_totals ORDER BY 1, 2, 3, 4");
}

std::string pragma_text(const Database& db, const char* pragma) {
    auto conn = db.connect();
    if (!conn) return conn.error().full();
    auto st = conn->prepare(pragma);
    if (!st) return st.error().full();
    auto row = st->step();
    if (!row || !*row) return "no answer";
    return st->text(0);
}

// Every table, index and trigger by name: a store made apart must end up laid out as one that
// initialisation made.
std::string schema_text(const Database& db) {
    return rows_as_text(db, "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
}

struct Reference {
    std::string rows, queued, schema;
};

// A single-threaded capture into an initialised store: what every other way must leave.
Reference reference_capture(const fs::path& home) {
    testing::TempStore store;
    AppState state;
    state.database = store.db();
    state.codex_home = home;
    CaptureOptions options;
    options.parse_threads = 1;
    auto result = sync_all(state, {}, options);
    EXPECT_TRUE(result) << result.error().full();
    return {testing::capture_rows(store.db()), queued_versions(store.db()), schema_text(store.db())};
}

AppState state_for(const fs::path& data_dir, const fs::path& home) {
    AppState state;
    state.database = Database(database_file_path(data_dir));
    state.codex_home = home;
    return state;
}

bool unpublished_files_left(const fs::path& data_dir) {
    for (const auto& entry : fs::directory_iterator(data_dir))
        if (entry.path().filename().string().find(".first-capture") != std::string::npos &&
            entry.path().extension() != ".lock")
            return true;
    return false;
}

// The first capture of a store that does not exist yet is made apart and published whole; it
// must leave the rows and the upload queue an ordinary capture leaves, with one parse thread or
// several, and a store that later starts open as any other.
TEST(NewStoreCapture, StoresWhatACaptureIntoAnInitialisedStoreStores) {
    testing::TempDir home;
    write_home(home.path(), 40);
    const Reference expected = reference_capture(home.path());
    ASSERT_NE(expected.rows.find("call_shared_"), std::string::npos);
    ASSERT_NE(expected.queued.find("|shell|"), std::string::npos) << "no call totals to compare";

    for (std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        testing::TempDir data;
        const AppState state = state_for(data.path(), home.path());
        CaptureOptions options;
        options.parse_threads = threads;
        std::size_t reported = 0;
        auto made = capture_into_new_store(state, [&](std::size_t, std::size_t) { ++reported; }, options);
        ASSERT_TRUE(made) << made.error().full();
        ASSERT_TRUE(made->has_value());
        EXPECT_EQ((*made)->imported_sessions, (*made)->scanned_files - 1);
        EXPECT_EQ(reported, (*made)->scanned_files);
        EXPECT_FALSE(unpublished_files_left(data.path()));
        EXPECT_EQ(pragma_text(state.database, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(testing::capture_rows(state.database), expected.rows);
        EXPECT_EQ(queued_versions(state.database), expected.queued);
        EXPECT_EQ(schema_text(state.database), expected.schema);

        // Once the store exists, later captures go through it as usual.
        auto again = capture_into_new_store(state, {}, options);
        ASSERT_TRUE(again) << again.error().full();
        EXPECT_FALSE(again->has_value());
        ASSERT_TRUE(db::lifecycle::initialize(state.database));
        auto next = sync_all(state, {}, options);
        ASSERT_TRUE(next) << next.error().full();
        EXPECT_EQ(next->imported_sessions, 0u);
    }
}

// A capture killed at any moment leaves either no store or a consistent one, and the next
// capture makes what a capture that was never interrupted makes. The child stops inside its
// progress report at a chosen file, a group of sessions open, and is killed there.
TEST(NewStoreCapture, KilledCaptureLeavesNoStoreOrAConsistentOne) {
    testing::TempDir home;
    write_home(home.path(), 300);
    const Reference expected = reference_capture(home.path());
    const std::size_t files = list_session_files(home.path()).size();

    struct Case {
        const char* name;
        bool store_exists;  // the capture writes through the log of a store that exists
        std::size_t stop_after;
    };
    const Case cases[] = {
        {"new store, first file", false, 1},
        {"new store, midway", false, files / 2},
        {"new store, every file reported", false, files},
        {"existing store, midway", true, files / 2},
        {"existing store, every file reported", true, files},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir data;
        const AppState state = state_for(data.path(), home.path());
        if (c.store_exists) { ASSERT_TRUE(db::lifecycle::initialize(state.database)); }

        int reports[2], hold[2];
        ASSERT_EQ(pipe(reports), 0);
        ASSERT_EQ(pipe(hold), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(reports[0]);
            close(hold[1]);
            CaptureOptions options;
            options.parse_threads = 2;
            auto progress = [&](std::size_t done, std::size_t) {
                const std::string line = std::to_string(done) + "\n";
                (void)!write(reports[1], line.data(), line.size());
                // Held here until killed: the parent never writes.
                char byte;
                if (done == c.stop_after) (void)!read(hold[0], &byte, 1);
            };
            if (c.store_exists) (void)sync_all(state, progress, options);
            else (void)capture_into_new_store(state, progress, options);
            _exit(3);  // the capture ended before the chosen file
        }
        close(reports[1]);
        close(hold[0]);
        FILE* reported = fdopen(reports[0], "r");
        ASSERT_NE(reported, nullptr);
        char line[64];
        while (std::fgets(line, sizeof line, reported))
            if (std::strtoul(line, nullptr, 10) == c.stop_after) break;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::fclose(reported);
        close(hold[1]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not held at file " << c.stop_after;

        const bool exists = fs::exists(state.database.path());
        EXPECT_EQ(exists, c.store_exists);
        if (exists) { EXPECT_EQ(pragma_text(state.database, "PRAGMA integrity_check"), "ok"); }

        if (c.store_exists) {
            ASSERT_TRUE(db::lifecycle::initialize(state.database));
            auto next = sync_all(state);
            ASSERT_TRUE(next) << next.error().full();
        } else {
            auto next = capture_into_new_store(state);
            ASSERT_TRUE(next) << next.error().full();
            ASSERT_TRUE(next->has_value());
            EXPECT_FALSE(unpublished_files_left(data.path()));
        }
        EXPECT_EQ(testing::capture_rows(state.database), expected.rows);
        EXPECT_EQ(queued_versions(state.database), expected.queued);
    }
}

}  // namespace
}  // namespace quorvane
