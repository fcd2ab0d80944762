// The dashboard's call totals against the tool calls they sum: after captures, re-captures, moves
// and deletions, after an upgrade or a loss of the totals, and the top lists against the grouped
// scans of every call that answered them before.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/dashboard_repository.h"
#include "db/database.h"
#include "db/session_repository.h"
#include "db/views_fixture.h"
#include "models/parsed_session.h"
#include "models/view_records.h"
#include "support/temp_store.h"
#include "views/dashboard.h"

namespace quorvane {
namespace {

using testing::CallSeed;
using testing::exec_sql;
using testing::insert_call;

// Flattens each row to its columns joined by '|', so two queries compare as plain string vectors.
// SQL NULL becomes the word NULL, which keeps it apart from an empty text. A failed prepare or
// step fails the test without stopping it and returns the rows read so far.
std::vector<std::string> rows_of(db::Connection& conn, const std::string& sql) {
    std::vector<std::string> out;
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.ok()) << st.error().full() << "\n" << sql;
    if (!st.ok()) return out;
    while (true) {
        auto more = st->step();
        EXPECT_TRUE(more.ok()) << more.error().full() << "\n" << sql;
        if (!more.ok() || !*more) break;
        std::string row;
        for (int c = 0; c < st->column_count(); ++c) {
            if (c) row += '|';
            row += st->is_null(c) ? "NULL" : st->text(c);
        }
        out.push_back(std::move(row));
    }
    return out;
}

// The dashboard's totals, then the sessions' output totals.
std::vector<std::string> stored_totals(db::Connection& conn) {
    auto rows = rows_of(conn, "SELECT workspace_id, tool_name, command_key, counted, calls, output_bytes, duration_ms, "
                              "timed_calls FROM dashboard_call_totals ORDER BY 1, 2, 3, 4");
    for (auto& row : rows_of(conn, "SELECT 'session', workspace_id, session_id, calls, output_bytes "
                                   "FROM session_output_totals ORDER BY 2, 3"))
        rows.push_back(std::move(row));
    return rows;
}

// Computes from tool_calls what stored_totals reads ready-made, with the same columns in the same
// order; a column added to one query has to be added to the other. The key is the intent, else the
// extracted command, else the tool name. The counted flag is 0 for an exec_command call with
// neither, so such a call and one whose intent is the text 'exec_command' share a key but form two
// rows.
std::vector<std::string> summed_calls(db::Connection& conn) {
    // SUM over durations that are all NULL is NULL, so it is turned into 0, while
    // COUNT(duration_ms) skips NULLs: two calls, one of 5 ms and one without a duration, give 2
    // calls, 5 ms and 1 timed call.
    auto rows = rows_of(conn,
                   "SELECT workspace_id, tool_name, COALESCE(operation_intent, extracted_command, tool_name), "
                   "(operation_intent IS NOT NULL OR extracted_command IS NOT NULL OR tool_name <> 'exec_command'), "
                   "COUNT(*), SUM(output_bytes), COALESCE(SUM(duration_ms), 0), COUNT(duration_ms) "
                   "FROM tool_calls GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4");
    for (auto& row : rows_of(conn, "SELECT 'session', workspace_id, session_id, COUNT(*), SUM(output_bytes) "
                                   "FROM tool_calls GROUP BY 2, 3 ORDER BY 2, 3"))
        rows.push_back(std::move(row));
    return rows;
}

// Leaves the session id unset; session() fills it in. The byte count is taken as given and not
// measured from the fixed output text, so a test picks its own sums.
ParsedToolCall call(std::string id, std::string tool, std::optional<std::string> intent,
                    std::optional<std::string> extracted, std::int64_t bytes, std::optional<std::int64_t> duration) {
    ParsedToolCall c;
    c.call_id = std::move(id);
    c.tool_name = std::move(tool);
    c.arguments_json = R"({"cmd":"x"})";
    c.output_text = "out";
    c.output_bytes = bytes;
    c.operation_intent = std::move(intent);
    c.extracted_command = std::move(extracted);
    c.duration_ms = duration;
    return c;
}

// Takes the calls by value because it stamps its own id on them before moving them in. The source
// path is derived from the id, so sessions with different ids have different paths.
ParsedSession session(std::string id, std::vector<ParsedToolCall> calls) {
    ParsedSession s;
    s.id = std::move(id);
    s.title = "t";
    s.source_path = "/codex/sessions/" + s.id + ".jsonl";
    s.cwd = "/repo";
    s.originator = "codex_cli_rs";
    s.cli_version = "0.50.0";
    s.source = "cli";
    for (auto& c : calls) c.session_id = s.id;
    s.tool_calls = std::move(calls);
    return s;
}

// Runs the steps in order on one store, each starting from what the one before left, and compares
// the stored totals with a fresh sum after every step. The SQL steps bypass the repository's
// capture, so they check that the totals follow the table itself.
TEST(DashboardCallTotals, FollowEveryChangeOfTheStoredCalls) {
    testing::TempStore store;
    auto conn = store.connect();
    const auto capture = [&](const ParsedSession& s) {
        auto report = db::sessions::upsert_session(store.db(), s);
        ASSERT_TRUE(report.ok()) << report.error().full();
    };
    const std::vector<ParsedToolCall> first{
        call("a1", "exec_command", "git status", "git", 10, 5),
        call("a2", "exec_command", "git status", "git", 20, std::nullopt),
        call("a3", "exec_command", std::nullopt, "rg", 7, 3),
        call("a4", "exec_command", std::nullopt, std::nullopt, 9, 1),     // bare shell call: not counted
        call("a5", "exec_command", "exec_command", std::nullopt, 4, 2),  // a key equal to the tool: counted
        call("a6", "apply_patch", std::nullopt, std::nullopt, 100, std::nullopt),
    };
    // Moves a1 from "git status" to "git diff", which leaves a2 alone in the old group: for s1, 2
    // calls and 30 bytes become 1 call and 20 bytes. a3 keeps its key and changes its bytes from 7
    // to 70.
    std::vector<ParsedToolCall> changed = first;
    changed[0].operation_intent = "git diff";
    changed[0].duration_ms = 40;
    changed[2].output_bytes = 70;
    // Index 3 is a4, the one bare shell call of s1, so its uncounted group loses its last call.
    changed.erase(changed.begin() + 3);
    changed.push_back(call("a7", "update_plan", "update_plan", std::nullopt, 1, 8));
    std::vector<ParsedToolCall> reordered(changed.rbegin(), changed.rend());

    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"first captures",
         [&] {
             capture(session("s1", first));
             capture(session("s2", {call("b1", "exec_command", "git status", "git", 1, 1),
                                    call("b2", "view_image", std::nullopt, std::nullopt, 2, std::nullopt)}));
         }},
        {"re-capture with changed, removed and added calls", [&] { capture(session("s1", changed)); }},
        {"re-capture in another order", [&] { capture(session("s1", reordered)); }},
        {"intent rewritten in place",
         [&] { exec_sql(conn, "UPDATE tool_calls SET operation_intent = 'rg -n' WHERE call_id = 'a3'"); }},
        {"session moved to another workspace",
         [&] { exec_sql(conn, "UPDATE tool_calls SET workspace_id = 'ws-other' WHERE session_id = 's2'"); }},
        {"calls deleted with their session", [&] { exec_sql(conn, "DELETE FROM tool_calls WHERE session_id = 's2'"); }},
        {"re-capture without calls", [&] { capture(session("s1", {})); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        EXPECT_EQ(stored_totals(conn), summed_calls(conn)) << name;
        // A group that has lost its last call must lose its row too: GROUP BY gives no row for an
        // empty group, so a leftover with zero calls would not match.
        EXPECT_EQ(testing::count_rows(store.db(), "dashboard_call_totals", "calls <= 0"), 0) << name;
    }
    EXPECT_TRUE(stored_totals(conn).empty());
    EXPECT_TRUE(stored_totals(conn) == summed_calls(conn));
}

// Breaks the totals of a store in several ways, changes the calls meanwhile where that is
// possible, and expects reopening to restore both the numbers and their upkeep. Each case gets its
// own store, so one loss cannot hide another.
TEST(DashboardCallTotals, InitializeRefillsTotalsAStoreLacks) {
    struct Case {
        const char* name;
        const char* loss;
        bool writes_while_lost;  // without the table, the triggers refuse every write instead
    };
    // With one trigger lost, the totals table still looks filled: deleting c1 leaves its "ls" row
    // behind while c3 is added as usual. A refill of empty tables alone would miss that case.
    const Case cases[] = {
        {"store from before the totals",
         "DROP TRIGGER dashboard_call_totals_after_insert; DROP TRIGGER dashboard_call_totals_after_delete; "
         "DROP TRIGGER dashboard_call_totals_after_update; DELETE FROM dashboard_call_totals; "
         "CREATE INDEX idx_tool_calls_command_key ON tool_calls (tool_name);",
         true},
        {"one trigger lost", "DROP TRIGGER dashboard_call_totals_after_delete", true},
        {"store from before the session totals",
         "DROP TRIGGER session_output_totals_after_insert; DROP TRIGGER session_output_totals_after_delete; "
         "DROP TRIGGER session_output_totals_after_update; DELETE FROM session_output_totals;",
         true},
        {"totals table lost, triggers kept", "DROP TABLE dashboard_call_totals", false},
    };
    for (const auto& c : cases) {
        testing::TempStore store;
        {
            auto conn = store.connect();
            insert_call(conn, {.call_id = "c1", .session_id = "s", .output_bytes = 3, .duration_ms = 4,
                               .extracted_command = "ls"});
            insert_call(conn, {.call_id = "c2", .session_id = "s", .tool_name = "apply_patch", .output_bytes = 5});
            exec_sql(conn, c.loss);
            if (c.writes_while_lost) {
                // Written while the totals were not kept, as an older build would have.
                exec_sql(conn, "DELETE FROM tool_calls WHERE call_id = 'c1'");
                insert_call(conn, {.call_id = "c3", .session_id = "s", .output_bytes = 6, .operation_intent = "git log"});
            }
        }
        Database again = store.reopen();
        auto conn = store.connect();
        EXPECT_EQ(stored_totals(conn), summed_calls(conn)) << c.name;
        EXPECT_EQ(stored_totals(conn).size(), 3u) << c.name;  // two commands, one session
        // The first case creates an index of this name; after reopening, none may be left.
        EXPECT_EQ(testing::count_rows(again, "sqlite_master", "name = 'idx_tool_calls_command_key'"), 0) << c.name;
        // One more insert and one delete show that the triggers are back as well as the numbers; a
        // refill without them would pass above and fail here.
        insert_call(conn, {.call_id = "c4", .session_id = "s", .output_bytes = 1, .extracted_command = "ls"});
        exec_sql(conn, "DELETE FROM tool_calls WHERE call_id = 'c2'");
        EXPECT_EQ(stored_totals(conn), summed_calls(conn)) << c.name << ", kept after the restart";
    }
}

// The dashboard's queries as they read every call, with the index whose order decided their ties.
constexpr const char* kGroupedScanIndex =
    "CREATE INDEX idx_tool_calls_command_key ON tool_calls (COALESCE(operation_intent, extracted_command, "
    "tool_name), operation_intent, extracted_command, tool_name, intent_category, command_category, duration_ms, "
    "output_bytes, command_signature, arguments_json)";
// The category is a bare column beside MAX, and SQLite takes such a column from a row that holds
// the maximum. When several rows hold it, the scan order picks one, and groups with equal call
// counts have no further sort key either, so the index matters. An empty stored category counts as
// none and falls through to the next WHEN.
constexpr const char* kGroupedScanCommands = R"sql(
SELECT command_key, COUNT(*) AS calls, COALESCE(AVG(duration_ms), 0), COALESCE(SUM(duration_ms), 0),
       COALESCE(AVG(output_bytes), 0), COALESCE(SUM(output_bytes), 0), MAX(sample_signature), category
FROM (
  SELECT COALESCE(operation_intent, extracted_command, tool_name) AS command_key, duration_ms, output_bytes,
         COALESCE(command_signature, arguments_json) AS sample_signature,
         CASE
           WHEN intent_category IS NOT NULL AND intent_category <> '' THEN intent_category
           WHEN command_category IS NOT NULL AND command_category <> '' THEN command_category
           WHEN tool_name IN ('write_stdin', 'request_user_input', 'update_plan', 'spawn_agent', 'send_input',
                              'wait_agent', 'close_agent', 'resume_agent') THEN 'orchestrate'
           WHEN lower(COALESCE(operation_intent, extracted_command, tool_name)) IN ('cd', 'vezi.sh')
             OR substr(lower(COALESCE(operation_intent, extracted_command, tool_name)), 1, 5) = 'vezi-' THEN 'orchestrate'
           WHEN lower(COALESCE(operation_intent, extracted_command, tool_name)) IN ('pwd', 'date') THEN 'read'
           WHEN lower(COALESCE(operation_intent, extracted_command, tool_name)) = 'rmdir' THEN 'write'
           WHEN lower(COALESCE(operation_intent, extracted_command, tool_name)) = 'perl' THEN 'execute'
           ELSE 'other'
         END AS category
  FROM tool_calls
  WHERE operation_intent IS NOT NULL OR extracted_command IS NOT NULL OR tool_name <> 'exec_command'
)
GROUP BY command_key
ORDER BY calls DESC
LIMIT 8
)sql";

