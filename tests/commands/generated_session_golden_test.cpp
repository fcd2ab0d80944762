// The opened-session answers over a session shaped as the detail benchmark's (calls spread over
// turns, messages, reasoning and telemetry, calls attributed tokens from telemetry), in a size
// a reviewed golden file can hold: the reads tuned against that benchmark must answer as before.
#include <gtest/gtest.h>

#include "../../bench/detail_store.h"
#include "support/golden.h"

namespace quorvane {
namespace {

TEST(GeneratedSessionGolden, DetailAndConversationAnswers) {
    testing::TempStore store;
    ASSERT_TRUE(bench::generate_detail_store(store.db(), {.calls = 60, .turns = 6, .telemetry_rows = 240, .output_bytes = 40}));
    AppState state;
    state.database = store.db();
    const std::string args = R"({"sessionId":")" + bench::kDetailSession + R"("})";
    testing::expect_golden("generated_session_detail_snapshot", testing::invoke(state, "get_session_detail_snapshot", args),
                           store);
    testing::expect_golden("generated_session_conversation", testing::invoke(state, "get_session_conversation", args),
                           store);
}

}  // namespace
}  // namespace quorvane
