/*
 * Checks how upsert_session turns a parsed session into database rows: replacing an earlier
 * version, filing children under the session's id, skipping repeated calls, cutting long output
 * and undoing a failed store. Tests build their input with session(), store it in a TempStore of
 * their own and then count rows through SQL, so they judge what was stored and not just the
 * returned status. What session() puts into the child lists and what expect_children() counts have
 * to stay in step. The last test covers file fingerprints, which count as current while their
 * session is stored.
 */
#include <gtest/gtest.h>

#include <thread>

#include "db/fingerprint_repository.h"
#include "db/session_repository.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/parsed_session.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::count_rows;
using testing::TempStore;

// Call ids must differ across the whole store, not just within a session, because a repeated id is
// skipped on insert. output_bytes is the length of "out", so change both together.
ParsedToolCall call(const std::string& id, const std::string& session_id = "s-1") {
    ParsedToolCall c;
    c.call_id = id;
    c.session_id = session_id;
    c.tool_name = "exec_command";
    c.arguments_json = R"({"cmd":"ls"})";
    c.output_text = "out";
    c.output_bytes = 3;
    return c;
}

// An empty child_session_id gives the children the session's own id; another value imitates
// children parsed under a different id. source_path is derived from id because the column is
// unique: sessions with different ids can then be stored side by side.
ParsedSession session(const std::string& id, int calls = 3, const std::string& child_session_id = "") {
    const std::string child = child_session_id.empty() ? id : child_session_id;
    ParsedSession s;
    s.id = id;
    s.title = "title " + id;
    s.source_path = "/codex/sessions/" + id + ".jsonl";
    s.cwd = "/repo";
    s.originator = "codex_cli_rs";
    s.cli_version = "0.50.0";
    s.source = "cli";
    s.total_tokens = 1234;
    s.peak_context_tokens = 900;
    // Numbering starts at 0, so session("s-1", 6) yields s-1-call-0 to s-1-call-5. Tests below
    // refer to single calls by these names.
    for (int i = 0; i < calls; ++i) s.tool_calls.push_back(call(id + "-call-" + std::to_string(i), child));
    // One entry for each of the four remaining child tables; expect_children relies on exactly
    // one.
    s.thinking_blocks.push_back({child, "t1", std::nullopt, 1, "thinking", 8});
    s.conversation_messages.push_back({child, "t1", std::nullopt, 2, "user", "input_text", "hello", 5});
    s.conversation_turn_events.push_back({child, "t1", std::nullopt, 3, "user_message", "hello", std::nullopt,
                                          std::nullopt, std::nullopt, "cli"});
    s.memory_artifacts.push_back({child, "global", "/codex/AGENTS.md", 4, 1, "rule"});
    return s;
}

// Returns the first column of the first row. The checks are EXPECT because gtest's ASSERT macros
// need a function returning void.
std::string text_of(const Database& db, const std::string& sql) {
    auto conn = db.connect();
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    EXPECT_TRUE(*st->step()) << sql;
    return st->text(0);
}

// Exact counts catch both lost rows and leftovers that a second store failed to replace. The id
// goes into the SQL unescaped, so it must not contain a quote.
void expect_children(const Database& db, const std::string& id, long long calls) {
    const std::string where = "session_id = '" + id + "'";
    EXPECT_EQ(count_rows(db, "tool_calls", where), calls) << id;
    EXPECT_EQ(count_rows(db, "thinking_blocks", where), 1) << id;
    EXPECT_EQ(count_rows(db, "conversation_messages", where), 1) << id;
    EXPECT_EQ(count_rows(db, "conversation_turn_events", where), 1) << id;
    EXPECT_EQ(count_rows(db, "memory_artifacts", where), 1) << id;
}

