// The real Codex CLI, run offline against the loopback mock model: the peer later tests build on.
#include <gtest/gtest.h>

#include "support/codex_cli.h"
#include "support/temp_store.h"

namespace quorvane::testing {
namespace {

TEST(CodexCliOffline, ExecRunsATurnAgainstTheMockModel) {
    auto codex = OfflineCodex::start();
    if (!codex) GTEST_SKIP() << "the offline Codex CLI is not available: " << codex.error().full();
    TempDir cwd;
    auto run = (*codex)->exec("Say hello.", cwd.path());
    ASSERT_TRUE(run.ok()) << run.error().full();
    ASSERT_TRUE(run->status.success()) << run->status.describe() << "\n" << run->err;

    std::vector<std::string> types;
    std::string last_message;
    for (const auto& event : run->events) {
        types.push_back(event.value("type", ""));
        if (event.value("type", "") == "item.completed" && event["item"].value("type", "") == "agent_message")
            last_message = event["item"].value("text", "");
    }
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "thread.started");
    EXPECT_EQ(types.back(), "turn.completed");
    // The mock answers tool calls until every user message has an output, then its final reply;
    // the reply number is the number of requests Codex made.
    const auto requests = (*codex)->model().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(last_message, fmt::format("Done (reply {}).", requests.size()));
}

}  // namespace
}  // namespace quorvane::testing
