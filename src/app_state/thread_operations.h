// Project-thread operations between turns: fork, rename, archive and unarchive (each made on the
// Codex side first when the thread has a Codex thread, through a short-lived app-server child
// that runs with the thread's login, written before and carried back after), and the user's own
// Codex conversations in the project's folders, listed and imported into the managed home.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/project_thread_records.h"
#include "threads/app_server.h"

namespace quorvane {

// How long each request of a one-shot child may stay unanswered.
struct OneShotDeadline {
    std::chrono::milliseconds value = threads::kAppServerRequestDeadline;
};

Result<ProjectThreadSummary> fork_project_thread(const AppState& state, const std::string& thread_id,
                                                 const std::optional<std::string>& title, OneShotDeadline deadline = {});
Result<ProjectThreadSummary> rename_project_thread(const AppState& state, const std::string& thread_id,
                                                   const std::string& title, OneShotDeadline deadline = {});
Result<ProjectThreadSummary> archive_project_thread(const AppState& state, const std::string& thread_id,
                                                    OneShotDeadline deadline = {});
Result<ProjectThreadSummary> unarchive_project_thread(const AppState& state, const std::string& thread_id,
                                                      OneShotDeadline deadline = {});

struct ProjectThreadImport {
    std::string project_id;
    std::optional<std::string> worktree_id;
    std::optional<std::string> account_id;
    std::string external_thread_id;
    std::optional<std::string> title;
};

Result<std::vector<ExternalCodexThreadSummary>> list_external_project_threads(const AppState& state,
                                                                              const std::string& project_id);
Result<ProjectThreadSummary> import_project_thread(const AppState& state, const ProjectThreadImport& input);

}  // namespace quorvane
