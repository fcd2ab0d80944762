/*
 * Runs the session capture against a temporary Codex home and a temporary store, and checks both
 * the counts it returns and the rows it leaves. A typical test writes session files under the
 * fixture's directories, calls a capture entry point (a full pass, one file, one known session or
 * the growing-file importer), then changes files or rows and calls it again. The order of those
 * calls matters, because a later pass is judged against the fingerprints and failures that an
 * earlier one stored. Separate connections to the same store let a test alter rows behind the
 * capture's back.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app_state/capture.h"
#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "db/directory_name_repository.h"
#include "support/codex_fixture.h"
#include "support/temp_store.h"
#include "views/dashboard.h"
#include "views/session_browser.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::count_rows;
using testing::day_file;
using testing::write_session_file;

// The ids differ within their first eight characters. The fixture's call ids contain that prefix
// (call_0199aaaa_0 for kA), so calls of different sessions do not collide unless a test makes
// them.
constexpr const char* kA = "0199aaaa-0000-7000-8000-000000000001";
constexpr const char* kB = "0199bbbb-0000-7000-8000-000000000002";
constexpr const char* kC = "0199cccc-0000-7000-8000-000000000003";

// Sets access and modification time to a whole second with no nanoseconds, so a test can compare
// exact values. A failed ASSERT here only leaves the helper; the calling test goes on.
void set_mtime(const fs::path& file, std::int64_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Googletest builds a new fixture for each test, so no rows, files or fingerprints carry over from
// one test to the next.
class CaptureTest : public ::testing::Test {
protected:
    // The .codex directory is only named here, not created; a test that writes no file runs
    // against a home without it.
    CaptureTest() {
        state.database = store.db();
        state.codex_home = home.path() / ".codex";
    }
    fs::path sessions() const { return state.codex_home / "sessions"; }
    fs::path archived() const { return state.codex_home / "archived_sessions"; }

    // Declared before the state, so the store and the home directory outlive the state that refers
    // to them.
    testing::TempStore store;
    testing::TempDir home;
    AppState state;
};

// Three passes over the same home: all files new, nothing changed, one file grown. The sessions
// carry 2, 1 and 0 calls, which makes the 3 upserted calls of the first pass.
TEST_F(CaptureTest, FullCaptureImportsChangedFilesOnlyAndSkipsUnparsable) {
    write_session_file(day_file(sessions(), "2026/12/14", kA), kA, 2);
    write_session_file(day_file(sessions(), "2026/12/15", kB), kB, 1);
    write_session_file(archived() / "rollout-old.jsonl", kC, 0);
    // Valid JSON, but no session_meta line names a session. The file therefore counts among the 4
    // scanned and not among the 3 imported.
    testing::append_line(sessions() / "broken.jsonl", R"({"type":"event_msg","payload":{"type":"x"}})");

    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // The callback runs once per file, the unparsable one included, so four files give four
    // entries and the last is {4, 4}.
    auto first = sync_all(state, [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->scanned_files, 4u);
    EXPECT_EQ(first->imported_sessions, 3u);
    EXPECT_EQ(first->tool_calls_upserted, 3u);
    EXPECT_EQ(first->latest_session_id, kC);  // archived files are listed last
    auto parsed_c = parse_session_file(archived() / "rollout-old.jsonl", state.codex_home);
    ASSERT_TRUE(parsed_c);
    // The reported time is the session's own, not the clock's: updated_at where the file gives
    // one, otherwise started_at.
    EXPECT_EQ(first->latest_imported_at, parsed_c->updated_at ? parsed_c->updated_at : parsed_c->started_at);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), std::make_pair(std::size_t{4}, std::size_t{4}));

    // Nothing changed: every file is only counted.
    auto second = sync_all(state);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(second->scanned_files, 4u);
    EXPECT_EQ(second->imported_sessions, 0u);
    // The latest session describes this pass only, so it stays empty although three sessions are
    // in the store.
    EXPECT_EQ(second->latest_session_id, std::nullopt);

    // Codex appends to one session: only that file is imported again.
    auto file_b = day_file(sessions(), "2026/12/15", kB);
    testing::append_line(file_b, testing::function_call_line("call_b_extra"));
    testing::append_line(file_b, testing::function_call_output_line("call_b_extra"));
    auto third = sync_all(state);
    ASSERT_TRUE(third) << third.error().full();
    EXPECT_EQ(third->imported_sessions, 1u);
    // The file is read again as a whole: its first call and the appended one make 2, not just the
    // new one.
    EXPECT_EQ(third->tool_calls_upserted, 2u);
    EXPECT_EQ(third->latest_session_id, kB);

    // The rows survive a restart of the store.
    Database again = store.reopen();
    EXPECT_EQ(count_rows(again, "sessions"), 3);
    EXPECT_EQ(count_rows(again, "tool_calls", fmt::format("session_id = '{}'", kB)), 2);
}

// A file that does not parse is read again only once it changed, also after a restart: a home
// full of empty or broken files costs one listing per pass, not a parse of each.
TEST_F(CaptureTest, FilesThatFailAreReadAgainOnlyOnceTheyChange) {
    constexpr std::size_t kEmpty = 20'000;
    write_session_file(day_file(sessions(), "2026/12/14", kA), kA, 1);
    const fs::path empties = sessions() / "2026" / "12" / "15";
    fs::create_directories(empties);
    // The temporary stream creates an empty file and closes it at the end of the statement, so
    // 20'000 files do not hold 20'000 descriptors open.
    for (std::size_t i = 0; i < kEmpty; ++i) std::ofstream(empties / fmt::format("rollout-{}.jsonl", i));
    const fs::path broken = empties / "rollout-0.jsonl";

    std::size_t failed = 0;
    CaptureOptions options;
    // Called for a file that was read and failed, not for one skipped as a known failure. The
    // counter therefore measures how many failing files a pass really read.
    options.unparsable = [&](const fs::path&, const Error&) { ++failed; };
    // Resets the counter first, so it belongs to the latest pass alone. The state is a parameter
    // because the later passes run on the restarted copy.
    auto pass = [&](const AppState& s) {
        failed = 0;
        auto result = sync_all(s, {}, options);
        EXPECT_TRUE(result) << result.error().full();
        return result ? result->imported_sessions : 0;
    };
    EXPECT_EQ(pass(state), 1u);
    EXPECT_EQ(failed, kEmpty);
    EXPECT_EQ(pass(state), 0u);
    EXPECT_EQ(failed, 0u);

    AppState restarted = state.clone();
    // With the database opened anew, zero failures in the next pass means the failed files were
    // remembered in the store's own table.
    restarted.database = store.reopen();
    EXPECT_EQ(pass(restarted), 0u);
    EXPECT_EQ(failed, 0u);

    // Codex writes to one of them: it is read, stored, and no longer remembered as failed.
    write_session_file(broken, kB, 0);
    EXPECT_EQ(pass(restarted), 1u);
    EXPECT_EQ(failed, 0u);
    // One of the 20'000 files now parses, which leaves 19'999 remembered failures.
    EXPECT_EQ(count_rows(restarted.database, "session_file_failures"), static_cast<long long>(kEmpty - 1));
    // Files that are gone are forgotten.
    fs::remove_all(empties);
    // The directory also held the file of kB. A vanished file is no failure and no import, so both
    // counts drop to zero.
    EXPECT_EQ(pass(restarted), 0u);
    EXPECT_EQ(count_rows(restarted.database, "session_file_failures"), 0);
}

TEST_F(CaptureTest, StoreFailureOfOneFileDoesNotStopThePass) {
    write_session_file(day_file(sessions(), "2026/12/14", kA), kA, 1);
    write_session_file(day_file(sessions(), "2026/12/15", kB), kB, 1);
    auto conn = store.connect();
    // The trigger is part of the stored schema, not of this connection, so it also acts on the
    // connections the capture uses. It aborts the insert of kA alone and lets other sessions
    // through.
    ASSERT_TRUE(conn.exec(fmt::format("CREATE TRIGGER refuse_a BEFORE INSERT ON sessions WHEN NEW.id = '{}' "
                                      "BEGIN SELECT RAISE(ABORT, 'session refused'); END;",
                                      kA)));
    auto result = sync_all(state);
    ASSERT_FALSE(result);
    // The pass reports an error at its end, and the store's own message has to survive in the full
    // text.
    EXPECT_NE(result.error().full().find("session refused"), std::string::npos) << result.error().full();
    EXPECT_EQ(count_rows(store.db(), "sessions", fmt::format("id = '{}'", kB)), 1);

    // The refused file was not fingerprinted: once the store accepts it, it is imported.
    ASSERT_TRUE(conn.exec("DROP TRIGGER refuse_a"));
    auto retry = sync_all(state);
    ASSERT_TRUE(retry) << retry.error().full();
    // Only the refused file is left to do: the file of kB was fingerprinted in the failed pass and
    // is skipped now.
    EXPECT_EQ(retry->imported_sessions, 1u);
    EXPECT_EQ(retry->latest_session_id, kA);
}

// What a stored file loses is said on standard error and not counted: a call whose id another
// session holds, and a line that does not read (here a member written twice).
TEST_F(CaptureTest, WhatAFileLosesIsReportedAndNotCounted) {
    write_session_file(day_file(sessions(), "2026/12/14", kA), kA, 1);
    const fs::path b = day_file(sessions(), "2026/12/15", kB);
    write_session_file(b, kB, 1);
    // Builds call_0199aaaa_0, the id of the first call in the file of kA. The test relies on that
    // file being stored first; the other way round, kA would lose the call.
    const std::string taken = std::string("call_") + std::string(kA).substr(0, 8) + "_0";
    testing::append_line(b, testing::function_call_line(taken));
    testing::append_line(b, R"({"timestamp":"2026-12-15T10:00:05.000Z","type":"event_msg",)"
                            R"("payload":{"type":"user_message","message":"a","message":"b"}})");

    ::testing::internal::CaptureStderr();
    auto result = sync_all(state);
    // Capturing ends before the first ASSERT, so an early return cannot leave standard error
    // redirected for later tests.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(result->imported_sessions, 2u);
    // One call from each session. The file of kB holds two, but the one with the taken id is left
    // out here and in the session's own tool_call_count.
    EXPECT_EQ(result->tool_calls_upserted, 2u);
    EXPECT_EQ(count_rows(store.db(), "tool_calls"), 2);
    EXPECT_EQ(count_rows(store.db(), "sessions", fmt::format("id = '{}' AND tool_call_count = 1", kB)), 1);
    // The searched text begins at the space before the level, so whatever the log line puts in
    // front of it does not matter.
    EXPECT_NE(err.find(" ERROR session capture: tool call " + taken + " of session " + kB + " in " + b.string() +
                       " skipped: its call id is already stored\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" INFO session capture: 1 unreadable line of " + b.string() + " skipped\n"), std::string::npos)
        << err;
}

TEST_F(CaptureTest, EmptyHomeStillSamplesProcessesIntoTheCache) {
    {
        // The block releases the lock before sync_all runs, since the pass has to replace this
        // same cache.
        std::lock_guard lock(state.process_cache->mutex);
        // A made-up process that no real sample can contain. If it is gone afterwards, the pass
        // replaced the list even though it found no session files.
        state.process_cache->value.processes = {ProcessSnapshot{0, "sentinel", "codex_cli", 1, "t"}};
    }
    auto result = sync_all(state);
    ASSERT_TRUE(result) << result.error().full();
    // Compared as text, this pins the member order too, and that absent optionals are written as
    // null rather than left out.
    OrderedJson j = *result;
    EXPECT_EQ(compact_json(j), R"({"scanned_files":0,"imported_sessions":0,"tool_calls_upserted":0,)"
                               R"("latest_session_id":null,"latest_imported_at":null})");
    std::lock_guard lock(state.process_cache->mutex);
    // The loop also accepts an empty list, because the processes running on the test machine are
    // not known.
    for (const auto& p : state.process_cache->value.processes) EXPECT_NE(p.command, "sentinel");
}

TEST_F(CaptureTest, SyncSessionCaptureRefusesUnknownMissingAndForeignFiles) {
    auto file = day_file(sessions(), "2026/12/15", kA);
    write_session_file(file, kA, 2);
    // Stores kA together with its source file, which the later calls look up by session id.
    // Nothing has stored kB, so asking for it fails before a file is read.
    ASSERT_TRUE(sync_file(state, file));

    auto unknown = sync_session_capture(state, kB);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), fmt::format("session {} was not found", kB));

    auto ok = sync_session_capture(state, kA);
    ASSERT_TRUE(ok) << ok.error().full();
    EXPECT_EQ(ok->scanned_files, 1u);
    // The file has not changed since sync_file, yet it is imported again: asking for one session
    // by id does not skip an unchanged file as a full pass does.
    EXPECT_EQ(ok->imported_sessions, 1u);
    EXPECT_EQ(ok->tool_calls_upserted, 2u);
    EXPECT_EQ(ok->latest_session_id, kA);
    EXPECT_TRUE(ok->latest_imported_at.has_value());

    // The file now holds another session: nothing is stored.
    write_session_file(file, kB, 0);
    auto foreign = sync_session_capture(state, kA);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(),
              fmt::format("session source file {} parsed as {}, expected {}", file.string(), kB, kA));
    EXPECT_EQ(count_rows(store.db(), "sessions", fmt::format("id = '{}'", kB)), 0);

    fs::remove(file);
    auto missing = sync_session_capture(state, kA);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), fmt::format("session source file does not exist: {}", file.string()));
    EXPECT_EQ(count_rows(store.db(), "sessions", fmt::format("id = '{}'", kA)), 1);  // nothing stored is lost

    // The single-file import fails on a missing path too, rather than reporting an empty result.
    auto gone = sync_file(state, file);
    EXPECT_FALSE(gone);
}

// The store as a fresh import leaves it, plus what capture_rows leaves out: the calls' storage
// order and the dashboard totals the triggers keep.
std::string stored_state(const Database& db) {
    // Both stores are turned into text in the same way, so a failed comparison shows the differing
    // rows.
    std::string out = testing::capture_rows(db);
    auto conn = db.connect();
    EXPECT_TRUE(conn.ok());
    // Ordering by rowid shows the order in which the calls are stored. The totals are ordered by
    // their first four columns instead, so their storage order cannot cause a difference.
    for (const char* sql : {"SELECT call_id FROM tool_calls ORDER BY rowid",
                            "SELECT workspace_id, tool_name, command_key, counted, calls, output_bytes, duration_ms, "
                            "timed_calls FROM dashboard_call_totals ORDER BY 1, 2, 3, 4"}) {
        auto st = conn->prepare(sql);
        EXPECT_TRUE(st.ok());
        // A failed prepare or step ends the loop like the last row would. SQL null is printed as
        // NULL, which keeps it apart from empty text.
        while (st.ok() && st->step().value_or(false)) {
            for (int c = 0; c < st->column_count(); ++c) out += (st->is_null(c) ? "NULL" : st->text(c)) + " ";
            out += "\n";
        }
    }
    return out;
}

// A watched file that grows is written call by call, and after every step the store holds what
// importing the whole file into a fresh store gives: outputs completing earlier calls, an output
// read before its call, a torn last line completed later, and rows another connection changed
// between two imports.
TEST_F(CaptureTest, GrowingFileImportsStoreWhatAFreshImportStores) {
    const fs::path file = day_file(sessions(), "2026/12/15", kA);
    fs::create_directories(file.parent_path());
    testing::TempStore fresh_store;
    // The copy keeps the Codex home and changes only the database, so both imports read the same
    // file under the same paths.
    AppState fresh = state;
    fresh.database = fresh_store.db();
    // One importer serves all the steps, so whatever it carries from one import to the next is put
    // to the test as well.
    GrowingFileImporter importer(state);
    const SessionIndex index;
    auto call = [](const std::string& id, const char* command) { return testing::function_call_line(id, command); };
    auto output = [](const std::string& id, const char* text) { return testing::function_call_output_line(id, text); };
    // The bytes are appended exactly as given, without an added line end. The tampering happens
    // after the append and before the import.
    struct Step {
        const char* what;
        std::string bytes;
        bool tamper = false;
    };
    // The call c4 takes three steps: its output comes first, then the call without a line end,
    // then the missing line end. The call c3 stays open from the fourth step until its output
    // arrives in the seventh.
    const std::vector<Step> steps = {
        {"meta", testing::session_meta_line(kA) + "\n"},
        {"a call", call("c1", "ls") + "\n"},
        {"its output", output("c1", "a b") + "\n"},
        {"two calls, one completed", call("c2", "git status") + "\n" + call("c3", "rg x") + "\n" + output("c2", "clean") + "\n"},
        {"an output before its call", output("c4", "early") + "\n"},
        {"the call after it, torn", call("c4", "cat f")},
        {"the torn line completed", "\n" + output("c3", "found") + "\n"},
        {"rows changed by another connection", call("c5", "ls -la") + "\n", true},
        {"after the change", output("c5", "total 0") + "\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the importer reads it.
        std::ofstream(file, std::ios::binary | std::ios::app) << step.bytes;
        if (step.tamper) {
            auto conn = store.connect();
            // The bytes of this step concern only c5, while the changed row belongs to c1,
            // completed long before. The stores agree again only if the importer notices and
            // restores the output "a b".
            ASSERT_TRUE(conn.exec("UPDATE tool_calls SET output_text = 'changed' WHERE call_id = 'c1'"));
        }
        auto imported = importer.import(file, index);
        ASSERT_TRUE(imported) << imported.error().full();
        ASSERT_TRUE(sync_file(fresh, file, index));
        EXPECT_EQ(stored_state(store.db()), stored_state(fresh_store.db()));
    }
}

// The capture keeps each working directory's display name; the dashboard and the browser show the
// kept name (they ask git only for a directory without one), and capturing the session again finds
// the name anew.
TEST_F(CaptureTest, CaptureKeepsTheDirectoryNamesTheViewsShow) {
    // A plain directory without a repository, so its name is the last part of its path. The same
    // holds for beta, which does not exist on this machine.
    const fs::path alpha = home.path() / "work" / "alpha";
    fs::create_directories(alpha);
    const std::string beta = "/nonexistent-quorvane-place/beta";  // another machine's directory
    testing::append_line(day_file(sessions(), "2026/12/15", kA), testing::session_meta_line(kA, "2026-12-15T10:00:00.000Z", alpha.string()));
    testing::append_line(day_file(sessions(), "2026/12/15", kB), testing::session_meta_line(kB, "2026-12-15T11:00:00.000Z", beta));
    ASSERT_TRUE(sync_all(state));
    auto kept = db::directory_names::kept_project_names(store.db());
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::unordered_map<std::string, std::string>{{alpha.string(), "alpha"}, {beta, "beta"}}));

    // Returns the name both views agree on. A session missing from a view leaves its name empty,
    // which then fails the comparison.
    auto shown = [&](const char* session) {
        std::string dashboard, browser;
        auto snapshot = build_dashboard_snapshot(store.db(), {}, {}, std::nullopt);
        EXPECT_TRUE(snapshot) << snapshot.error().full();
        for (const auto& item : snapshot->recent_sessions)
            if (item.id == session) dashboard = item.project_name;
        auto listed = build_session_browser_snapshot(store.db());
        EXPECT_TRUE(listed) << listed.error().full();
        for (const auto& item : listed->sessions)
            if (item.id == session) browser = item.project_name;
        EXPECT_EQ(dashboard, browser);
        return dashboard;
    };
    auto conn = store.connect();
    // The text "kept alpha" can come only from the stored row, so seeing it in a view shows that
    // the view did not work the name out again.
    ASSERT_TRUE(conn.exec("UPDATE directory_project_names SET project_name = 'kept alpha' WHERE project_name = 'alpha'"));
    ASSERT_TRUE(conn.exec("DELETE FROM directory_project_names WHERE project_name = 'beta'"));
    EXPECT_EQ(shown(kA), "kept alpha");
    EXPECT_EQ(shown(kB), "beta");  // named by the view itself

    ASSERT_TRUE(sync_session_capture(state, kA));
    EXPECT_EQ(shown(kA), "alpha");
    kept = db::directory_names::kept_project_names(store.db());
    ASSERT_TRUE(kept);
    // Only kA was captured again, yet the table goes from one row back to two.
    EXPECT_EQ(kept->size(), 2u);  // the directory left without a name is kept again too
}

TEST_F(CaptureTest, RecentSessionFilesNewestFirstEqualTimesInListingOrder) {
    auto a = sessions() / "a.jsonl";
    auto b = sessions() / "b.jsonl";
    auto c = sessions() / "c.jsonl";
    auto old = archived() / "old.jsonl";
    for (const auto& f : {a, b, c, old}) write_session_file(f, kA);
    // The times are set after all the files are written, because writing would move them again.
    set_mtime(a, 1'000);
    set_mtime(b, 2'000);
    set_mtime(c, 2'000);
    set_mtime(old, 500);
    auto listed = list_session_files(state.codex_home);
    // Directory listing order is not fixed by the platform, so the expected order of the two equal
    // times is taken from the listing itself.
    auto expected_tie = std::find(listed.begin(), listed.end(), b) < std::find(listed.begin(), listed.end(), c)
                            ? std::vector<fs::path>{b, c}
                            : std::vector<fs::path>{c, b};

    auto recent = recent_session_files(state.codex_home, 3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].path, expected_tie[0]);
    EXPECT_EQ(recent[1].path, expected_tie[1]);
    // A limit of 3 drops the archived file, whose time of 500 is the oldest of the four.
    EXPECT_EQ(recent[2].path, a);
    // 1'000 seconds times 1'000'000'000 gives the expected nanoseconds.
    EXPECT_EQ(recent[2].fingerprint.modified_ns, 1'000'000'000'000);
    EXPECT_EQ(recent[2].fingerprint.size, fs::file_size(a));
    // A limit above the number of files returns them all, archived ones included.
    EXPECT_EQ(recent_session_files(state.codex_home, 10).size(), 4u);
}

}  // namespace
}  // namespace quorvane
