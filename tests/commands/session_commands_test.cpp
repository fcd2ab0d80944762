// The session view commands as the page receives them, over the real session files of the shared
// data set stored through the parser and the write path. Golden answers live in golden/; members
// that depend on the clock, the machine or the temporary directory are normalised first.
// QUORVANE_UPDATE_GOLDEN=1 rewrites the golden files (review the diff by hand).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "codex/session_parser.h"
#include "db/database.h"
#include "support/invoke.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

const std::filesystem::path kRealdata = QUORVANE_REALDATA_DIR "/codex-sessions";
const std::filesystem::path kGolden = QUORVANE_TESTS_DIR "/commands/golden";

struct RealFile {
    std::filesystem::path file;
    std::filesystem::path codex_home;
};

std::vector<RealFile> real_files() {
    const auto gen = kRealdata / "generated-codex-0.177.3";
    return {
        {gen / "exec/codex-home/sessions/2026/12/15/rollout-2026-12-15T19-44-24-01a27b3c-14a0-7541-bb16-b3b76edc986b.jsonl",
         gen / "exec/codex-home"},
        {gen / "app-server/codex-home/sessions/2026/12/15/"
               "rollout-2026-12-15T19-44-40-01a27b3c-53f2-7eb3-89d8-d77854fdb9e9.jsonl",
         gen / "app-server/codex-home"},
        {kRealdata / "public/codemie-code/rollout-2026-01-02T18-39-45-019b7f94-51b4-7593-922e-ba12b5b73b52.jsonl",
         kRealdata / "public/codemie-code"},
    };
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Volatile members become fixed markers; the token usage keeps only what the clock cannot move.
void normalise(OrderedJson& value, const std::string& key = "") {
    static const std::set<std::string> kVolatile{"importedAt", "latestImportedAt", "votedAt", "capturedAt",
                                                 "bucketStartAt", "sizeBytes", "sizeHuman"};
    if (value.is_object()) {
        if (value.contains("sentiment") && value.contains("votedAt")) value["updatedAt"] = "<time>";
        for (auto& [k, v] : value.items()) {
            if (kVolatile.count(k) && !v.is_null()) v = "<volatile>";
            else normalise(v, k);
        }
        if (key == "tokenUsage") {
            OrderedJson all = value["ranges"]["all"];
            for (auto* list : {&all["projects"], &all["originators"]})
                for (auto& series : *list) series.erase("values");
            all.erase("buckets");
            all.erase("range");
            all.erase("startDate");
            all.erase("endDate");
            OrderedJson ranges = OrderedJson::object();
            ranges["all"] = all;
            value["ranges"] = ranges;
        }
        if (key == "liveRuntime") {
            value["groups"] = "<machine>";
            value["totalRunningSessions"] = "<machine>";
            value["tokenUsagePoints"] = value["tokenUsagePoints"].size();
        }
        if (value.contains("activeProcesses")) value["activeProcesses"] = "<machine>";
    } else if (value.is_array()) {
        for (auto& v : value) normalise(v, key);
    }
}

class SessionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& real : real_files()) {
            auto parsed = parse_session_file(real.file, real.codex_home);
            ASSERT_TRUE(parsed.ok()) << real.file << ": " << parsed.error().full();
            auto stored = store.db().upsert_session(*parsed);
            ASSERT_TRUE(stored.ok()) << stored.error().full();
        }
        state.database = store.db();
        state.app_data_dir = store.dir();
        state.codex_home = real_files()[0].codex_home;
    }

    // The answer's JSON text with paths and volatile members normalised.
    std::string normalised(const testing::InvokeResult& result) {
        auto parsed = parse_json_ordered(result.json);
        EXPECT_TRUE(parsed.ok()) << result.json;
        OrderedJson value = parsed.ok() ? *parsed : OrderedJson();
        normalise(value);
        std::string text = value.dump(2);
        replace_all(text, store.dir().string(), "<data-dir>");
        replace_all(text, kRealdata.string(), "<realdata>");
        return text + "\n";
    }

    void expect_golden(const std::string& name, const testing::InvokeResult& result) {
        ASSERT_TRUE(result.ok) << name << ": " << result.error_text();
        const std::string actual = normalised(result);
        const auto path = kGolden / (name + ".json");
        if (const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
            std::ofstream(path) << actual;
            return;
        }
        std::ifstream in(path);
        ASSERT_TRUE(in) << "missing golden file " << path;
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(actual, expected.str()) << name;
    }

    std::string first_session_with_calls() {
        auto conn = store.connect();
        auto st = conn.prepare("SELECT session_id FROM tool_calls GROUP BY session_id ORDER BY COUNT(*) DESC, session_id LIMIT 1");
        EXPECT_TRUE(st.ok());
        if (!st.ok() || !st->step().value_or(false)) return {};
        return st->text(0);
    }

    testing::TempStore store;
    AppState state;
};

TEST_F(SessionCommands, GoldenAnswers) {
    expect_golden("session_browser_snapshot", testing::invoke(state, "get_session_browser_snapshot"));
    expect_golden("dashboard_snapshot", testing::invoke(state, "get_dashboard_snapshot"));
    const std::string session = first_session_with_calls();
    ASSERT_FALSE(session.empty());
    expect_golden("session_tools_snapshot",
                  testing::invoke(state, "get_session_tools_snapshot", R"({"sessionId":")" + session + R"("})"));
    auto tools = testing::invoke(state, "get_session_tools_snapshot", R"({"sessionId":")" + session + R"("})");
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
    const std::string sid = R"("sessionId":")" + session + R"(")";
    struct Case {
        const char* id;
        std::string command;
        std::string args;
        bool ok;
        std::string expected;  // the answer's JSON text, or the rejection text
    };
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
    EXPECT_EQ(one.value().size(), 1u);
}

TEST_F(SessionCommands, LimitSettersStoreTheClampedValue) {
    auto budget = testing::invoke(state, "set_analysis_event_budget_mb", R"({"value":10})");
    (void)budget;  // answered with the start-up record once the shell builds it
    auto stored = store.db().analysis_event_budget_mb();
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, 128);
    (void)testing::invoke(state, "set_conversation_output_char_cap", R"({"value":100000})");
    EXPECT_EQ(store.db().conversation_output_char_cap().value_or(0), 64000);
    auto refused = testing::invoke(state, "set_conversation_output_char_cap", R"({"value":"5"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(store.db().conversation_output_char_cap().value_or(0), 64000);
    auto foreign = testing::invoke(state, "switch_active_workspace", R"({"workspaceId":"ws-nobody"})");
    EXPECT_FALSE(foreign.ok);
    EXPECT_EQ(foreign.error_text(), "workspace not found for active local membership");
}

}  // namespace
}  // namespace quorvane
