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
#include "support/codex_cli.h"
#include "support/recording_app_handle.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(ProjectThreadsCodex, TwoTurnsOfOneThreadRunAndAreCaptured) {
    auto codex = testing::OfflineCodex::start();
    if (!codex) GTEST_SKIP() << "the offline Codex CLI is not available: " << codex.error().full();
    const fs::path user_home = (*codex)->codex_home();
    const fs::path data_dir = user_home / "data";
    const fs::path repo = user_home / "repo";
    fs::create_directories(repo);
    std::ofstream(user_home / "auth.json") << R"({"OPENAI_API_KEY":"sk-offline-test","auth_mode":"apikey"})";
    testing::ScopedEnv env("CODEX_BIN", (*codex)->managed_home_launcher().c_str());

    testing::TempStore store;
    auto handle = std::make_shared<testing::RecordingAppHandle>();
    AppState state;
    state.database = store.db();
    state.app_handle = handle;
    state.app_data_dir = data_dir;
    state.codex_home = user_home;
    state.app_version = "0.2.3";
    auto project = store.db().upsert_managed_project("repo", repo.string(), (repo / ".git").string(), std::nullopt);
    ASSERT_TRUE(project);
    auto defaults = *store.db().get_project_thread_defaults(project->id);
    defaults.sandbox_mode = "danger-full-access";
    ASSERT_TRUE(store.db().set_project_thread_defaults(defaults));

    auto settled = [&](const std::string& thread_id, std::size_t finals) {
        for (int i = 0; i < 1500; ++i) {
            std::size_t seen = 0;
            for (const auto& e : handle->events())
                if (e.payload["threadId"] == thread_id && !e.payload["status"].is_null()) ++seen;
            bool released;
            {
                std::lock_guard lock(state.project_thread_runs->mutex);
                released = !state.project_thread_runs->value.count(thread_id);
            }
            if (seen >= finals && released) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return false;
    };

    ProjectThreadCreation in{project->id};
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
    EXPECT_EQ(detail->thread.codex_thread_id, first.thread.codex_thread_id);
    ASSERT_EQ(detail->turns.size(), 2u);
    for (const auto& turn : detail->turns) {
        EXPECT_EQ(turn.status, "completed");
        EXPECT_TRUE(turn.turn_id);
        ASSERT_TRUE(turn.completed_at);
        EXPECT_TRUE(parse_rfc3339(*turn.completed_at)) << *turn.completed_at;
        EXPECT_TRUE(turn.usage_json.is_object()) << turn.usage_json.dump();
    }

    std::vector<std::string> order;
    for (const auto& e : handle->events()) {
        const std::string type = e.payload["eventType"];
        if (type == "turn/started" || type == "turn/completed" || type.starts_with("thread.")) order.push_back(type);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"turn/started", "turn/completed", "thread.idle", "turn/started",
                                               "turn/completed", "thread.idle"}));

    // The rollout of the managed home is a session of the project.
    EXPECT_EQ(testing::count_rows(store.db(), "sessions",
                                  fmt::format("id = '{}' AND project_id = '{}'", *detail->thread.codex_thread_id,
                                              project->id)),
              1);
}

}  // namespace
}  // namespace quorvane