// Fills the store with ties, uneven averages and missing values, answers by a full scan, then
// expects the repository to give the same rows in the same order. Of 13 command groups, make,
// cargo, update_plan and view_image have several calls, which leaves four of the eight places to
// nine commands with one call each.
TEST(DashboardCallTotals, TopListsAnswerAsTheScansOfEveryCallDid) {
    testing::TempStore store;
    auto conn = store.connect();
    int n = 0;
    const auto add = [&](CallSeed c) {
        c.call_id = "c" + std::to_string(++n);
        c.session_id = n % 2 ? "s1" : "s2";
        insert_call(conn, c);
    };
    // Nine commands of one call each, written out of key order: the ties beyond the eighth place.
    for (const char* key : {"zz", "mm", "aa", "Bb", "yy", "cc", "xx", "dd", "ww"})
        add({.output_bytes = 1, .extracted_command = key});
    // Averages that are not whole: 1, 2 and 2 ms; one call without a duration; bytes 1, 1, 2.
    for (std::optional<std::int64_t> d : {std::optional<std::int64_t>(1), std::optional<std::int64_t>(2),
                                          std::optional<std::int64_t>(2), std::optional<std::int64_t>()})
        add({.output_bytes = 1 + (d == 2), .duration_ms = d, .operation_intent = "make"});
    // Equal samples in calls of different categories, the later category written first.
    add({.output_bytes = 5, .extracted_command = "cargo", .intent_category = "read", .command_signature = "cargo {x}"});
    // Ties with the call before it on the greatest sample, "cargo {x}". The index orders equal
    // keys by intent_category, so "execute" is met before "read" although it was written later.
    add({.output_bytes = 5, .extracted_command = "cargo", .intent_category = "execute",
         .command_signature = "cargo {x}"});
    // '{' sorts after 'a', so this sample is not the greatest and "write" cannot become the
    // category.
    add({.output_bytes = 5, .extracted_command = "cargo", .intent_category = "write", .command_signature = "cargo a"});
    // Arguments stand in for a missing signature and sort after it.
    add({.tool_name = "update_plan", .arguments_json = R"({"plan":[]})", .output_bytes = 9,
         .extracted_command = "update_plan", .command_category = "", .intent_category = ""});
    add({.tool_name = "update_plan", .arguments_json = "[]", .output_bytes = 9, .extracted_command = "update_plan",
         .command_signature = "update_plan"});
    add({.tool_name = "update_plan", .output_bytes = 9, .extracted_command = "update_plan"});
    // Bare shell calls are left out; calls of another workspace count among the commands only.
    for (int i = 0; i < 5; ++i) add({.output_bytes = 100});
    // Two calls put view_image among the top commands, but it must stay out of the tools and the
    // overview, which cover one workspace.
    add({.tool_name = "view_image", .output_bytes = 1'000'000, .workspace = "ws-other"});
    add({.tool_name = "view_image", .output_bytes = 1'000'000, .workspace = "ws-other"});

    exec_sql(conn, kGroupedScanIndex);
    // Makes sure the scan reads through the index. Under another plan its ties could fall
    // differently, and the expected order below would mean nothing.
    const auto plan = rows_of(conn, std::string("EXPLAIN QUERY PLAN ") + kGroupedScanCommands);
    ASSERT_FALSE(plan.empty());
    ASSERT_NE(plan.front().find("idx_tool_calls_command_key"), std::string::npos) << plan.front();
    std::vector<std::string> scanned;
    {
        auto st = conn.prepare(kGroupedScanCommands);
        ASSERT_TRUE(st.ok()) << st.error().full();
        while (*st->step()) {
            char avg[64];
            // %a prints a double exactly, so averages that differ in the last bit do not pass as
            // equal: make has 5 ms over 3 timed calls, which no decimal text holds in full.
            std::snprintf(avg, sizeof avg, "%a|%a", st->real(2), st->real(4));
            scanned.push_back(st->text(0) + "|" + st->text(7) + "|" + std::to_string(st->int64(1)) + "|" + avg + "|" +
                              std::to_string(st->int64(3)) + "|" + std::to_string(st->int64(5)) + "|" + st->text(6));
        }
    }
    const auto scanned_tools = rows_of(conn, "SELECT tool_name, COUNT(*) AS calls, COALESCE(SUM(output_bytes), 0) AS "
                                             "bytes FROM tool_calls WHERE workspace_id = 'workspace-personal-default' "
                                             "GROUP BY tool_name ORDER BY calls DESC, bytes DESC, tool_name ASC LIMIT 8");
    const auto scanned_overview = rows_of(conn, "SELECT COUNT(*), COALESCE(SUM(output_bytes), 0) FROM tool_calls "
                                                "WHERE workspace_id = 'workspace-personal-default'");
    // Dropped before the repository is asked, so its answer cannot borrow its order from this
    // index.
    exec_sql(conn, "DROP INDEX idx_tool_calls_command_key");

    auto commands = db::dashboard::build_top_commands_snapshot(store.db());
    ASSERT_TRUE(commands.ok()) << commands.error().full();
    std::vector<std::string> answered;
    for (const auto& a : *commands) {
        char avg[64];
        std::snprintf(avg, sizeof avg, "%a|%a", a.avg_duration_ms, a.avg_output_bytes);
        answered.push_back(a.command + "|" + a.category + "|" + std::to_string(a.call_count) + "|" + avg + "|" +
                           std::to_string(a.total_duration_ms) + "|" + std::to_string(a.total_output_bytes) + "|" +
                           a.sample_signature);
        EXPECT_EQ(a.calls_without_output_tokens, a.call_count) << a.command;
    }
    EXPECT_EQ(answered, scanned);
    ASSERT_EQ(answered.size(), 8u);
    EXPECT_EQ(answered[0].substr(0, 5), "make|");
    // Three calls of 5 bytes: sum 15 and mean 5, which %a writes as 0x1.4p+2. None has a duration,
    // so that mean and sum are 0.
    EXPECT_EQ(answered[1], "cargo|execute|3|0x0p+0|0x1.4p+2|0|15|cargo {x}");

    auto dashboard = build_dashboard_snapshot(store.db(), {}, {}, std::nullopt);
    ASSERT_TRUE(dashboard.ok()) << dashboard.error().full();
    std::vector<std::string> tools;
    for (const auto& t : dashboard->top_tools)
        tools.push_back(t.tool_name + "|" + std::to_string(t.calls) + "|" + std::to_string(t.output_bytes));
    EXPECT_EQ(tools, scanned_tools);
    // Both sides come to 24 calls and 557 bytes: 9 + 6 + 15 + 27 + 500 for the single commands,
    // make, cargo, update_plan and the bare shell calls.
    EXPECT_EQ(std::to_string(dashboard->overview.tool_call_count) + "|" +
                  std::to_string(dashboard->overview.output_bytes),
              scanned_overview.at(0));
}

}  // namespace
}  // namespace quorvane
