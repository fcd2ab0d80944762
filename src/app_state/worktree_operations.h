// The worktree operations the page drives: creating a linked worktree for a task, archiving one
// into a marked snapshot folder, restoring it from there, deleting it, and opening a folder in an
// editor (which stamps the worktree's last opening). They combine the git and file work of
// projects/worktree_lifecycle.h and the opener with the store and the project-manager settings;
// each runs on one worker thread and holds no lock.
#pragma once

#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/project_records.h"

namespace quorvane {

struct CreateWorktreeRequest {
    std::string project_id;
    std::string name;
    std::string branch_name;
    bool create_branch = false;
    std::optional<std::string> base_ref;
};

// A worktree under the active worktrees root, in the project's folder and named by its slug;
// the project is rescanned and the new row returned.
Result<ProjectWorktreeRecord> create_project_worktree(const AppState& state, const CreateWorktreeRequest& request);

// An archived row's snapshot folder, or an active worktree through git, then the row. The main
// working tree is refused.
Status delete_project_worktree(const AppState& state, const std::string& worktree_id);

// The worktree's files into a new snapshot folder under the archive root, then the worktree out
// of git; the row then points at the snapshot.
Result<ProjectWorktreeRecord> archive_project_worktree(const AppState& state, const std::string& worktree_id);

// The snapshot's branch into a fresh worktree under the active root (created again at the recorded
// head when it is gone), the snapshot's files over it. A restore that fails after the checkout
// takes the fresh worktree away again; the snapshot folder always stays.
Result<ProjectWorktreeRecord> restore_archived_project_worktree(const AppState& state, const std::string& worktree_id);

// Opens `path` in `editor_override`, else the settings' default editor, and stamps the last
// opening of the worktree at exactly that path.
Status open_project_path_in_editor(const AppState& state, const std::string& path,
                                   const std::optional<std::string>& editor_override);

}  // namespace quorvane
