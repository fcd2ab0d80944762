// The opened-session answers over a session shaped as the detail benchmark's (calls spread over
// turns, messages, reasoning and telemetry, calls attributed tokens from telemetry), in a size
// a reviewed golden file can hold: the reads tuned against that benchmark must answer as before.
#include <gtest/gtest.h>

#include "../../bench/detail_store.h"
#include "support/golden.h"

namespace quorvane {
namespace {

class GeneratedSessionGolden : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            bench::generate_detail_store(store.db(), {.calls = 60, .turns = 6, .telemetry_rows = 240, .output_bytes = 40}));
        state.database = store.db();
    }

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

// A limit answers the head of the whole answer: the first turns, numbered and linked as in the
// whole conversation, and the first calls with the summary and groups of all of them.
TEST_F(GeneratedSessionGolden, LimitedAnswersAreTheHeadOfTheWholeOne) {
    const std::string session = R"("sessionId":")" + bench::kDetailSession + R"(")";
    auto ask = [&](const char* command, const std::string& limit) {
        auto answer = testing::invoke(state, command, "{" + session + limit + "}");
        EXPECT_TRUE(answer.ok) << command << limit << ": " << answer.error_text();
        return answer.value();
    };

    const Json turns = ask("get_session_conversation", "");
    ASSERT_EQ(turns.size(), 6u);
    EXPECT_EQ(ask("get_session_conversation", R"(,"limit":2)"), Json(Json::array({turns[0], turns[1]})));
    EXPECT_EQ(ask("get_session_conversation", R"(,"limit":99)"), turns);

    Json tools = ask("get_session_tools_snapshot", "");
    ASSERT_EQ(tools["toolCalls"].size(), 60u);
    const Json head = ask("get_session_tools_snapshot", R"(,"limit":5)");
    tools["toolCalls"].erase(tools["toolCalls"].begin() + 5, tools["toolCalls"].end());
    EXPECT_EQ(head, tools);

    EXPECT_FALSE(testing::invoke(state, "get_session_conversation", "{" + session + R"(,"limit":-1})").ok);
}

}  // namespace
}  // namespace quorvane
