// The git and file work behind a worktree's life: the folder names the system gives worktrees
// and snapshots, adding and removing linked worktrees with git, copying a worktree's files into a
// marked snapshot folder and back, and removing a snapshot folder. Links inside a tree are copied
// as links and never followed (projects/tree_copy.h); only a folder that is plainly one of our
// snapshots is ever deleted whole. The store is not touched here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "models/project_records.h"

namespace quorvane::projects {

inline constexpr std::string_view kArchiveMarkerName = ".quorvane-archive.json";

// A checkout of a large tree takes longer than a query: these git runs get more than the launcher's
// default before they are stopped.
inline constexpr std::chrono::milliseconds kGitWorktreeTimeLimit = std::chrono::minutes(5);

// The slug rule: trimmed; ASCII letters, digits and "_" kept; every run of anything else one "-";
// no "-" at either end. May be empty.
std::string sanitize_path_segment(std::string_view text);
// The slug, or "project" when it is empty.
std::string project_slug(std::string_view project_name);
// The name's slug, else the branch name's, else "worktree".
std::string worktree_slug(std::string_view name, std::string_view branch_name);

// Whether git takes `name` as a branch name (the rules of `git check-ref-format --branch`), and
// never as an option.
bool is_valid_branch_name(std::string_view name);

// A root folder from the settings that worktrees or snapshots go under: "{label} is not
// configured" when empty, "{label} must be an absolute path" when relative.
Result<std::filesystem::path> configured_root(const std::string& root, std::string_view label);

// Whether `inner` is `outer` or lies below it, whole components compared (no link resolved).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether `path` is a repository's main working tree: its ".git" is a directory, where a linked
// worktree has a file.
bool is_main_working_tree(const std::string& path);

// How a new worktree's HEAD is set: a new branch (at a base, else at HEAD), a branch that exists,
// or a commit with no branch at all.
enum class WorktreeCheckout { NewBranch, ExistingBranch, Detached };

// Adds a worktree at `worktree_path` (its parent created first). `ref` is the branch for the two
// branch forms and the commit for Detached; `base_ref` is used only by NewBranch (a blank base
// starts at HEAD). The parent's links are resolved first, so the path given to git is the one git
// lists. Returns the listed entry of the new worktree.
Result<LinkedWorktreeInfo> create_linked_worktree(const std::string& repo_root, const std::filesystem::path& worktree_path,
                                                  const std::string& ref, WorktreeCheckout checkout,
                                                  const std::optional<std::string>& base_ref = std::nullopt);

// `git worktree remove --force`: the folder goes even with uncommitted changes.
Status remove_linked_worktree(const std::string& repo_root, const std::string& worktree_path);

// The content of a snapshot's marker. The first four members are those every build writes; the
// rest were added later and read as absent from an older marker.
struct ArchivedWorktreeSnapshotMetadata {
    std::string archived_at;
    std::string original_path;
    std::string branch_name;  // "detached" for a worktree on no branch
    std::optional<std::string> head_commit;
    // HEAD was on no branch; an older marker says so by the branch name "detached" alone.
    bool detached = false;
    std::optional<std::string> index_tree{};  // the staged state, as a tree object
    std::vector<std::string> kept_refs{};     // refs keeping the head and the index from git's pruning
    std::vector<std::string> not_kept{};      // what the snapshot lost, one phrase each
    std::optional<std::string> project_name{};
    std::optional<std::string> git_common_dir{};  // the repository the worktree belonged to
    std::optional<std::uint64_t> size_bytes{};    // the bytes of its files when written
};

// The marker's text: members in the order above, two-space indentation, no final newline.
std::string archive_marker_text(const ArchivedWorktreeSnapshotMetadata& metadata);
// Nothing for a text that is no marker: not one JSON object, a required text member missing or of
// another type, a head commit that is neither text nor null, or names git would read as options.
// A later member of an unexpected form (a ref outside the snapshot refs, a tree that is no object
// id) reads as absent.
std::optional<ArchivedWorktreeSnapshotMetadata> parse_archive_marker(std::string_view text);
// The marker of the snapshot folder `folder`: "failed to read {}" when the folder or the marker
// is a link or unreadable, "failed to parse {}" when it is no marker (the marker's path).
Result<ArchivedWorktreeSnapshotMetadata> read_archive_marker(const std::filesystem::path& folder);

// Writes a snapshot of `worktree` into a new folder `<archive_root>/<project_folder>/<name>`. The
// root is opened as configured; the project folder and the snapshot folder are opened without
// following a link, so a link planted there is refused instead of receiving the snapshot. A name
// that exists is never reused: it takes "-2", "-3", ... until one is free. Every folder of the
// snapshot, its own included, keeps the mode it has in the worktree (private until it is filled).
// The marker, with the bytes copied, is written last; a snapshot that fails halfway is removed
// again. Returns the folder written.
Result<std::filesystem::path> archive_worktree_snapshot(const std::filesystem::path& worktree,
                                                        const std::filesystem::path& archive_root,
                                                        const std::string& project_folder, const std::string& name,
                                                        ArchivedWorktreeSnapshotMetadata metadata);

// Makes a fresh checkout equal to a snapshot (what the checkout holds and the snapshot does not
// goes, so a file deleted before archiving stays deleted; its folders, its own included, take the
// snapshot's modes) and drops the copied marker.
Status restore_archived_snapshot(const std::filesystem::path& snapshot, const std::filesystem::path& worktree);

// Deletes the snapshot folder `folder` (<root>/<project folder>/<snapshot>) with everything in it,
// only when it is an absolute path to a real directory holding a marker that reads as one:
// otherwise "refusing to remove {}: not an archive snapshot". The root is reached as configured;
// from there the project folder, the snapshot folder, its marker and all below are never reached
// through a link, so a link at any of those steps refuses the delete (the log names it) and a link
// inside the snapshot is removed itself. Whether the folder is one of ours (a row names it, or it lies
// where snapshots are written) is the caller's to know; where the archive root is now does not
// matter. A folder already gone is nothing to remove. "failed to remove {}" when removal fails.
Status remove_archive_snapshot(const std::string& folder);

}  // namespace quorvane::projects
