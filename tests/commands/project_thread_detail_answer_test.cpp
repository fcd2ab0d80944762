// The thread detail's answer text, byte for byte, over stored rows of every shape a payload can
// take: what the writers store, hand-written text with spaces, unsorted or repeated members,
// number spellings and escapes that read back differently, invalid UTF-8, control characters and
// text that is not JSON. Rows are written with fixed times, so the whole answer is compared with
// golden/project_thread_detail.answer (exact bytes; QUORVANE_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "build_paths.h"
#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "models/project_records.h"
#include "support/invoke.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Built from the tests directory set at build time, so the file is found whatever directory the
// test is run from.
const fs::path kGolden = fs::path(QUORVANE_TESTS_DIR) / "commands/golden/project_thread_detail.answer";

// Replaces every occurrence from left to right. The search goes on after the inserted text, so a
// replacement is not searched again even if it contains the pattern. The pattern must not be
// empty: an empty one matches at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// (kind, sequence, payload text, summary) of the items; events have no summary.
struct StoredRow {
    // Chooses the table: true stores the row in project_thread_items, false in
    // project_thread_runtime_events.
    bool item;
    std::string kind;
    // Values repeat on purpose, within a table and across both, so the answer also depends on how
    // ties are ordered.
    std::int64_t sequence;
    // Kept as raw text, not as a JSON value, because building a value would already change
    // spacing, member order, number spelling and escapes.
    std::string payload;
    // No value is stored as NULL. The insert for events does not bind this field at all.
    std::optional<std::string> summary;
};

const std::vector<StoredRow> kRows = {
    {true, "agentMessage", 0, R"({"id":"m1","text":"h\u00e9 \"q\" \\ \n\t\b\f\r","type":"agentMessage"})", std::nullopt},
    {true, "agentMessage", 0, "{\"id\":\"m2\",\"text\":\"h\xc3\xa9 \xf0\x9f\x98\x80 \x7f\",\"type\":\"agentMessage\"}", "cap"},
    {true, "user_message", 1, R"({ "type": "user_message", "text": [1, 2], "message": "typed" })", std::nullopt},
    {true, "reasoning", 1, R"({"summary":"short","text":"long","type":"reasoning"})", std::nullopt},
    {true, "command_execution", 2, R"({"command":"ls -la","z":{"b":[true,false,null],"a":{}}})", std::nullopt},
    {true, "file_change", 2, R"({"a":1,"a":2})", std::nullopt},
    {true, "plan", 3, "not json", "Plan text"},
    {true, "custom_kind", 3, R"({"f":1.0,"g":1e5,"h":-0,"i":0.1,"j":12345678901234567890,"k":-9223372036854775808,"l":1E+2,"m":2.50,"n":18446744073709551616,"o":-1.5e-7,"p":3})", std::nullopt},
    {true, "custom_kind", 4, R"({"text":"\u0041\/\u00E9\ud83d\ude00 \u001f \u001F \u007f \u0000"})", std::nullopt},
    {true, "custom_kind", 4, "{\"text\":\"\xff\"}", "bad \xfe summary"},
    {true, "custom_kind", 4, "{\"text\":\"a\x01\"}", std::nullopt},
    {true, "custom_kind", 4, R"({"text":"\u0001\u0008"})", std::nullopt},
    {false, "turn/started", 4, R"({"turn":{"id":"t1"},"type":7})", std::nullopt},
    {false, "thread.interrupted", 4, "{}", std::nullopt},
    {false, "item/agentMessage/delta", 5, R"({"delta":"word ","itemId":"m1"})", std::nullopt},
    {false, "item/commandExecution/requestApproval", 5, R"({"command":["ls"],"reason":"why"})", std::nullopt},
    {false, "custom.event", 6, R"("just a string")", std::nullopt},
    {false, "custom.event", 6, "[1,2,[]]", std::nullopt},
    {false, "custom.event", 6, "42", std::nullopt},
    {false, "custom.event", 6, "{\"preview\":\"p\"} ", std::nullopt},
    {false, "bad \xc3 kind", 7, R"({"message":"m","type":"some_type"})", std::nullopt},
    {false, "custom.event", 7, "", std::nullopt},
    {false, "custom.event", 7, R"({"message":"m","nested":[[[[{"x":[]}]]]],"text":null})", std::nullopt},
};

