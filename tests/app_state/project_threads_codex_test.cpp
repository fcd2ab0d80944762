// A project thread against the real `codex app-server`, offline with the mock model: one thread,
// two turns (the second resumes it), events in order, usage and times stored, the rollout captured
// into the sessions and linked to the project.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/project_threads.h"
#include "core/time.h"
#include "models/project_records.h"
#include "app_state/offline_codex_threads.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Takes one thread through two turns with the real CLI and checks that the second continues the
// same Codex thread. OfflineCodexThreads owns the state, the store and the event handle, and has
// to be started before any of them is used. The first run must have settled before the second
// message, since a live run refuses a send.
TEST(ProjectThreadsCodex, TwoTurnsOfOneThreadRunAndAreCaptured) {
    testing::OfflineCodexThreads t;
    // Without a usable offline CLI the test is skipped with the reason, not failed.
    if (auto why = t.start(); !why.empty()) GTEST_SKIP() << "the offline Codex CLI is not available: " << why;
    ASSERT_TRUE(t.set_defaults("never", "danger-full-access"));
    auto& state = t.state;
    auto& handle = t.handle;
    auto& store = t.store;
    // `finals` counts over the whole thread: 1 after the first turn, 2 after the second.
    auto settled = [&](const std::string& thread_id, std::size_t finals) { return t.settled(thread_id, finals); };
    const std::string project_id = t.project_id;

    ProjectThreadCreation in{project_id};
    in.initial_prompt = "Say hello.";
    auto created = create_project_thread(state, in);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(settled(created->id, 1));
    auto first = *get_project_thread_detail(state, created->id);
    ASSERT_EQ(first.thread.status, "idle") << first.thread.last_error.value_or("");
    ASSERT_TRUE(first.thread.codex_thread_id);

    ASSERT_TRUE(send_project_thread_message(state, created->id, "And again."));
    ASSERT_TRUE(settled(created->id, 2));

    auto detail = get_project_thread_detail(state, created->id);
    ASSERT_TRUE(detail) << detail.error().message();
    EXPECT_EQ(detail->thread.status, "idle") << detail->thread.last_error.value_or("");
    // The same id as after the first turn shows that the thread was resumed and not replaced.
    EXPECT_EQ(detail->thread.codex_thread_id, first.thread.codex_thread_id);
    ASSERT_EQ(detail->turns.size(), 2u);
    for (const auto& turn : detail->turns) {
        EXPECT_EQ(turn.status, "completed");
        EXPECT_TRUE(turn.turn_id);
        // Fatal, because the next line reads through the optional.
        ASSERT_TRUE(turn.completed_at);
        EXPECT_TRUE(parse_rfc3339(*turn.completed_at)) << *turn.completed_at;
        EXPECT_TRUE(turn.usage_json.is_object()) << turn.usage_json.dump();
    }

    std::vector<std::string> order;
    for (const auto& e : handle->events()) {
        const std::string type = e.payload["eventType"];
        // Keeps the turn boundaries and the thread's own envelopes. Item, delta and usage events
        // are dropped, so the order compared does not depend on them.
        if (type == "turn/started" || type == "turn/completed" || type.starts_with("thread.")) order.push_back(type);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"turn/started", "turn/completed", "thread.idle", "turn/started",
                                               "turn/completed", "thread.idle"}));

    // The rollout of the managed home is a session of the project.
    EXPECT_EQ(testing::count_rows(store.db(), "sessions",
                                  fmt::format("id = '{}' AND project_id = '{}'", *detail->thread.codex_thread_id,
                                              project_id)),
              1);
}

}  // namespace
}  // namespace quorvane
