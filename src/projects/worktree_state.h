// What of a linked worktree lives in git's own folder for it rather than in its files: the staged
// state (the index), the repositories of its submodules and an operation in progress. A snapshot
// copies only files, so archiving records the index as a tree, keeps the commits it needs
// reachable through refs of its own, and names in words what git does not let it keep.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quorvane::projects {

// Refs a snapshot keeps in its repository live under this prefix, so that `git gc` never prunes a
// commit or staged file that only an archived worktree still needs.
inline constexpr std::string_view kSnapshotRefPrefix = "refs/quorvane/archive/";

struct WorktreeGitState {
    std::string git_dir;                    // git's folder for the worktree
    std::optional<std::string> index_tree;  // the index written as a tree; none when git could not
    // The submodule repositories kept inside `git_dir` ("<git_dir>/modules"), which removing the
    // worktree deletes; none when it has none.
    std::optional<std::string> submodule_repositories;
    std::vector<std::string> not_kept;  // what a snapshot of it loses, one phrase each
};

// Asks git where the worktree's folder is, writes its index as a tree and looks for submodule
// repositories and an operation in progress there. Fails only when git cannot name the folder.
Result<WorktreeGitState> read_worktree_git_state(const std::string& worktree);

// Whether `text` is an object id as git prints it (40 or 64 lowercase hex digits).
bool is_object_id(std::string_view text);
// Whether `ref` is a full ref name under kSnapshotRefPrefix that git would accept.
bool is_snapshot_ref(std::string_view ref);

// Points each ref (name, object id) at its object in the repository at `repo`; the first that
// git refuses ends the call with "failed to keep {ref} in {repo}: {git's error}" after taking the
// ones already written away again.
Status keep_snapshot_refs(const std::string& repo, const std::vector<std::pair<std::string, std::string>>& refs);
// Deletes the refs (only snapshot refs) from the repository at `repo` (a working tree or a git
// folder). Best effort: a ref or a repository already gone is nothing to do, failures are logged.
void drop_snapshot_refs(const std::string& repo, const std::vector<std::string>& refs);

// Sets the index of `worktree` to the tree `tree`, leaving its files as they are.
Status restore_index_tree(const std::string& worktree, const std::string& tree);

}  // namespace quorvane::projects