TEST(ProjectThreadDetailAnswer, IsTheSameTextForEveryShapeOfStoredRow) {
    testing::TempStore store;
    AppState state;
    state.database = store.db();
    auto project = db::projects::upsert_managed_project(store.db(), "Repo", "/r/repo", "/r/repo/.git", std::nullopt);
    ASSERT_TRUE(project) << project.error().message();
    NewProjectThread t;
    t.project_id = project->id;
    t.repo_target_mode = "project";
    t.cwd = "/r/repo";
    t.codex_home_path = "/data/home";
    // The stray byte is not valid UTF-8, so the thread's own record has to cope with such text as
    // well as the rows do.
    t.preview = "first \xff";
    auto thread = db::project_threads::create_project_thread(store.db(), t);
    ASSERT_TRUE(thread) << thread.error().message();
    ProjectThreadDefaults defaults = default_project_thread_defaults(project->id);
    defaults.additional_directories = {"/extra"};
    ASSERT_TRUE(db::project_threads::set_project_thread_defaults(store.db(), defaults));
    // Three turns start as running. The updates below complete turn 0 with a token count and fail
    // turn 1 with an error, and turn 2 is left alone, so the answer holds each of the three
    // states.
    for (std::int64_t turn = 0; turn < 3; ++turn) ASSERT_TRUE(db::project_threads::insert_project_thread_turn(
        store.db(), thread->id, turn, "go", "running"));
    ASSERT_TRUE(db::project_threads::update_project_thread_turn(
        store.db(), thread->id, 0,
        {"turn-0", "completed", "2026-01-01T00:00:02Z", Json{{"total", {{"totalTokens", 5120}}}}, std::nullopt}));
    ASSERT_TRUE(db::project_threads::update_project_thread_turn(
        store.db(), thread->id, 1, {std::nullopt, "failed", std::nullopt, std::nullopt, "boom"}));

    // A direct connection is used for these rows because the writers take JSON values and could
    // not store text that is not JSON, or a payload with its own spacing.
    auto conn = store.connect();
    const std::string when = "2026-01-01T00:00:01.000000Z";
    for (const auto& row : kRows) {
        // The else belongs to this if although neither branch has braces: the assertion macro
        // expands to a complete if and else of its own.
        if (row.item)
            ASSERT_TRUE(conn.execute("INSERT INTO project_thread_items (thread_id, workspace_id, project_id, turn_index, "
                                     "sequence, item_kind, item_id, payload_json, summary_text, created_at) VALUES (?1, "
                                     "'workspace-personal-default', ?2, 0, ?3, ?4, NULL, ?5, ?6, ?7)",
                                     thread->id, project->id, row.sequence, row.kind, row.payload, row.summary, when));
        else
            ASSERT_TRUE(conn.execute("INSERT INTO project_thread_runtime_events (thread_id, workspace_id, project_id, "
                                     "turn_index, sequence, event_type, payload_json, payload_bytes, created_at) VALUES "
                                     "(?1, 'workspace-personal-default', ?2, NULL, ?3, ?4, ?5, 0, ?6)",
                                     thread->id, project->id, row.sequence, row.kind, row.payload, when));
    }
    // What the writers store, beside the hand-written rows.
    ASSERT_TRUE(db::project_threads::insert_project_thread_item(
        store.db(), thread->id, 1, 8, "agentMessage", "m9",
        Json{{"type", "agentMessage"}, {"text", "x\xff"}, {"n", 0.5}}, "s"));
    // Sequence 8 is above every hand-written row, whose highest is 7, so the two rows made by the
    // writers come last in the timeline.
    ASSERT_TRUE(db::project_threads::insert_project_thread_runtime_event(store.db(), thread->id, 1, 8, "turn/completed",
                                                                         Json{{"turn", {{"status", "completed"}}}}));
    ASSERT_TRUE(conn.execute("INSERT INTO project_thread_imports (thread_id, workspace_id, project_id, source_codex_home, "
                             "source_thread_id, source_path, imported_at) VALUES (?1, 'workspace-personal-default', ?2, "
                             "'/home/u/.codex', 'codex-1', NULL, ?3)",
                             thread->id, project->id, when));
    // These updates must follow the last write, since a row written later would keep its own time
    // and the text would differ from run to run. No WHERE is needed because the store holds a
    // single thread. With all times equal, rows that share a sequence are ordered by id text
    // alone.
    ASSERT_TRUE(conn.execute("UPDATE project_thread_turns SET started_at = ?1, created_at = ?1, updated_at = ?1", when));
    ASSERT_TRUE(conn.execute("UPDATE project_thread_items SET created_at = ?1", when));
    ASSERT_TRUE(conn.execute("UPDATE project_thread_runtime_events SET created_at = ?1", when));
    ASSERT_TRUE(conn.execute("UPDATE project_threads SET created_at = ?1, updated_at = ?1", when));
    ASSERT_TRUE(conn.execute("UPDATE project_thread_defaults SET updated_at = ?1", when));

    auto answer = testing::invoke(state, "get_project_thread_detail", Json{{"threadId", thread->id}}.dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    // The ids are generated, so each one is replaced by a fixed placeholder before the text is
    // compared or saved.
    const std::string text = replace_all(replace_all(answer.json, thread->id, "<thread>"), project->id, "<project>");

    // Only the exact value "1" rewrites the file; any other value still compares. The pointer is
    // tested before a string is built from it, as the variable may be unset. The temporary stream
    // is closed at the end of its statement, and the skip then leaves the test, so a rewriting run
    // is not reported as a passed comparison.
    if (const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(kGolden, std::ios::binary) << text;
        GTEST_SKIP() << "rewrote " << kGolden;
    }
    // Binary mode on both the write and the read keeps line endings from being translated, which
    // an exact comparison of bytes needs.
    std::ifstream in(kGolden, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << kGolden;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
}

// Rows of both tables at shared sequences and times, each table in its own order already: the
// timeline is sequence, then time, then id text (an event before an item at a tie).
TEST(ProjectThreadDetailAnswer, TiesAcrossTheTablesAreOrderedByTimeThenIdText) {
    // This test asks the repository directly instead of the command, since only the order of the
    // merged rows matters here and not their text.
    testing::TempStore store;
    auto project = db::projects::upsert_managed_project(store.db(), "Repo", "/r/repo", "/r/repo/.git", std::nullopt);
    ASSERT_TRUE(project);
    NewProjectThread t;
    t.project_id = project->id;
    t.repo_target_mode = "project";
    t.cwd = "/r/repo";
    t.codex_home_path = "/data/home";
    auto thread = db::project_threads::create_project_thread(store.db(), t);
    ASSERT_TRUE(thread);
    auto conn = store.connect();
    // (table, sequence, time); ids count up per table in this order.
    const std::vector<std::tuple<bool, int, std::string>> rows = {
        {true, 0, "t1"}, {true, 1, "t1"}, {true, 1, "t2"}, {true, 3, "t1"},
        {false, 1, "t1"}, {false, 1, "t3"}, {false, 2, "t1"}, {false, 3, "t0"}, {false, 3, "t1"},
    };
    // The times are short labels that compare as text, so "t0" comes before "t1". The payloads and
    // kinds are all alike and cannot influence the order.
    for (const auto& [item, sequence, time] : rows)
        ASSERT_TRUE(conn.execute(item ? "INSERT INTO project_thread_items (thread_id, workspace_id, project_id, sequence, "
                                        "item_kind, payload_json, created_at) VALUES (?1, 'workspace-personal-default', "
                                        "?2, ?3, 'k', '{}', ?4)"
                                      : "INSERT INTO project_thread_runtime_events (thread_id, workspace_id, project_id, "
                                        "sequence, event_type, payload_json, created_at) VALUES (?1, "
                                        "'workspace-personal-default', ?2, ?3, 'k', '{}', ?4)",
                                 thread->id, project->id, std::int64_t(sequence), time));
    auto detail = db::project_threads::get_project_thread_detail(store.db(), thread->id);
    ASSERT_TRUE(detail) << detail.error().message();
    std::vector<std::string> ids;
    for (const auto& row : detail->timeline) ids.push_back(row.id);
    // Sequence 0 holds item-1 alone. At sequence 1 and t1, event-1 and item-2 tie, and "event"
    // sorts before "item"; item-3 follows at t2 and event-2 at t3. Sequence 2 holds event-3. At
    // sequence 3, event-4 comes first by its earlier time t0, and the tie at t1 again puts event-5
    // before item-4. All ids have one digit, so text order and number order agree here.
    EXPECT_EQ(ids, (std::vector<std::string>{"item-1", "event-1", "item-2", "item-3", "event-2", "event-3", "event-4",
                                             "event-5", "item-4"}));
}

}  // namespace
}  // namespace quorvane
