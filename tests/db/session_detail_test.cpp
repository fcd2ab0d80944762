/*
 * Checks the session detail snapshot by writing rows into a temporary store, building the snapshot
 * from them and comparing totals, order, previews and JSON members. Most rows go in as raw SQL
 * through add_session and add_call, so a test controls NULLs, blanks and times exactly; the models
 * test goes through upsert_session instead. Each test owns its TempStore, so no state passes
 * between tests. Inside a test the rows must be in place before the snapshot is built, because the
 * result is a value read at that moment. Expected numbers are worked out from the inserted rows,
 * so changing a helper's fixed values changes the expectations too.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/rules/rules.h"
#include "core/text.h"
#include "db/analysis_input_repository.h"
#include "db/session_repository.h"
#include "support/temp_store.h"
#include "views/analysis.h"
#include "views/session_detail.h"

using namespace quorvane;
using quorvane::testing::TempStore;

namespace {

// The assertion here returns from this helper alone. A failed insert marks the test as failed and
// prints the statement, but the test body goes on, so the first reported failure is the one to
// read.
void sql(const TempStore& store, const std::string& text) {
    auto conn = store.connect();
    auto st = conn.exec(text);
    ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << text;
}

// The fixed values are what later expectations rest on: start 10:00:00 and update 10:02:30 give
// 150 seconds, the last part of cwd gives the project name, and the peak is 9000. The id is pasted
// into the SQL and into the source path, so it must hold no quote and must differ between
// sessions.
void add_session(const TempStore& store, const std::string& id, const std::string& workspace = "workspace-personal-default") {
    sql(store, "INSERT INTO sessions (id, workspace_id, title, source_path, cwd, originator, cli_version, source, "
               "model_provider, imported_at, started_at, updated_at, tool_call_count, peak_context_tokens) VALUES ('" +
                   id + "', '" + workspace + "', 'Title', '/tmp/" + id +
                   ".jsonl', '/nonexistent/repo-name', 'codex', '1', 'cli', 'openai', '2026-01-01T00:00:00+00:00', "
                   "'2025-01-01T10:00:00Z', '2025-01-01T10:02:30Z', 3, 9000)");
}

// One tool call; `extra_columns`/`extra_values` add columns.
void add_call(const TempStore& store, const std::string& session, const std::string& call, const std::string& tool,
              long bytes, const std::string& extra_columns = "", const std::string& extra_values = "") {
    // Extra columns and values are pasted in as SQL text, so both lists need the same length and
    // order, and text values bring their own quotes. The workspace is fixed to the default one
    // that add_session also uses, which is what ties the call to its session.
    sql(store, "INSERT INTO tool_calls (call_id, workspace_id, session_id, tool_name, arguments_json, output_text, "
               "output_bytes" + (extra_columns.empty() ? "" : ", " + extra_columns) +
                   ") VALUES ('" + call + "', 'workspace-personal-default', '" + session + "', '" + tool +
                   "', '{}', '', " + std::to_string(bytes) + (extra_values.empty() ? "" : ", " + extra_values) + ")");
}

}  // namespace

// A session of another workspace must give the same error as an id that does not exist, so the
// answer does not reveal that the foreign one is there.
TEST(SessionDetail, UnknownOrForeignSessionHasNoRows) {
    TempStore store;
    add_session(store, "theirs", "workspace-other");
    for (const char* id : {"theirs", "missing"}) {
        auto snap = build_session_detail_snapshot(store.db(), id);
        ASSERT_FALSE(snap.ok()) << id;
        EXPECT_EQ(snap.error().message(), "Query returned no rows");
    }
}

// The least a session can have: one row and nothing that refers to it. Lists must come back empty
// and optional parts unset, and the snapshot as a whole must still succeed.
TEST(SessionDetail, SessionWithoutCallsOrTelemetry) {
    TempStore store;
    add_session(store, "s1");
    auto snap = build_session_detail_snapshot(store.db(), "s1");
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    // The session row claims three tool calls, yet the sum is 0: output bytes come from the
    // tool_calls rows, of which there are none, and an empty sum must read as 0.
    EXPECT_EQ(snap->session.output_bytes, 0);
    EXPECT_EQ(snap->session.overall_duration_seconds, 150);
    // The directory does not exist on disk, so the name has to come from the path text:
    // /nonexistent/repo-name gives repo-name.
    EXPECT_EQ(snap->session.project_name, "repo-name");
    EXPECT_EQ(snap->session.peak_context_tokens, 9000);
    EXPECT_TRUE(snap->top_tools.empty());
    EXPECT_TRUE(snap->top_commands.empty());
    EXPECT_TRUE(snap->noisy_tool_calls.empty());
    EXPECT_FALSE(snap->telemetry_summary.has_value());
    OrderedJson j = *snap;
    // The members are collected in iteration order, and OrderedJson keeps the order of insertion.
    // The comparison therefore fixes the order of the keys as well as their names; adding,
    // renaming or moving a member means changing this list.
    std::vector<std::string> members;
    for (auto it = j.begin(); it != j.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"session", "sentimentVote", "sentimentAnalysis", "topTools",
                                                 "topCommands", "topCategories", "noisyToolCalls", "thinkingBlocks",
                                                 "memoryArtifacts", "telemetrySummary", "telemetryEvents", "analyses"}));
    EXPECT_EQ(j["session"]["peakContextTokens"], 9000);
    // The struct holds seconds and the JSON holds milliseconds: 150 becomes 150000.
    EXPECT_EQ(j["session"]["overallDurationMs"], 150000);
    EXPECT_TRUE(j["session"]["parentTitle"].is_null());  // no parent
    // An absent summary is written as a null member. The key itself stays, as the member list
    // above requires.
    EXPECT_TRUE(j["telemetrySummary"].is_null());
    // A row stored before the store knew the file's models: none named, its provider as it was.
    EXPECT_EQ(j["session"]["modelProviderStated"], true);
    EXPECT_EQ(j["session"]["models"], Json::array());
}

// The header reads the models the turns named and whether the file named its provider.
TEST(SessionDetail, ModelsAndProviderAsTheFileNamesThem) {
    TempStore store;
    ParsedSession s;
    s.id = "s1";
    s.title = "t";
    s.source_path = "/tmp/s1.jsonl";
    s.cwd = "/nonexistent/repo";
    // model_provider_stated is left at its default for this first session, and the snapshot is
    // expected to report false. That differs from a row inserted without the column, which reads
    // as true in the test before.
    s.models = {"gpt-5", "gpt-5-codex"};
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), s).ok());
    // The same object is reused for the second session, so every field not set again carries over.
    // The models have to be cleared, or s2 would be stored with those of s1.
    s.id = "s2";
    s.source_path = "/tmp/s2.jsonl";
    s.model_provider_stated = true;
    s.models.clear();
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), s).ok());
    auto first = build_session_detail_snapshot(store.db(), "s1");
    auto second = build_session_detail_snapshot(store.db(), "s2");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_FALSE(first->session.model_provider_stated);
    EXPECT_EQ(first->session.models, (std::vector<std::string>{"gpt-5", "gpt-5-codex"}));
    EXPECT_TRUE(second->session.model_provider_stated);
    EXPECT_TRUE(second->session.models.empty());
}

// Works through both ways a call gets its tokens. A call with events of its own id takes them from
// there; another call takes the completed responses between its own time and that of the next
// call. Calls are then grouped by intent, and a group counts separately its calls with and without
// tokens.
TEST(SessionDetail, CommandTotalsAttributeTelemetryTokens) {
    TempStore store;
    add_session(store, "s1");
    // Direct tokens: events carrying the call id (largest output, else tool count) win over the window.
    add_call(store, "s1", "a", "exec_command", 500, "operation_intent, started_at, duration_ms", "'build', '2025-01-01T10:00:00Z', 100");
    // No event carries the id b, so this call falls back to its window, from 10:01:00 up to the
    // next call at 10:02:00. The events of 7 and 8 tokens lie in it, which gives 15.
    add_call(store, "s1", "b", "exec_command", 300, "operation_intent, started_at, duration_ms", "'build', '2025-01-01T10:01:00Z', 300");
    // Same call time as c1: the earlier id gets an empty window.
    add_call(store, "s1", "c0", "exec_command", 10, "operation_intent, started_at", "'test', '2025-01-01T10:02:00Z'");
    add_call(store, "s1", "c1", "exec_command", 10, "operation_intent, started_at", "'test', '2025-01-01T10:02:00Z'");
    // Without a time the call has no window. It must neither take tokens nor cut short the window
    // of c1, which still gets the 5 at 10:02:10.
    add_call(store, "s1", "u", "view_image", 1);  // no time at all: sorts last
    // The values are chosen so that a wrong rule shows. The second event of a has output 25 and
    // tool count 99, so preferring the tool count would give 99 instead of 40. The 1000 tokens at
    // 10:00:40 lie in the window of a and would appear if the window were added to the direct
    // tokens.
    sql(store, R"sql(
INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, event_kind, call_id,
  output_token_count, tool_token_count, correlation_source, attributes_json) VALUES
 (1, 's1', 'logs', '2025-01-01T10:00:30Z', 'codex.tool_result', NULL, 'a', NULL, 40, 'x', '{}'),
 (1, 's1', 'logs', '2025-01-01T10:00:31Z', 'codex.tool_result', NULL, 'a', 25, 99, 'x', '{}'),
 (1, 's1', 'logs', '2025-01-01T10:00:40Z', 'codex.sse_event', 'response.completed', NULL, 1000, NULL, 'x', '{}'),
 (1, 's1', 'logs', '2025-01-01T10:01:10Z', 'codex.sse_event', 'response.completed', NULL, 7, NULL, 'x', '{}'),
 (1, 's1', 'logs', '2025-01-01T10:01:20Z', 'codex.sse_event', 'response.completed', NULL, 8, NULL, 'x', '{}'),
 (1, 's1', 'logs', '2025-01-01T10:02:10Z', 'codex.sse_event', 'response.completed', NULL, 5, NULL, 'x', '{}');
)sql");
    auto snap = build_session_detail_snapshot(store.db(), "s1");
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    // The commands are ordered by output bytes: build with 800, test with 20 and the image call
    // with 1. The indexes below depend on that order.
    ASSERT_EQ(snap->top_commands.size(), 3u);
    const auto& build = snap->top_commands[0];
    EXPECT_EQ(build.command, "build");
    EXPECT_EQ(build.call_count, 2);
    EXPECT_EQ(build.total_output_bytes, 800);
    EXPECT_EQ(build.total_duration_ms, 400);
    EXPECT_DOUBLE_EQ(build.avg_duration_ms, 200);
    EXPECT_EQ(build.total_output_tokens, 40 + 15);  // a: max(40, 25); b: window 7 + 8
    EXPECT_EQ(build.calls_with_output_tokens, 2);
    const auto& test = snap->top_commands[1];
    EXPECT_EQ(test.command, "test");
    EXPECT_EQ(test.total_output_tokens, 5);  // c1's window only
    EXPECT_EQ(test.calls_with_output_tokens, 1);
    EXPECT_EQ(test.calls_without_output_tokens, 1);
    // The average is taken over calls that have tokens: 5 / 1 = 5. Dividing by both calls of the
    // group would give 2.5.
    EXPECT_DOUBLE_EQ(test.avg_output_tokens, 5);
    const auto& view = snap->top_commands[2];
    EXPECT_EQ(view.total_output_tokens, 0);
    EXPECT_EQ(view.calls_without_output_tokens, 1);
    // The session total covers every call, timed or not: 500 + 300 + 10 + 10 + 1 = 821.
    EXPECT_EQ(snap->session.output_bytes, 821);
    EXPECT_EQ(snap->top_tools[0].tool_name, "exec_command");
    // Tools are grouped by tool name and not by intent, so a, b, c0 and c1 count together.
    EXPECT_EQ(snap->top_tools[0].calls, 4);
}

// Checks how a command gets its category and how many commands the snapshot keeps. A stored
// category that is not blank is used; otherwise the category is worked out from the intent or the
// tool.
TEST(SessionDetail, CategoryRuleAndLimits) {
    TempStore store;
    add_session(store, "s1");
    struct Case { const char* call; const char* tool; const char* intent; const char* stored_category; const char* expected; };
    // The blank category of k1 must be treated like a missing one, and its capitals must not stop
    // the match. k4 has no intent, so its category has to come from the tool name. k6 shows a
    // stored category being kept.
    const Case cases[] = {
        {"k1", "exec_command", "DOTNET build", "", "execute"},
        {"k2", "exec_command", "vezi-sync", nullptr, "orchestrate"},
        {"k3", "exec_command", "ls", nullptr, "other"},
        {"k4", "update_plan", nullptr, nullptr, "orchestrate"},
        {"k5", "exec_command", "pwd", nullptr, "read"},
        {"k6", "exec_command", "cat", "read", "read"},
    };
    long bytes = 100;
    for (const auto& c : cases) {
        // A null pointer becomes SQL NULL and an empty string becomes '', so the missing and the
        // blank category stay two different inputs.
        std::string intent = c.intent ? std::string("'") + c.intent + "'" : "NULL";
        std::string category = c.stored_category ? std::string("'") + c.stored_category + "'" : "NULL";
        // Bytes fall from 100 to 95 along the array. The commands are sorted by output, so case i
        // ends up at index i, which the check below relies on.
        add_call(store, "s1", c.call, c.tool, bytes--, "operation_intent, intent_category", intent + ", " + category);
    }
    // More than twelve commands: only the twelve with the most output remain, ties by call count.
    for (int i = 0; i < 12; ++i)
        add_call(store, "s1", "n" + std::to_string(i), "exec_command", 1, "operation_intent", "'cmd" + std::to_string(i) + "'");
    add_call(store, "s1", "n0b", "exec_command", 1, "operation_intent", "'cmd0'");
    auto snap = build_session_detail_snapshot(store.db(), "s1");
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    // Six cases and cmd0 to cmd11 make 18 commands, of which 12 remain: the six cases and six of
    // the one-byte group.
    ASSERT_EQ(snap->top_commands.size(), 12u);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(snap->top_commands[i].category, cases[i].expected) << cases[i].call;
    EXPECT_EQ(snap->top_commands[6].command, "cmd0");  // two calls of 1 byte beat the other 1-byte commands
    // Category totals use the same shape as command totals, with the category in the command field
    // too. No telemetry was stored, so every call counts as one without tokens.
    for (const auto& cat : snap->top_categories) {
        EXPECT_EQ(cat.command, cat.category);
        EXPECT_EQ(cat.calls_without_output_tokens, cat.call_count);
        EXPECT_EQ(cat.total_output_tokens, 0);
    }
}

// Covers text that is changed on its way to the snapshot: long arguments are shortened, blank
// output becomes empty, and an instruction file without usable stored text is read from disk.
TEST(SessionDetail, PreviewsAndInstructionFiles) {
    TempStore store;
    add_session(store, "s1");
    sql(store, "INSERT INTO tool_calls (call_id, workspace_id, session_id, tool_name, arguments_json, output_text, output_bytes) "
               "VALUES ('p', 'workspace-personal-default', 's1', 'shell', '" + std::string(200, 'a') + "', '   ', 5)");
    const std::string path = (store.dir() / "AGENTS.md").string();
    { std::ofstream(path) << "# Rules\nbe brief\n"; }
    sql(store, "INSERT INTO memory_artifacts (workspace_id, session_id, scope, path, byte_count, line_count, content) VALUES "
               "('workspace-personal-default', 's1', 'workspace', '" + path + "', 10, 2, '  '),"
               "('workspace-personal-default', 's1', 'global', '/nonexistent/AGENTS.md', 5, 1, NULL)");
    auto snap = build_session_detail_snapshot(store.db(), "s1");
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    ASSERT_EQ(snap->noisy_tool_calls.size(), 1u);
    // The 200 characters are cut to 180 and the ellipsis is added, which makes 181. The count is
    // in characters; in bytes it would be 183, since the ellipsis takes three bytes in UTF-8.
    EXPECT_EQ(char_count(snap->noisy_tool_calls[0].arguments_preview), 181u);
    EXPECT_TRUE(snap->noisy_tool_calls[0].arguments_preview.ends_with("…"));
    EXPECT_EQ(snap->noisy_tool_calls[0].output_preview, "");
    ASSERT_EQ(snap->memory_artifacts.size(), 2u);
    // The stored content is two spaces, which counts as no content, so the text comes from the
    // file written above. The second row has NULL and a path that does not exist, and stays unset
    // without failing the snapshot.
    EXPECT_EQ(snap->memory_artifacts[0].content, "# Rules\nbe brief\n");
    EXPECT_EQ(snap->memory_artifacts[1].content, std::nullopt);
    // The text read now is shown, not stored: the row keeps what capture stored.
    EXPECT_EQ(quorvane::testing::count_rows(store.db(), "memory_artifacts", "content = '  '"), 1);
}

// The detail reads for the sentiment only the columns it looks at and shares its call and event
// reads with the rest of the snapshot; the answer must be the one the full analysis input gives.
TEST(SessionDetail, SentimentIsTheOneOfTheFullAnalysisInput) {
    TempStore store;
    add_session(store, "s1");
    // Same repetition key (digits masked); the call without a time comes first, the others by time.
    add_call(store, "s1", "r-late", "exec_command", 10, "event_time, arguments_json, output_text",
             "'2025-01-01T10:00:09Z', '{\"cmd\":\"rg needle 3\"}', 'wrong output, thanks'");
    add_call(store, "s1", "r-early", "exec_command", 10, "event_time, arguments_json",
             "'2025-01-01T10:00:01Z', '{\"cmd\":\"rg needle 12\"}'");
    add_call(store, "s1", "r-untimed", "exec_command", 10, "arguments_json", "'{\"cmd\":\"rg needle 7\"}'");
    // The largest call by bytes, but made once, so it must not appear among the repeated calls
    // checked at the end.
    add_call(store, "s1", "other", "apply_patch", 900, "event_time", "'2025-01-01T10:00:05Z'");
    // The same session id under another workspace is not part of it.
    sql(store, "INSERT INTO tool_calls (call_id, workspace_id, session_id, tool_name, arguments_json, output_text) "
               "VALUES ('foreign', 'workspace-other', 's1', 'exec_command', '{\"cmd\":\"rg needle 1\"}', '')");
    sql(store, "INSERT INTO conversation_messages (session_id, turn_id, sequence, role, content_type, content) VALUES "
               "('s1', 't1', 0, 'user', 'input_text', 'This is wrong again'), "
               "('s1', 't1', 1, 'assistant', 'output_text', 'sorry, that was bad'), "
               "('s1', 't2', 2, 'user', 'input_text', '  thanks, that works  ')");
    // Two rows are aborted turns, one with a turn and a reason and one with neither. Both must
    // count, which gives the 2 expected for total_stops.
    sql(store, "INSERT INTO conversation_turn_events (session_id, turn_id, sequence, event_type, message, reason, source) "
               "VALUES ('s1', 't1', 0, 'user_message', 'stop that', NULL, 'x'), "
               "('s1', 't2', 1, 'user_message', 'go on', NULL, 'x'), "
               "('s1', 't2', 2, 'turn_aborted', NULL, 'interrupted', 'x'), "
               "('s1', NULL, 3, 'turn_aborted', NULL, NULL, 'x')");
    // Fourteen decisions: the two oldest rejections fall outside the twelve newest events.
    for (int e = 0; e < 14; ++e) {
        // Events 0, 1 and 12 are rejections. The newest twelve are 2 to 13, so one rejection
        // remains, and its capital letter checks that case is ignored.
        const char* decision = e < 2 ? "rejected" : e == 12 ? "Rejected" : "approved";
        // Adding 10 keeps the seconds at two digits, from 10 to 23, so the times are well formed
        // and sort as text in the order of e.
        sql(store, "INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, "
                   "decision, call_id, correlation_source, attributes_json) VALUES (1, 's1', 'logs', "
                   "'2025-01-01T10:00:" + std::to_string(10 + e) + "Z', 'codex.tool_decision', '" + decision +
                   "', 'd" + std::to_string(e) + "', 'x', '{}')");
    }

    auto snap = build_session_detail_snapshot(store.db(), "s1");
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    ASSERT_TRUE(snap->sentiment_analysis.has_value());
    auto input = db::analysis_input::read_analysis_input(store.db(), "s1");
    ASSERT_TRUE(input.ok()) << input.error().message();
    // The reference answer comes from the full input. Both the snapshot and the separate sentiment
    // function must match it as dumped text, so member order and number format count as well.
    const OrderedJson expected = evaluate_session_sentiment_analysis(*input);
    EXPECT_EQ(OrderedJson(*snap->sentiment_analysis).dump(), expected.dump());
    auto alone = build_session_sentiment_analysis(store.db(), "s1");
    ASSERT_TRUE(alone.ok()) << alone.error().message();
    ASSERT_TRUE(alone->has_value());
    EXPECT_EQ(OrderedJson(**alone).dump(), expected.dump());

    // The case is not a trivial one: every signal the sentiment reads is present.
    const auto& a = *snap->sentiment_analysis;
    EXPECT_EQ(a.interruption_metrics.tool_call_rejections, 1);
    EXPECT_EQ(a.interruption_metrics.total_stops, 2);
    ASSERT_FALSE(a.frustration_factors.empty());
    EXPECT_EQ(a.frustration_factors[0].factor_type, "repeated_tool_calls");
    // Inserted as late, early, untimed, but expected with the untimed call first and then 10:00:01
    // before 10:00:09. The call of the other workspace is absent although it has the same session
    // id.
    EXPECT_EQ(a.frustration_factors[0].turn_references, (std::vector<std::string>{"r-untimed", "r-early", "r-late"}));
}
