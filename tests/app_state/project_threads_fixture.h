// The application state of the project-thread tests: a temporary store, a recording app handle,
// a live login, one project, and the scripted fake app-server as Codex.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/codex_account_store.h"
#include "accounts/codex_accounts.h"
#include "app_state/app_state.h"
#include "app_state/project_threads.h"
#include "models/project_records.h"
#include "fake_app_server_path.h"
#include "support/recording_app_handle.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {

struct ProjectThreads : ::testing::Test {
    testing::TempStore store;
    std::shared_ptr<testing::RecordingAppHandle> handle = std::make_shared<testing::RecordingAppHandle>();
    AppState state;
    testing::ScopedEnv env;
    std::string project_id;

    void SetUp() override {
        state.database = store.db();
        state.app_handle = handle;
        state.app_data_dir = store.dir() / "data";
        state.codex_home = store.dir() / "user-codex";
        state.app_version = "1.2.3";
        std::filesystem::create_directories(state.codex_home);
        std::ofstream(state.codex_home / "auth.json") << R"({"OPENAI_API_KEY":"sk-test-login-key","tokens":null})";
        env.set("CODEX_BIN", QUORVANE_FAKE_APP_SERVER);
        env.set("FAKE_APP_SERVER_LOG", (store.dir() / "fake.log").c_str());
        auto project = store.db().upsert_managed_project("Repo", "/r/repo", "/r/repo/.git", std::nullopt);
        ASSERT_TRUE(project);
        project_id = project->id;
    }

    void script(const Json& steps) {
        std::ofstream(store.dir() / "script.json") << steps.dump();
        env.set("FAKE_APP_SERVER_SCRIPT", (store.dir() / "script.json").c_str());
    }

    ProjectThreadCreation creation() const { return ProjectThreadCreation{project_id}; }

    // Saves `login` as an account and returns its id.
    std::string save_account(const Json& login) {
        auto saved = accounts::save_account_from_auth_json(state.app_data_dir, "Work", login, std::nullopt);
        EXPECT_TRUE(saved) << saved.error().message();
        auto loaded = accounts::load_store(state.app_data_dir);
        return loaded && !loaded->accounts.empty() ? loaded->accounts.back().id : std::string();
    }

    bool child_started() const { return std::filesystem::exists(store.dir() / "fake.log"); }

    // Waits for the worker's final envelope.
    std::vector<OrderedJson> until_settled(const std::string& thread_id) {
        for (int i = 0; i < 1000; ++i) {
            std::vector<OrderedJson> mine;
            bool done = false;
            for (const auto& e : handle->events()) {
                if (e.payload["threadId"] != thread_id) continue;
                mine.push_back(e.payload);
                const std::string type = e.payload["eventType"];
                done = done || (type.starts_with("thread.") && type != "thread.approval.resolved" &&
                                !e.payload["status"].is_null());
            }
            bool released = false;
            {
                std::lock_guard lock(state.project_thread_runs->mutex);
                released = !state.project_thread_runs->value.count(thread_id);
            }
            if (done && released) return mine;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the turn of " << thread_id << " did not settle";
        return {};
    }
};

}  // namespace quorvane
