// The git and file work behind a worktree's life: the folder names the system gives worktrees
// and snapshots, adding and removing linked worktrees with git, copying a worktree's files into a
// marked snapshot folder and back, and removing a snapshot folder. Links inside a tree are copied
// as links and never followed; only a folder that is plainly one of our snapshots is ever deleted
// whole. The store is not touched here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Adds a worktree at `worktree_path` (its parent created first): on a new branch started at
// `base_ref` when `create_branch` (a blank base starts at HEAD), else on the existing branch. The
// parent's links are resolved first, so the path given to git is the one git lists. Returns the
// listed entry of the new worktree.
Result<LinkedWorktreeInfo> create_linked_worktree(const std::string& repo_root, const std::filesystem::path& worktree_path,
                                                  const std::string& branch_name, bool create_branch,
                                                  const std::optional<std::string>& base_ref);

// `git worktree remove --force`: the folder goes even with uncommitted changes.
Status remove_linked_worktree(const std::string& repo_root, const std::string& worktree_path);

// Copies the tree at `source` into the existing folder `destination`, in listing order, leaving
// out a top-level ".git" (a worktree's link to its repository). Directories are created (0777
// before the umask), regular files copied with their permission bits, replacing what is there,
// links recreated as links; sockets, FIFOs and devices skipped; files only in the destination
// stay. Nothing is written through a link found in the destination: a link in the way of a file,
// a folder or a link is replaced itself. The destination folder is never copied into itself.
Status copy_directory_contents(const std::filesystem::path& source, const std::filesystem::path& destination);

struct ArchivedWorktreeSnapshotMetadata {
    std::string archived_at;
    std::string original_path;
    std::string branch_name;
    std::optional<std::string> head_commit;
};

// The marker's text: members in the order above, two-space indentation, no final newline.
std::string archive_marker_text(const ArchivedWorktreeSnapshotMetadata& metadata);
// Nothing for a text that is no marker: not one JSON object, a required text member missing or of
// another type, a head commit that is neither text nor null, or names git would read as options.
std::optional<ArchivedWorktreeSnapshotMetadata> parse_archive_marker(std::string_view text);
// The marker of the snapshot folder `folder`: "failed to read {}" when the folder or the marker
// is a link or unreadable, "failed to parse {}" when it is no marker (the marker's path).
Result<ArchivedWorktreeSnapshotMetadata> read_archive_marker(const std::filesystem::path& folder);

// Writes a snapshot of `worktree` into a new folder at `snapshot` (its parent created first). A
// folder that exists is never reused: the name takes "-2", "-3", ... until one is free. Returns
// the folder written.
Result<std::filesystem::path> archive_worktree_snapshot(const std::filesystem::path& worktree,
                                                        const std::filesystem::path& snapshot,
                                                        const ArchivedWorktreeSnapshotMetadata& metadata);

// Copies a snapshot over a fresh checkout and drops the copied marker.
Status restore_archived_snapshot(const std::filesystem::path& snapshot, const std::filesystem::path& worktree);

// Deletes the snapshot folder `folder` with everything in it, only when it is a real directory
// (not a link) holding the marker and lying below `archive_root` once links are resolved:
// otherwise "refusing to remove {}: not an archive snapshot". A folder already gone is nothing to
// remove. "failed to remove {}" when the removal fails.
Status remove_archive_snapshot(const std::string& folder, const std::string& archive_root);

}  // namespace quorvane::projects
