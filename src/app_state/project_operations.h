// The project operations the page drives: adding a repository as a project, rescanning a
// project's worktrees and re-linking the captured sessions to them, re-linking one session by hand,
// and listing the repositories that could become projects. They combine git's answers
// (projects/git_repository.h) with the store; each runs on one worker thread and holds no lock.
#pragma once

#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/project_records.h"

namespace quorvane {

// The project of the repository holding `path` (upserted by its common dir), rescanned; the path
// is read as typed (trimmed, a leading "~" the home). "{} does not exist" for a missing path (a
// link to nothing among them) and "failed to resolve a git project from {}" when no repository
// holds it, both naming the path read; nothing is stored then.
Result<ManagedProjectDetail> add_managed_project(const AppState& state, const std::string& path);

// The project manager's settings saved, their folders read as typed (trimmed, a leading "~" the
// home); the settings as stored.
Result<ProjectManagerSettings> set_project_manager_settings(const AppState& state, ProjectManagerSettings settings);

// The project's working trees into the store, then every session of the workspace that is
// unlinked or linked to this project re-linked to the worktree or repository its directory is in.
Result<ManagedProjectDetail> rescan_managed_project(const AppState& state, const std::string& project_id);

Status relink_session_project(const AppState& state, const SessionProjectLink& link);

// Repositories under the scan roots and in the sessions' directories that are no project yet,
// the most sessions first.
Result<std::vector<ProjectCandidate>> list_project_candidates(const AppState& state);

}  // namespace quorvane
