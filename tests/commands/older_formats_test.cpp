// Sessions of older Codex versions as the page receives them: a Codex 0.40 editor session and a
// Codex Desktop 0.128 session (real files, no turn ids in either) and a 0.125 session with
// apply_patch edits and web searches (in that version's line format).
#include <gtest/gtest.h>

#include <map>

#include "support/golden.h"
#include "support/realdata.h"

namespace quorvane {
namespace {

const std::string kEditorSession = "019982b8-3422-79e0-8b3b-05abaf4f3c3e";
const std::string kDesktopSession = "019e1695-0522-7c83-8b39-0dd379793f80";
const std::string kEditsSession = "019e1626-7a30-7c21-9b1e-0125edc5ea01";

std::vector<testing::RealSessionFile> older_files() {
    const auto formats = std::filesystem::path(QUORVANE_TESTS_DIR) / "fixtures/formats";
    return {
        {testing::real_session_path("public/agentcmd/rollout-2025-09-25T15-12-14-" + kEditorSession + ".jsonl"),
         "/nonexistent-codex-home"},
        {testing::real_session_path("public/codemie-code/rollout-2026-05-11T13-28-45-" + kDesktopSession + ".jsonl"),
         "/nonexistent-codex-home"},
        {formats / ("rollout-2026-05-11T12-09-58-" + kEditsSession + ".jsonl"), "/nonexistent-codex-home"},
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
          {{"web_search", "unknown"}, 3}}},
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
        if (call["rawCommand"] == "sed -n '1,60p' src/search/query.ts") EXPECT_EQ(call["status"], "success");

    // The dashboard's top commands name what the shell calls ran.
    auto dashboard = testing::invoke(real.state, "get_dashboard_snapshot");
    ASSERT_TRUE(dashboard.ok) << dashboard.error_text();
    const Json snapshot = dashboard.value();
    std::vector<std::pair<std::string, std::int64_t>> top;
    for (const auto& command : snapshot["topCommands"]) top.emplace_back(command["command"], command["callCount"]);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top[0], (std::pair<std::string, std::int64_t>{"sed", 52}));
    for (const auto& [command, count] : top) EXPECT_NE(command, "shell");
    EXPECT_NE(std::find(top.begin(), top.end(), std::pair<std::string, std::int64_t>{"apply_patch", 3}), top.end());
    EXPECT_NE(std::find(top.begin(), top.end(), std::pair<std::string, std::int64_t>{"web_search", 3}), top.end());
}

}  // namespace
}  // namespace quorvane