TEST(SessionWrite, StoringTwiceReplacesRowsAndKeepsTheProjectLink) {
    TempStore store;
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1")).ok());
    const std::string first_import = text_of(store.db(), "SELECT imported_at FROM sessions");
    auto conn = store.connect();
    // The parsed session carries no project, so the link is set by SQL; the second store has to
    // update the row without resetting this column.
    ASSERT_TRUE(conn.exec("UPDATE sessions SET project_id = 'p-1'").ok());
    // Without the pause both imports could get the same timestamp text, and the inequality check
    // on imported_at below would fail by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1")).ok());

    Database db = store.reopen();
    EXPECT_EQ(count_rows(db, "sessions"), 1);
    EXPECT_EQ(count_rows(db, "sessions", "project_id = 'p-1' AND tool_call_count = 3 AND peak_context_tokens = 900 "
                                        "AND workspace_id = 'workspace-personal-default'"),
              1);
    EXPECT_NE(text_of(db, "SELECT imported_at FROM sessions"), first_import);
    expect_children(db, "s-1", 3);
}

TEST(SessionWrite, ChildrenReadBeforeTheHeaderAreStoredUnderTheFinalId) {
    TempStore store;
    // Lines before the session header carried a provisional id; a re-import must replace them.
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-final", 2, "provisional")).ok());
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-final", 2, "provisional")).ok());
    expect_children(store.db(), "s-final", 2);
    // These counts have no session filter, so they also reveal rows left under "provisional",
    // which expect_children cannot see.
    EXPECT_EQ(count_rows(store.db(), "tool_calls"), 2);
    EXPECT_EQ(count_rows(store.db(), "thinking_blocks"), 1);
    EXPECT_EQ(count_rows(store.db(), "memory_artifacts"), 1);
}

TEST(SessionWrite, ASessionWithoutCallsClearsTheOldOnes) {
    TempStore store;
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1", 4)).ok());
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1", 0)).ok());
    EXPECT_EQ(count_rows(store.db(), "tool_calls"), 0);
    // The count in the session row has to follow the new, empty list instead of keeping the
    // earlier 4.
    EXPECT_EQ(count_rows(store.db(), "sessions", "tool_call_count = 0"), 1);
}

TEST(SessionWrite, ARepeatedCallIdIsSkippedAndTheRestStored) {
    TempStore store;
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1", 2)).ok());
    ParsedSession other = session("s-2", 2);
    // This id already belongs to s-1. Of the three calls in s-2 two are therefore stored, and the
    // clash is reported without failing the whole session.
    other.tool_calls.push_back(call("s-1-call-0", "s-2"));
    auto report = db::sessions::upsert_session(store.db(), other);
    ASSERT_TRUE(report.ok()) << report.error().full();
    EXPECT_EQ(report->skipped_call_ids, std::vector<std::string>{"s-1-call-0"});
    // Still two: the repeated call neither moved to s-2 nor overwrote the row of s-1.
    EXPECT_EQ(count_rows(store.db(), "tool_calls", "session_id = 's-1'"), 2);
    EXPECT_EQ(count_rows(store.db(), "tool_calls", "session_id = 's-2'"), 2);
    expect_children(store.db(), "s-2", 2);
}

TEST(SessionWrite, ASessionOfAnotherWorkspaceIsLeftAlone) {
    TempStore store;
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1", 2)).ok());
    auto conn = store.connect();
    // Written straight to the setting, since switch_active_workspace refuses an id without an
    // active membership.
    ASSERT_TRUE(set_app_setting(conn, "active_workspace_id", "workspace-b").ok());
    ParsedSession changed = session("s-1", 5);
    changed.title = "changed";
    // The call succeeds although it changes nothing, so the rows below are the evidence: the old
    // title, the old workspace and 2 calls instead of 5.
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), changed).ok());
    EXPECT_EQ(count_rows(store.db(), "sessions", "title = 'title s-1' AND workspace_id = 'workspace-personal-default'"), 1);
    EXPECT_EQ(count_rows(store.db(), "tool_calls"), 2);
    expect_children(store.db(), "s-1", 2);
}

