// Project threads against the real `codex app-server`, offline with the mock model: the user's
// Codex home with an API-key login, a repository, a store, and CODEX_BIN a wrapper that brings the
// mock provider's config.toml into each managed home (the system writes none) before it execs
// the native binary.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "app_state/project_threads.h"
#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "models/project_records.h"
#include "support/codex_cli.h"
#include "support/recording_app_handle.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace quorvane::testing {

struct OfflineCodexThreads {
    std::unique_ptr<OfflineCodex> codex;
    std::filesystem::path repo;
    ScopedEnv env;
    TempStore store;
    std::shared_ptr<RecordingAppHandle> handle = std::make_shared<RecordingAppHandle>();
    AppState state;
    std::string project_id;

    // Why the offline CLI cannot run here, or empty once everything is in place.
    std::string start() {
        auto started = OfflineCodex::start();
        if (!started) return started.error().full();
        codex = std::move(*started);
        const std::filesystem::path user_home = codex->codex_home();
        repo = user_home / "repo";
        std::filesystem::create_directories(repo);
        // As Codex records a working directory: without links, so the project's folders match it.
        repo = std::filesystem::canonical(repo);
        std::ofstream(user_home / "auth.json") << R"({"OPENAI_API_KEY":"sk-offline-test","auth_mode":"apikey"})";
        env.set("CODEX_BIN", codex->managed_home_launcher().c_str());

        state.database = store.db();
        state.app_handle = handle;
        // Under the build directory: Codex skips parts of its set-up under /tmp.
        state.app_data_dir = user_home / "data";
        state.codex_home = user_home;
        state.app_version = "0.2.3";
        auto project = db::projects::upsert_managed_project(store.db(), "repo", repo.string(), (repo / ".git").string(),
                                                            std::nullopt);
        if (!project) return project.error().full();
        project_id = project->id;
        return {};
    }

    Status set_defaults(const std::string& approval_policy, const std::string& sandbox_mode) {
        auto defaults = TRY(db::project_threads::get_project_thread_defaults(store.db(), project_id));
        defaults.approval_policy = approval_policy;
        defaults.sandbox_mode = sandbox_mode;
        (void)TRY(db::project_threads::set_project_thread_defaults(store.db(), defaults));
        return ok_status();
    }

    // A thread whose turns run with `approval_policy` and full access, its first turn `prompt`.
    Result<ProjectThreadSummary> create_thread(const std::string& approval_policy, const std::string& prompt) {
        TRY_STATUS(set_defaults(approval_policy, "danger-full-access"));
        ProjectThreadCreation in{project_id};
        in.initial_prompt = prompt;
        return create_project_thread(state, in);
    }

    // Waits until the thread has seen `finals` ends of a run and has no live run any more.
    bool settled(const std::string& thread_id, std::size_t finals) {
        return eventually([&] {
            std::size_t seen = 0;
            for (const auto& e : handle->events()) {
                const std::string type = e.payload["eventType"];
                if (e.payload["threadId"] == thread_id &&
                    (type == "thread.idle" || type == "thread.failed" || type == "thread.interrupted" ||
                     type == "thread.compacted"))
                    ++seen;
            }
            bool released;
            {
                std::lock_guard lock(state.project_thread_runs->mutex);
                released = !state.project_thread_runs->value.count(thread_id);
            }
            return seen >= finals && released;
        }, kWaitLimit, std::chrono::milliseconds(40));
    }
};

}  // namespace quorvane::testing
