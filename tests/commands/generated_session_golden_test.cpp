// The opened-session answers over a session shaped as the detail benchmark's (calls spread over
// turns, messages, reasoning and telemetry, calls attributed tokens from telemetry), in a size
// a reviewed golden file can hold: the reads tuned against that benchmark must answer as before.
#include <gtest/gtest.h>

#include "../../bench/detail_store.h"
#include "support/golden.h"

namespace quorvane {
namespace {

// Googletest builds a new fixture for each test, so rows that one test inserts are not seen by the
// others.
class GeneratedSessionGolden : public ::testing::Test {
protected:
    void SetUp() override {
        // The limit test below counts on these 60 calls and 6 turns, and the golden files on all
        // four sizes.
        ASSERT_TRUE(
            bench::generate_detail_store(store.db(), {.calls = 60, .turns = 6, .telemetry_rows = 240, .output_bytes = 40}));
        // Commands read the same database that the tests fill, so rows inserted through
        // store.connect() show up in the answers.
        state.database = store.db();
    }

    // Declared before the state and so destroyed after it: the state lets go of the database
    // first.
    testing::TempStore store;
    AppState state;
};

TEST_F(GeneratedSessionGolden, DetailAndConversationAnswers) {
    const std::string args = R"({"sessionId":")" + bench::kDetailSession + R"("})";
    testing::expect_golden("generated_session_detail_snapshot", testing::invoke(state, "get_session_detail_snapshot", args),
                           store);
    testing::expect_golden("generated_session_conversation", testing::invoke(state, "get_session_conversation", args),
                           store);
}

// A session whose rows meet every rule the totals have at once, drawn from a fixed seed: equal
// call times, equal output sizes and call counts, equal samples of different categories, calls
// without a time or a duration, telemetry events with blank and unknown call ids, direct and
// window tokens, durations whose sum depends on the order they are added in, models in two cases
// and with spaces, decisions and aborted turns for the sentiment.
TEST_F(GeneratedSessionGolden, MixedRowsAnswerAsBefore) {
    auto conn = store.connect();
    std::uint32_t seed = 20260101;
    // A linear congruential step, wrapping at 32 bits. The low bits of such a generator repeat
    // quickly (the lowest just alternates), so the bottom 8 are dropped before the remainder is
    // taken. From the starting seed the first step gives 375313056, shifted 1466066, so pick(6)
    // would return 2. Adding or removing a pick shifts the values drawn after it and so changes
    // the golden files.
    auto pick = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // A null pointer becomes an unquoted NULL and "" becomes '', which keeps missing and blank
    // values apart in the table. Nothing is escaped, so the listed values must not contain a
    // single quote.
    auto text = [](const char* v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
    // An entry listed twice is drawn twice as often, here exec_command in 2 of 6 cases. The lists
    // below use the same means to get more ties and more NULLs.
    const char* tools[] = {"exec_command", "exec_command", "write_stdin", "update_plan", "view_image", "shell"};
    const char* intents[] = {nullptr, "build", "test", "cd", "Vezi-x", "DOTNET run", "pwd", "RMDIR", "perl", "build"};
    const char* commands[] = {nullptr, "git", "ls", nullptr};
    const char* categories[] = {nullptr, "", "read", "write"};
    const char* intent_categories[] = {nullptr, "", "execute", "search", nullptr};
    const char* signatures[] = {nullptr, "sig-a", "sig-b", "sig-a"};
    const char* times[] = {nullptr, "2026-01-01T00:00:10+00:00", "2026-01-01T00:00:20+00:00",
                           "2026-01-01T00:00:20+00:00", "2026-01-01T00:01:00+00:00", "2026-01-01T00:02:00+00:00"};
    // These are SQL literals already, NULL included, and go into the row without text().
    const char* durations[] = {"NULL", "10", "20", "7"};
    const char* sizes[] = {"0", "5", "10", "10", "100"};
    std::string rows;
    for (int c = 0; c < 120; ++c) {
        if (!rows.empty()) rows += ",\n";
        // The values follow the column list of the INSERT below one by one; doubled braces stand
        // for single ones in the JSON. Ids run from mix_000 to mix_119 and turns from turn-000 to
        // turn-005. Output size is drawn apart from the fixed text 'out', and start and end times
        // apart from each other, so a call may end before it starts.
        rows += fmt::format("('mix_{:03}', 'workspace-personal-default', '{}', 'turn-00{}', {}, '{}', '{{\"cmd\":\"x {}\"}}', "
                            "'out', {}, {}, {}, {}, {}, {}, {}, {}, {})",
                            c, bench::kDetailSession, pick(6), text(times[pick(6)]), tools[pick(6)], pick(4),
                            sizes[pick(5)], text(commands[pick(4)]), text(categories[pick(4)]),
                            text(intents[pick(10)]), text(intent_categories[pick(5)]), text(signatures[pick(4)]),
                            durations[pick(4)], text(times[pick(6)]), text(times[pick(6)]));
    }
    ASSERT_TRUE(conn.exec("INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, "
                          "arguments_json, output_text, output_bytes, extracted_command, command_category, "
                          "operation_intent, intent_category, command_signature, duration_ms, started_at, completed_at) "
                          "VALUES " + rows)
                    .ok());
    const char* names[] = {"codex.sse_event", "codex.sse_event", "codex.tool_result", "codex.tool.call.duration_ms",
                           "codex.tool.call", "codex.tool_decision", "codex.websocket_event",
                           "codex.websocket.request.duration_ms", "codex.mcp.tools.call.duration_ms",
                           "codex.MCP.tools.x.Duration_ms", "codex.mcp.tools.list", "other"};
    const char* kinds[] = {"response.completed", "response.created", nullptr};
    // The mix_ ids name calls inserted above, while "ghost" names none of them; null, empty and a
    // lone space are three different ways of having no id.
    const char* call_ids[] = {nullptr, "", " ", "mix_001", "mix_002", "mix_010", "mix_055", "ghost", "call_00003"};
    const char* tokens[] = {"NULL", "3", "8", "40", "NULL"};
    // As doubles, 0.1 + 0.2 + 0.3 gives 0.6000000000000001 from the left but 0.6 when 0.2 + 0.3 is
    // added first, and 1e16 swallows an added 0.1 whole. A read that adds in another order can
    // therefore change the golden answer.
    const char* event_durations[] = {"NULL", "0.1", "0.2", "0.3", "1e16", "1.5"};
    const char* decisions[] = {nullptr, "approved", "rejected", "Approved", nullptr, nullptr};
    const char* models[] = {nullptr, " gpt-5 ", "GPT-5", "", "gpt-5", "o3"};
    const char* event_times[] = {"2026-01-01T00:00:05+00:00", "2026-01-01T00:00:10+00:00", "2026-01-01T00:00:15+00:00",
                                 "2026-01-01T00:00:20+00:00", "2026-01-01T00:01:30+00:00", "2026-01-01T00:03:00+00:00"};
    rows.clear();
    for (int e = 0; e < 400; ++e) {
        if (!rows.empty()) rows += ",\n";
        // One event in four is a metric and one in three has a server. The originator is drawn
        // from the model list as well, so it also comes blank, padded and in two cases.
        rows += fmt::format("(1, '{}', '{}', '{}', '{}', {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 'x', '{{}}')",
                            bench::kDetailSession, pick(4) == 0 ? "metrics" : "logs", event_times[pick(6)],
                            names[pick(12)], text(kinds[pick(3)]), text(call_ids[pick(9)]), tokens[pick(5)],
                            tokens[pick(5)], event_durations[pick(6)], pick(2) ? "'exec_command'" : "NULL",
                            pick(3) ? "NULL" : "'srv'", text(decisions[pick(6)]), text(models[pick(6)]),
                            text(models[pick(6)]), pick(2) ? "NULL" : "' cli '");
    }
    ASSERT_TRUE(conn.exec("INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, "
                          "event_kind, call_id, output_token_count, tool_token_count, duration_ms, tool_name, "
                          "mcp_server, decision, model, originator, session_source, correlation_source, "
                          "attributes_json) VALUES " + rows)
                    .ok());
    // The lengths are written by hand and match the texts, 27 and 13 characters; change them
    // together. turn-002 gets both a friendly message and an abort, so two signals meet in one
    // turn.
    ASSERT_TRUE(conn.exec(fmt::format(
                    "INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, "
                    "content, content_length) VALUES ('{0}', 'turn-001', 900, '2026-01-01T00:00:30+00:00', 'user', "
                    "'input_text', 'this is still broken, again', 27), ('{0}', 'turn-002', 901, "
                    "'2026-01-01T00:01:30+00:00', 'user', 'input_text', 'great, thanks', 13); "
                    "INSERT INTO conversation_turn_events (session_id, turn_id, sequence, event_time, event_type, "
                    "reason, source) VALUES ('{0}', 'turn-002', 902, '2026-01-01T00:01:40+00:00', 'turn_aborted', 'user', "
                    "'event_msg')",
                    bench::kDetailSession))
                    .ok());
    const std::string args = R"({"sessionId":")" + bench::kDetailSession + R"("})";
    testing::expect_golden("mixed_session_detail_snapshot", testing::invoke(state, "get_session_detail_snapshot", args),
                           store);
    testing::expect_golden("mixed_session_conversation", testing::invoke(state, "get_session_conversation", args),
                           store);
}

// A limit answers the head of the whole answer: the first turns, numbered and linked as in the
// whole conversation, and the first calls with the summary and groups of all of them.
TEST_F(GeneratedSessionGolden, LimitedAnswersAreTheHeadOfTheWholeOne) {
    // Only the inside of a JSON object: ask() adds the braces, and a limit brings its own leading
    // comma, so an empty limit leaves the key out.
    const std::string session = R"("sessionId":")" + bench::kDetailSession + R"(")";
    auto ask = [&](const char* command, const std::string& limit) {
        auto answer = testing::invoke(state, command, "{" + session + limit + "}");
        // The lambda returns a value, so a fatal ASSERT, which needs a void function, cannot be
        // used here.
        EXPECT_TRUE(answer.ok) << command << limit << ": " << answer.error_text();
        return answer.value();
    };

    const Json turns = ask("get_session_conversation", "");
    ASSERT_EQ(turns.size(), 6u);
    EXPECT_EQ(ask("get_session_conversation", R"(,"limit":2)"), Json(Json::array({turns[0], turns[1]})));
    // A limit above the 6 turns is no error and answers all of them.
    EXPECT_EQ(ask("get_session_conversation", R"(,"limit":99)"), turns);

    Json tools = ask("get_session_tools_snapshot", "");
    ASSERT_EQ(tools["toolCalls"].size(), 60u);
    const Json head = ask("get_session_tools_snapshot", R"(,"limit":5)");
    // Only the call list is cut to 5. The summary and groups stay those of all 60 calls, so the
    // comparison fails if the limit reaches into them.
    tools["toolCalls"].erase(tools["toolCalls"].begin() + 5, tools["toolCalls"].end());
    EXPECT_EQ(head, tools);

    // A negative limit is refused rather than read as "no limit" or zero.
    EXPECT_FALSE(testing::invoke(state, "get_session_conversation", "{" + session + R"(,"limit":-1})").ok);
}

}  // namespace
}  // namespace quorvane