TEST(SessionWrite, OutputTextItemsAreCutToTheStoredCap) {
    struct Case {
        const char* setting;  // nullptr: no row
        std::string content_type;
        std::size_t chars;
        std::size_t stored_chars;
        bool truncated;
    };
    // A cut text is stored with 14 characters beyond the cap. The setting "500" is raised to the
    // minimum 1024, giving 1038; "100000" is lowered to 64000, giving 64014; " 2048" does not
    // parse because of its space, so the default 8000 applies. The input_text case shows that
    // other content types are not cut.
    const Case cases[] = {
        {nullptr, "output_text", 8001, 8000 + 14, true},  {nullptr, "input_text", 8001, 8001, false},
        {nullptr, "output_text", 8000, 8000, false},      {"500", "output_text", 2000, 1024 + 14, true},
        {"100000", "output_text", 70000, 64000 + 14, true}, {" 2048", "output_text", 8001, 8000 + 14, true},
        {"2048", "output_text", 3000, 2048 + 14, true},
    };
    TempStore store;
    auto conn = store.connect();
    for (const auto& c : cases) {
        // The store is shared by the cases, so a setting written by one would carry over to the
        // next; a case without a setting has to remove the row.
        if (c.setting)
            ASSERT_TRUE(set_app_setting(conn, "conversation_output_char_cap", c.setting).ok());
        else
            ASSERT_TRUE(clear_app_setting(conn, "conversation_output_char_cap").ok());
        ParsedSession s = session("s-cap", 0);
        std::string content;
        // The two-byte character separates characters from bytes: 8000 of them take 16000 bytes
        // and must still pass the 8000 cap uncut.
        for (std::size_t i = 0; i < c.chars; ++i) content += "é";  // two bytes, one character
        // Replaces the message made by session(), so the table holds a single row after each round
        // and the count of 1 below is exact.
        s.conversation_messages = {{"s-cap", "t", std::nullopt, 1, "assistant", c.content_type, content, 0}};
        ASSERT_TRUE(db::sessions::upsert_session(store.db(), s).ok());
        const std::string label = std::string(c.setting ? c.setting : "-") + " " + c.content_type + " " +
                                  std::to_string(c.chars);
        // SQLite's length() counts characters for text. content_length keeps the size before the
        // cut, for example 8001 beside a stored length of 8014.
        EXPECT_EQ(count_rows(store.db(), "conversation_messages",
                             "length(content) = " + std::to_string(c.stored_chars) + " AND content_length = " +
                                 std::to_string(c.chars) + " AND is_truncated = " + (c.truncated ? "1" : "0")),
                  1)
            << label;
    }
}

TEST(SessionWrite, AFailingInsertLeavesThePreviousVersionWhole) {
    TempStore store;
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1", 3)).ok());
    auto conn = store.connect();
    // The trigger fires on the fifth of six calls, when earlier rows may already have been
    // written. RAISE(ABORT) undoes just the failing statement, so the store itself must roll back
    // the rest for the old version to survive.
    ASSERT_TRUE(conn.exec("CREATE TRIGGER fail_fifth BEFORE INSERT ON tool_calls WHEN NEW.call_id = 's-1-call-4' "
                          "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END")
                    .ok());
    ParsedSession bigger = session("s-1", 6);
    bigger.title = "new title";
    auto st = db::sessions::upsert_session(store.db(), bigger);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "disk trouble");
    // Three calls, the old title and the old count together show that neither the deletion of old
    // children nor the header update remained.
    expect_children(store.db(), "s-1", 3);
    EXPECT_EQ(count_rows(store.db(), "sessions", "title = 'title s-1' AND tool_call_count = 3"), 1);
}

TEST(SessionWrite, TwoSessionsSharingASourcePathCannotBothBeStored) {
    TempStore store;
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1")).ok());
    ParsedSession twin = session("s-2");
    // The ids differ, so the clash comes from the path alone and is an error, unlike a repeated
    // call id, which is skipped.
    twin.source_path = session("s-1").source_path;
    auto st = db::sessions::upsert_session(store.db(), twin);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "UNIQUE constraint failed: sessions.source_path");
    // The three calls are those of s-1; the refused session left no children behind.
    EXPECT_EQ(count_rows(store.db(), "tool_calls"), 3);
}

