// The application state of a project-thread test on the scripted fake app-server (built with the
// tests as QUORVANE_FAKE_APP_SERVER): a store, a user Codex home with an API-key login, one managed
// project at /r/repo, CODEX_BIN pointing at the fake, its log in the store's folder, and each
// test's script written with script().
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "core/json.h"
#include "db/project_repository.h"
#include "fake_app_server_path.h"
#include "models/project_records.h"
#include "support/recording_app_handle.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::testing {

struct FakeAppServerThreads : ::testing::Test {
    TempStore store;
    std::shared_ptr<RecordingAppHandle> handle = std::make_shared<RecordingAppHandle>();
    AppState state;
    ScopedEnv env;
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
        auto project = db::projects::upsert_managed_project(store.db(), "Repo", "/r/repo", "/r/repo/.git",
                                                            std::nullopt);
        ASSERT_TRUE(project);
        project_id = project->id;
    }

    void script(const Json& steps) {
        std::ofstream(store.dir() / "script.json") << steps.dump();
        env.set("FAKE_APP_SERVER_SCRIPT", (store.dir() / "script.json").c_str());
    }

    bool child_started() const { return std::filesystem::exists(store.dir() / "fake.log"); }
};

}  // namespace quorvane::testing
