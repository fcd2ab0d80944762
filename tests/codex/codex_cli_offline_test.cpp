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

TEST(CodexCliOffline, ACommandStillRunningWhenItsCallReturnsIsPolledUntilItExits) {
    auto codex = OfflineCodex::start();
    if (!codex) GTEST_SKIP() << "the offline Codex CLI is not available: " << codex.error().full();
    TempDir cwd;
    // The command waits until the mock polls it, so its call always returns it running.
    auto run = (*codex)->exec("Wait for it. MOCK_HELD", cwd.path());
    ASSERT_TRUE(run.ok()) << run.error().full();
    ASSERT_TRUE(run->status.success()) << run->status.describe() << "\n" << run->err;

    std::string output, last_message;
    for (const auto& event : run->events) {
        if (event.value("type", "") != "item.completed") continue;
        const auto& item = event["item"];
        if (item.value("type", "") == "command_execution") output += item.value("aggregated_output", "");
        if (item.value("type", "") == "agent_message") last_message = item.value("text", "");
    }
    const auto requests = (*codex)->model().requests();
    // The command, one poll or more until it exited, the final reply.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_TRUE(requests.front()["poll"].is_null());
    EXPECT_TRUE(requests[1]["poll"].is_number()) << requests[1].dump();
    EXPECT_FALSE(requests[1]["exited"]);
    EXPECT_TRUE(requests.back()["poll"].is_null());
    EXPECT_TRUE(requests.back()["exited"]) << requests.back().dump();
    EXPECT_NE(output.find("turn-1"), std::string::npos) << output;
    EXPECT_EQ(last_message, fmt::format("Done (reply {}).", requests.size()));
}

}  // namespace
}  // namespace quorvane::testing