TEST(SessionWrite, ConcurrentWritersBothSucceed) {
    TempStore store;
    constexpr int kPerThread = 40;
    // Each thread appends to its own vector, and the main thread reads them after both joins, so
    // no lock is needed.
    std::vector<std::string> failures[2];
    auto writer = [&](int t) {
        for (int i = 0; i < kPerThread; ++i) {
            // The thread number is part of the id, as in "t0-5", which keeps ids, paths and call
            // ids distinct. The writers thus compete for the database and not for the same rows.
            auto st = db::sessions::upsert_session(store.db(),
                                                   session("t" + std::to_string(t) + "-" + std::to_string(i), 20));
            if (!st.ok()) failures[t].push_back(st.error().full());
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    EXPECT_TRUE(failures[0].empty() && failures[1].empty()) << (failures[0].empty() ? "" : failures[0].front());
    EXPECT_EQ(count_rows(store.db(), "sessions"), 2 * kPerThread);
    // 2 threads with 40 sessions of 20 calls make 1600 rows; a smaller number would mean a lost
    // write.
    EXPECT_EQ(count_rows(store.db(), "tool_calls"), 2 * kPerThread * 20);
}

TEST(SessionWrite, FingerprintsAreRecordedAndOnlyTrustedWhileTheSessionExists) {
    TempStore store;
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), session("s-1")).ok());
    ASSERT_TRUE(db::fingerprints::record_session_file_fingerprint(store.db(), "/codex/sessions/s-1.jsonl", "s-1", 100,
                                                                  7).ok());
    // Recording the same path again replaces the first entry, so 120 and 9 are read back below
    // instead of 100 and 7.
    ASSERT_TRUE(db::fingerprints::record_session_file_fingerprint(store.db(), "/codex/sessions/s-1.jsonl", "s-1", 120,
                                                                  9).ok());
    // No session "gone" was ever stored. Its fingerprint is accepted here but must be missing from
    // the current ones, or a file without stored rows would look already imported.
    ASSERT_TRUE(db::fingerprints::record_session_file_fingerprint(store.db(), "/codex/sessions/gone.jsonl", "gone", 1,
                                                                  1).ok());
    auto one = db::fingerprints::session_file_fingerprint(store.db(), "/codex/sessions/s-1.jsonl");
    ASSERT_TRUE(one.ok() && one->has_value());
    EXPECT_EQ((*one)->file_size, 120);
    EXPECT_EQ((*one)->modified_ns, 9);
    auto current = db::fingerprints::current_session_file_fingerprints(store.db());
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(current->size(), 1u);
    EXPECT_TRUE(current->count("/codex/sessions/s-1.jsonl"));
    EXPECT_TRUE(*db::sessions::session_exists(store.db(), "s-1"));
    EXPECT_FALSE(*db::sessions::session_exists(store.db(), "gone"));
    // A restart with the same layout keeps them.
    Database again = store.reopen();
    EXPECT_EQ(db::fingerprints::current_session_file_fingerprints(again)->size(), 1u);
    // A store whose fingerprints an older parser recorded lets every file be read again, once.
    auto conn = store.connect();
    ASSERT_TRUE(conn.exec("UPDATE app_settings SET value = '2' WHERE key = 'session_file_fingerprints_format'").ok());
    EXPECT_TRUE(db::fingerprints::current_session_file_fingerprints(store.reopen())->empty());
    // Recorded after the reopening that dropped the old entries. It must survive the next one,
    // which requires the outdated format value to be gone by then; otherwise each start would
    // discard the fingerprints again.
    ASSERT_TRUE(db::fingerprints::record_session_file_fingerprint(store.db(), "/codex/sessions/s-1.jsonl", "s-1", 130,
                                                                  9).ok());
    EXPECT_EQ(db::fingerprints::current_session_file_fingerprints(store.reopen())->size(), 1u);
}

}  // namespace
}  // namespace quorvane
