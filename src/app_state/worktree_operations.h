// The worktree operations the page drives: creating a linked worktree for a task, archiving one
// into a marked snapshot folder, restoring it from there, deleting it, and opening a folder in an
// editor (which stamps the worktree's last opening). They combine the git and file work of
// projects/worktree_lifecycle.h and projects/worktree_state.h and the opener with the store and
// the project-manager settings; each runs on one worker thread and holds no lock.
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

// An archived row's snapshot folder (with the refs it kept), or an active worktree through git,
// then the row. The main working tree is refused.
Status delete_project_worktree(const AppState& state, const std::string& worktree_id);

// The worktree's files into a new snapshot folder under the archive root, its index and head kept
// by refs, then the row pointed at the snapshot, then the worktree out of git. A failure at any
// step leaves the worktree in place with its row, or the row archived at a whole snapshot: a
// snapshot no row would name is removed again, and a removal git refuses puts the row back.
// Refused before anything is written: the main working tree, a tree git does not list for the
// project, and one whose submodules keep their repositories in git's folder for it.
Result<ProjectWorktreeRecord> archive_project_worktree(const AppState& state, const std::string& worktree_id);

// The snapshot's worktree checked out again: at the place it was archived from when that is
// free, else under the active root; detached at its commit when it was on no branch, else on its
// branch (created again at the recorded head when it is gone). The snapshot's files then make
// the checkout equal to it and its index comes back. A restore that fails after the checkout
// takes the fresh worktree away again; the snapshot folder always stays. The answer says where
// the worktree went and what did not come back.
Result<RestoredSnapshotRecord> restore_archived_worktree(const AppState& state, const std::string& worktree_id);
// The same, answering the row alone.
Result<ProjectWorktreeRecord> restore_archived_project_worktree(const AppState& state, const std::string& worktree_id);

// Deletes the snapshot folder `folder` (recognised by its marker) and the refs its marker kept in
// `repository` (a working tree or a git folder of the repository; none when it is unknown).
Status delete_snapshot_folder(const std::string& folder, const std::optional<std::string>& repository);

// Opens `path` in `editor_override`, else the settings' default editor, and stamps the last
// opening of the worktree at exactly that path.
Status open_project_path_in_editor(const AppState& state, const std::string& path,
                                   const std::optional<std::string>& editor_override);

}  // namespace quorvane
