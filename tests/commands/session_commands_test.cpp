// The session view commands as the page receives them, over the real session files of the shared
// data set stored through the parser and the write path (golden answers: see support/golden.h).
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/settings_repository.h"
#include "support/golden.h"
#include "support/realdata.h"
#include "support/scoped_env.h"

namespace quorvane {
namespace {

// Every test works on its own stored copy of the sessions, so votes, dismissals and settings
// written by one test do not reach another.
class SessionCommands : public ::testing::Test {
protected:
    // Has the same name as the helper it calls, so the call must be qualified; without that,
    // lookup would stop at this member.
    void expect_golden(const std::string& name, const testing::InvokeResult& result) {
        testing::expect_golden(name, result, store);
    }

    // Picks the session with the most tool calls, and the smallest id among equals, so the choice
    // does not depend on the order of the rows. Gives an empty string when the query fails or
    // there are no calls. The check is an EXPECT because an ASSERT returns without a value and
    // would not compile in a function that returns a string.
    std::string first_session_with_calls() {
        auto conn = store.connect();
        auto st = conn.prepare("SELECT session_id FROM tool_calls GROUP BY session_id ORDER BY COUNT(*) DESC, session_id LIMIT 1");
        EXPECT_TRUE(st.ok());
        if (!st.ok() || !st->step().value_or(false)) return {};
        return st->text(0);
    }

    // Every answer here is made from all three real sessions, the third-party one included.
    void SetUp() override { QV_SKIP_WITHOUT_PUBLIC_REALDATA(); }

