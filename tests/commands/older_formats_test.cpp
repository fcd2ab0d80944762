// Sessions of older Codex versions as the page receives them: a Codex 0.40 editor session and a
// Codex Desktop 0.128 session (real files, no turn ids in either), a 0.125 session with
// apply_patch edits and web searches, a 0.125 session of long-running commands and a 0.40 session
// of shell edits (those three in their version's line format).
#include <gtest/gtest.h>

#include <map>

#include "support/golden.h"
#include "support/realdata.h"

namespace quorvane {
namespace {

const std::string kEditorSession = "019982b8-3422-79e0-8b3b-05abaf4f3c3e";
const std::string kDesktopSession = "019e1695-0522-7c83-8b39-0dd379793f80";
const std::string kEditsSession = "019e1626-7a30-7c21-9b1e-0125edc5ea01";
const std::string kLongRunSession = "019e1b3f-4c20-7a61-b8d2-5e1f0a9c7d12";
const std::string kShellEditsSession = "01998a11-7b3e-7c04-9a51-3d2e8f6b1c47";

std::vector<testing::RealSessionFile> older_files() {
    const auto formats = std::filesystem::path(QUORVANE_TESTS_DIR) / "fixtures/formats";
    return {
        {testing::real_session_path("public/agentcmd/rollout-2025-09-25T15-12-14-" + kEditorSession + ".jsonl"),
         "/nonexistent-codex-home"},
        {testing::real_session_path("public/codemie-code/rollout-2026-05-11T13-28-45-" + kDesktopSession + ".jsonl"),
         "/nonexistent-codex-home"},
        {formats / ("rollout-2026-05-11T12-09-58-" + kEditsSession + ".jsonl"), "/nonexistent-codex-home"},
        {formats / ("rollout-2026-05-12T11-15-02-" + kLongRunSession + ".jsonl"), "/nonexistent-codex-home"},
        {formats / ("rollout-2025-09-27T16-02-11-" + kShellEditsSession + ".jsonl"), "/nonexistent-codex-home"},
    };
}

Json answer(AppState& state, const std::string& command, const std::string& session) {
    auto result = testing::invoke(state, command, R"({"sessionId":")" + session + R"("})");
    EXPECT_TRUE(result.ok) << command << ": " << result.error_text();
    return result.ok ? result.value() : Json();
}

struct TurnShape {
    std::string prompt_start;  // how the turn's prompt begins
    std::size_t calls;
};

TEST(OlderFormats, EachPromptIsATurnWithItsPromptAndCalls) {
    testing::RealDataStore real(older_files());
    struct Case {
        std::string session;
        std::vector<TurnShape> turns;
    };
    const Case cases[] = {
        // One prompt, 34 shell calls: one turn, not one per call.
        {kEditorSession, {{"# Context from my IDE setup:", 34}}},
        // Three prompts written only as user_message events.
        {kDesktopSession,
         {{"# Files mentioned by the user:", 11},
          {"there is a need for nikita to draft demo scenario", 0},
          {"use app tools to go to Analytics", 27}}},
        {kEditsSession, {{"Full-text search takes seconds", 9}, {"Thanks, that works.", 2}}},
        {kLongRunSession, {{"The search tests are slow", 6}}},
        {kShellEditsSession, {{"# Context from my IDE setup:", 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const Json turns = answer(real.state, "get_session_conversation", c.session);
        ASSERT_EQ(turns.size(), c.turns.size());
        for (std::size_t i = 0; i < turns.size(); ++i) {
            const Json& turn = turns[i];
            ASSERT_EQ(turn["humanInput"]["userInputTexts"].size(), 1u) << i;
            EXPECT_EQ(turn["humanInput"]["userInputTexts"][0].get<std::string>().rfind(c.turns[i].prompt_start, 0), 0u)
                << turn["humanInput"]["userInputTexts"][0];
            EXPECT_EQ(turn["toolCalls"].size(), c.turns[i].calls) << i;
            EXPECT_TRUE(turn["turnEvents"].empty()) << turn["turnEvents"];  // no prompt shown as late input
            EXPECT_EQ(turn["agentResponse"]["outputTexts"].size(), 1u) << i;
            EXPECT_FALSE(turn["tokensFromTelemetry"].get<bool>());
        }
    }
}

TEST(OlderFormats, EveryCallOnceWithCommandsAndStatusesFromExitCodes) {
    testing::RealDataStore real(older_files());
    struct Case {
        std::string session;
        std::int64_t calls;
        std::int64_t unique_intents;
        std::map<std::pair<std::string, std::string>, int> tool_statuses;  // (tool, status) -> calls
    };
    const Case cases[] = {
        {kEditorSession, 34, 5, {{{"shell", "success"}, 34}}},
        // `ps` refused by the sandbox exits 1; the node REPL's outputs state no exit code.
        {kDesktopSession, 38, 6, {{{"exec_command", "success"}, 34}, {{"exec_command", "error"}, 1}, {{"js", "unknown"}, 3}}},
        // Two failing test runs between the edits; a search has no output.
        {kEditsSession, 11, 5,
          {{{"exec_command", "success"}, 3},
          {{"exec_command", "error"}, 2},
          {{"apply_patch", "success"}, 3},
          {{"web_search", "success"}, 3}}},
        // Long-running commands end as their end events say; each poll shares its process's exit.
        {kLongRunSession, 6, 4,
         {{{"exec_command", "success"}, 2},
          {{"exec_command", "error"}, 1},
          {{"write_stdin", "unknown"}, 1},
          {{"write_stdin", "error"}, 1},
          {{"write_stdin", "success"}, 1}}},
        {kShellEditsSession, 4, 3, {{{"shell", "success"}, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const Json tools = answer(real.state, "get_session_tools_snapshot", c.session);
        EXPECT_EQ(tools["summary"]["totalToolCalls"], c.calls);
        EXPECT_EQ(tools["summary"]["uniqueIntents"], c.unique_intents);
        std::map<std::pair<std::string, std::string>, int> seen;
        for (const auto& call : tools["toolCalls"]) ++seen[{call["wrapperTool"], call["status"]}];
        EXPECT_EQ(seen, c.tool_statuses);
        const Json detail = answer(real.state, "get_session_detail_snapshot", c.session);
        EXPECT_EQ(detail["session"]["toolCalls"], c.calls);
    }
    // A successful sed whose output says "error:" is a success.
    const Json edits = answer(real.state, "get_session_tools_snapshot", kEditsSession);
    for (const auto& call : edits["toolCalls"])
        if (call["rawCommand"] == "sed -n '1,60p' src/search/query.ts") { EXPECT_EQ(call["status"], "success"); }

    // The dashboard's top commands name what the shell calls ran.
    auto dashboard = testing::invoke(real.state, "get_dashboard_snapshot");
    ASSERT_TRUE(dashboard.ok) << dashboard.error_text();
    const Json snapshot = dashboard.value();
    std::vector<std::pair<std::string, std::int64_t>> top;
    for (const auto& command : snapshot["topCommands"]) top.emplace_back(command["command"], command["callCount"]);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top[0], (std::pair<std::string, std::int64_t>{"sed", 54}));
    for (const auto& [command, count] : top) EXPECT_NE(command, "cd");
    for (const auto& [command, count] : top) EXPECT_NE(command, "shell");
    EXPECT_NE(std::find(top.begin(), top.end(), std::pair<std::string, std::int64_t>{"apply_patch", 5}), top.end());
    EXPECT_NE(std::find(top.begin(), top.end(), std::pair<std::string, std::int64_t>{"web_search", 3}), top.end());
}

// What the files state about each call is what the page reads: a long-running command's exit
// code, time and whole output (its polls shown as its continuation), an older output's stated
// duration, an edit as a write whatever carries it, a leading `cd` as no intent, a search's query.
TEST(OlderFormats, CallsReadAsTheirFilesStateThem) {
    testing::RealDataStore real(older_files());
    struct Call {
        std::string session, call;
        std::string intent, category, status;
        std::optional<std::int64_t> duration_ms;
        std::string command_start;  // how the shown command line begins ("" for none)
        std::string continues;      // the command a poll continues
    };
    const Call cases[] = {
        {kLongRunSession, "call_run1Tq8XwA2", "npm test", "execute", "error", 13212, "npm test -- search", ""},
        {kLongRunSession, "call_pol1Kd3VbN7", "write_stdin", "orchestrate", "unknown", 5050, "poll of process 48230",
         "call_run1Tq8XwA2"},
        {kLongRunSession, "call_pol2Lm5QcR8", "write_stdin", "orchestrate", "error", 3430, "poll of process 48230",
         "call_run1Tq8XwA2"},
        {kLongRunSession, "call_sed2Hn4PzW3", "sed", "read", "success", 41, "sed -n", ""},
        {kLongRunSession, "call_bld3Rt6YuE4", "npm run", "execute", "success", 6503, "cd web && npm run build", ""},
        {kLongRunSession, "call_pol3Wq7ZxT5", "write_stdin", "orchestrate", "success", 10, "poll of process 48311",
         "call_bld3Rt6YuE4"},
        // 0.40 writes a call and its output at once: the time is the one the output states.
        {kShellEditsSession, "call_aK2r9Xo1", "sed", "read", "success", 100, "cd /Users/dev/work/ledger && sed", ""},
        {kShellEditsSession, "call_bP3s0Yp2", "apply_patch", "write", "success", 200,
         "cd /Users/dev/work/ledger && apply_patch <<'PATCH'", ""},
        {kShellEditsSession, "call_cQ4t1Zq3", "apply_patch", "write", "success", 100, "apply_patch <<'PATCH'", ""},
        {kShellEditsSession, "call_dR5u2Ar4", "npm test", "execute", "success", 25400,
         "cd /Users/dev/work/ledger && timeout 120 npm test", ""},
        {kEditsSession, "call_pat1Ld9VsF4", "apply_patch", "write", "success", 0, "", ""},
        {kEditsSession, "019e1626-7a30-7c21-9b1e-0125edc5ea01:web_search:1", "web_search", "other", "success",
         std::nullopt, "sqlite fts5 bm25 rank query performance", ""},
        {kEditsSession, "019e1626-7a30-7c21-9b1e-0125edc5ea01:web_search:2", "web_search", "other", "success",
         std::nullopt, "https://www.sqlite.org/fts5.html", ""},
    };
    std::map<std::string, Json> tools, conversations;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session + " " + c.call);
        if (!tools.count(c.session)) {
            tools[c.session] = answer(real.state, "get_session_tools_snapshot", c.session);
            conversations[c.session] = answer(real.state, "get_session_conversation", c.session);
        }
        const Json* row = nullptr;
        for (const auto& call : tools[c.session]["toolCalls"])
            if (call["callId"] == c.call) row = &call;
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)["operationIntent"], c.intent);
        EXPECT_EQ((*row)["intentCategory"], c.category);
        EXPECT_EQ((*row)["status"], c.status);
        EXPECT_EQ((*row)["durationMs"], c.duration_ms ? Json(*c.duration_ms) : Json());
        if (c.command_start.empty()) {
            EXPECT_TRUE((*row)["rawCommand"].is_null());
        } else {
            EXPECT_EQ((*row)["rawCommand"].get<std::string>().rfind(c.command_start, 0), 0u) << (*row)["rawCommand"];
        }
        EXPECT_EQ((*row)["continuesCallId"], c.continues.empty() ? Json() : Json(c.continues));
        // A poll's output moved to its command, so it is counted once.
        if (!c.continues.empty()) {
            EXPECT_EQ((*row)["outputBytes"], 0);
        }
        // The conversation shows the same call the same way, in the turn the tools tab names.
        const Json* in_turn = nullptr;
        std::int64_t turn_number = 0;
        for (const auto& turn : conversations[c.session])
            for (const auto& call : turn["toolCalls"])
                if (call["callId"] == c.call) {
                    in_turn = &call;
                    turn_number = turn["turnIndex"];
                }
        ASSERT_TRUE(in_turn);
        EXPECT_EQ((*in_turn)["status"], c.status);
        EXPECT_EQ((*in_turn)["rawCommand"], (*row)["rawCommand"]);
        EXPECT_EQ((*in_turn)["continuesCallId"], (*row)["continuesCallId"]);
        EXPECT_EQ((*row)["turnNumber"], turn_number);
    }
}

}  // namespace
}  // namespace quorvane