    // Must be declared before the two references below, which are bound to its members in
    // declaration order.
    testing::RealDataStore real;
    testing::TempStore& store = real.store;
    AppState& state = real.state;
};

// All calls share one store, and the vote in the middle writes to it. The answers before it show
// the data as loaded, and those after it are made from a store that holds the vote, so moving a
// call across the vote can change its golden text.
TEST_F(SessionCommands, GoldenAnswers) {
    expect_golden("session_browser_snapshot", testing::invoke(state, "get_session_browser_snapshot"));
    expect_golden("dashboard_snapshot", testing::invoke(state, "get_dashboard_snapshot"));
    const std::string session = first_session_with_calls();
    // The id is pasted into every request below, so an empty one has to stop the test here.
    ASSERT_FALSE(session.empty());
    expect_golden("session_tools_snapshot",
                  testing::invoke(state, "get_session_tools_snapshot", R"({"sessionId":")" + session + R"("})"));
    auto tools = testing::invoke(state, "get_session_tools_snapshot", R"({"sessionId":")" + session + R"("})");
    // The call id is read from the session's own tool list, so the detail request names a call
    // that surely belongs to that session.
    const std::string call = tools.value()["toolCalls"][0]["callId"].get<std::string>();
    expect_golden("session_tool_call_detail",
                  testing::invoke(state, "get_session_tool_call_detail",
                                  R"({"sessionId":")" + session + R"(","callId":")" + call + R"("})"));
    expect_golden("session_sentiment_vote",
                  testing::invoke(state, "set_session_sentiment_vote",
                                  R"({"sessionId":")" + session + R"(","sentiment":"negative"})"));
    expect_golden("pending_session_sentiment_prompts", testing::invoke(state, "list_pending_session_sentiment_prompts"));
    expect_golden("storage_stats", testing::invoke(state, "get_storage_stats"));
    expect_golden("local_workspaces", testing::invoke(state, "list_local_workspaces"));
}

TEST_F(SessionCommands, NullAnswersLimitsAndRefusals) {
    const std::string session = first_session_with_calls();
    // One member without the outer braces, so that a case can put further members after it. The id
    // is pasted without escaping, which is fine as long as it holds no quotes or backslashes.
    const std::string sid = R"("sessionId":")" + session + R"(")";
    struct Case {
        const char* id;
        std::string command;
        std::string args;
        bool ok;
        // Left empty for a refusal, it means that only the words "invalid args" are looked for,
        // not the whole text.
        std::string expected;  // the answer's JSON text, or the rejection text
    };
    // The cases run in this order on one store. The refused ones show that words are matched
    // exactly: "Manual" is not "manual", and " positive" is not trimmed, which is why its message
    // has two spaces. A limit of 0 is valid and gives an empty list, while negative and fractional
    // limits do not decode.
    const Case cases[] = {
        {"unknown-call", "get_session_tool_call_detail", "{" + sid + R"(,"callId":"nope"})", true, "null"},
        {"dismiss", "dismiss_session_sentiment_prompt", "{" + sid + R"(,"reason":"manual"})", true, "null"},
        {"clear", "clear_session_sentiment_vote", "{" + sid + "}", true, "null"},
        {"bad-reason", "dismiss_session_sentiment_prompt", "{" + sid + R"(,"reason":"Manual"})", false,
         "invalid session sentiment prompt dismissal reason: Manual"},
        {"bad-sentiment", "set_session_sentiment_vote", "{" + sid + R"(,"sentiment":" positive"})", false,
         "invalid session sentiment:  positive"},
        {"unknown-session", "set_session_sentiment_vote", R"({"sessionId":"nope","sentiment":"positive"})", false,
         "session not found: nope"},
        {"limit-zero", "list_pending_session_sentiment_prompts", R"({"limit":0})", true, "[]"},
        {"missing-session-id", "get_session_tools_snapshot", "{}", false, ""},
        {"negative-limit", "list_pending_session_sentiment_prompts", R"({"limit":-1})", false, ""},
        {"fractional-limit", "list_pending_session_sentiment_prompts", R"({"limit":2.5})", false, ""},
        {"browser-negative-limit", "get_session_browser_snapshot", R"({"limit":-1})", false, ""},
    };
    for (const auto& c : cases) {
        auto result = testing::invoke(state, c.command, c.args);
        EXPECT_EQ(result.ok, c.ok) << c.id << ": " << result.json;
        if (c.ok) EXPECT_EQ(result.json, c.expected) << c.id;
        else if (!c.expected.empty()) EXPECT_EQ(result.error_text(), c.expected) << c.id;
        else EXPECT_NE(result.error_text().find("invalid args"), std::string::npos) << c.id << ": " << result.json;
    }
    // Prompts: the real sessions are long quiet; absent and null limits both mean 25, and a
    // count beyond the signed range is clamped, not wrapped into a negative limit.
    for (const char* args : {"{}", R"({"limit":null})", R"({"limit":18446744073709551615})"}) {
        auto result = testing::invoke(state, "list_pending_session_sentiment_prompts", args);
        ASSERT_TRUE(result.ok) << args << ": " << result.json;
        EXPECT_TRUE(result.value().is_array()) << args;
    }
    auto one = testing::invoke(state, "list_pending_session_sentiment_prompts", R"({"limit":1})");
    ASSERT_TRUE(one.ok);
    // Exactly one also proves that a prompt is still pending after the dismissal above, so the
    // limit has something to cut.
    EXPECT_EQ(one.value().size(), 1u);
    // The sessions list: the first sessions of the whole list; a limit beyond it gives it all.
    const Json whole = testing::invoke(state, "get_session_browser_snapshot").value();
    const Json& all = whole["sessions"];
    // With a single session, a limit of 1 would return the whole list and the check below would
    // prove nothing.
    ASSERT_GT(all.size(), 1u);
    const std::pair<const char*, std::size_t> limits[] = {{R"({"limit":1})", 1}, {R"({"limit":18446744073709551615})", all.size()}};
    for (const auto& [args, size] : limits) {
        auto head = testing::invoke(state, "get_session_browser_snapshot", args);
        ASSERT_TRUE(head.ok) << args << ": " << head.json;
        // Kept in a local because the reference on the next line points into it.
        const Json answer = head.value();
        const Json& first = answer["sessions"];
        // An ASSERT, since the next check reads the first element and needs one to exist.
        ASSERT_EQ(first.size(), size) << args;
        EXPECT_EQ(first[0], all[0]) << args;
        // The options must be those of the whole list even when a single session is returned, so
        // they cannot be gathered from the sessions after the cut.
        EXPECT_EQ(answer["repositoryOptions"], whole["repositoryOptions"]) << args;
    }
    // Without the token usage (a first page of it reads only its own rows): the same sessions and
    // options, the chart's record with no ranges.
    ASSERT_FALSE(whole["tokenUsage"]["ranges"].empty());
    // More than one option is needed for the same reason: options gathered from a shortened list
    // could otherwise look the same.
    ASSERT_GT(whole["repositoryOptions"].size(), 1u);
    const std::pair<const char*, std::size_t> bare_limits[] = {
        {R"({"limit":2,"includeTokenUsage":false})", 2}, {R"({"includeTokenUsage":false})", all.size()}};
    for (const auto& [args, size] : bare_limits) {
        auto bare = testing::invoke(state, "get_session_browser_snapshot", args);
        ASSERT_TRUE(bare.ok) << args << ": " << bare.json;
        Json answer = bare.value();
        // Builds the expected list from the first sessions of the full answer, so order and
        // content are compared together.
        EXPECT_EQ(answer["sessions"], Json(std::vector<Json>(all.begin(), all.begin() + size))) << args;
        EXPECT_EQ(answer["repositoryOptions"], whole["repositoryOptions"]) << args;
        EXPECT_EQ(answer["providerOptions"], whole["providerOptions"]) << args;
        EXPECT_TRUE(answer["tokenUsage"]["ranges"].empty()) << args;
        // Once the ranges are known to be empty, the full ones are put in their place. The rest of
        // the record can then be compared in one step, and a difference in any other member still
        // shows.
        answer["tokenUsage"]["ranges"] = whole["tokenUsage"]["ranges"];
        EXPECT_EQ(answer["tokenUsage"], whole["tokenUsage"]) << args;
    }
    EXPECT_FALSE(testing::invoke(state, "get_session_browser_snapshot", R"({"includeTokenUsage":"no"})").ok);
}

TEST_F(SessionCommands, LimitSettersStoreTheClampedValue) {
    auto budget = testing::invoke(state, "set_analysis_event_budget_mb", R"({"value":10})");
    ASSERT_TRUE(budget.ok) << budget.json;
    // The value 10 is below the lower bound and is raised to 128. Below, 100000 is above the upper
    // bound of the character cap and is lowered to 64000.
    EXPECT_EQ(budget.value()["analysisEventBudgetMb"], 128);
    auto stored = db::settings::analysis_event_budget_mb(store.db());
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, 128);
    auto cap = testing::invoke(state, "set_conversation_output_char_cap", R"({"value":100000})");
    EXPECT_EQ(cap.value()["conversationOutputCharCap"], 64000);
    // A failed read turns into 0, which cannot equal 64000, so the error shows up as a failed
    // check.
    EXPECT_EQ(db::settings::conversation_output_char_cap(store.db()).value_or(0), 64000);
    auto refused = testing::invoke(state, "set_conversation_output_char_cap", R"({"value":"5"})");
    EXPECT_FALSE(refused.ok);
    // The string "5" is refused, not converted, and the value stored before it must still be
    // there.
    EXPECT_EQ(db::settings::conversation_output_char_cap(store.db()).value_or(0), 64000);
    auto foreign = testing::invoke(state, "switch_active_workspace", R"({"workspaceId":"ws-nobody"})");
    EXPECT_FALSE(foreign.ok);
    EXPECT_EQ(foreign.error_text(), "workspace not found for active local membership");
}

// The start-up record, as the page loads it and as a workspace switch answers it. The analysis
// runner is given an empty application directory and no runtime, so the record is the same on
// every machine.
TEST_F(SessionCommands, StartUpRecordAnswersLoadAndSwitch) {
    // With an empty PATH, both runtime variables unset and the fallbacks disabled, a runtime
    // installed on the machine cannot get into the record.
    testing::ScopedEnv env;
    env.set("PATH", "");
    env.set("QUORVANE_NODE_BINARY", nullptr);
    env.set("QUORVANE_BUN_BINARY", nullptr);
    env.set("QUORVANE_DISABLE_FALLBACK_RUNTIMES", "1");
    env.set("HOME", (store.dir() / "home").c_str());
    state.app_name = "Quorvane";
    state.app_version = "0.1.0";
    // Made after the environment is set, so the result is the same whether the runner looks for a
    // runtime when it is built or when it is asked.
    state.analysis_runner = AnalysisRunner(store.dir() / "app");

    auto loaded = testing::invoke(state, "get_bootstrap_state");
    expect_golden("bootstrap_state", loaded);
    // The switch goes to the workspace that is already active, so nothing in the record may change
    // and the two answers can be compared as exact text.
    const std::string workspace = loaded.value()["activeWorkspace"]["id"].get<std::string>();
    auto switched = testing::invoke(state, "switch_active_workspace", R"({"workspaceId":")" + workspace + R"("})");
    ASSERT_TRUE(switched.ok) << switched.json;
    EXPECT_EQ(switched.json, loaded.json);
}

}  // namespace
}  // namespace quorvane
