// Managed projects, their worktree rows, the project links of captured sessions and the
// project-manager settings, always within the active workspace, with the ids, keys and defaults
// the project rooms share with the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/database.h"

namespace quorvane {

// "project-" + 20 hex digits of SHA-256 over "{workspace}:{common dir}".
std::string build_project_id(std::string_view workspace_id, std::string_view canonical_git_common_dir);
// "worktree-" + 20 hex digits of SHA-256 over "{workspace}:{project}:{path}:{name}".
std::string build_worktree_id(std::string_view workspace_id, std::string_view project_id, std::string_view path,
                              std::string_view name);

// "{setting name}:{workspace id}".
std::string project_manager_setting_key(std::string_view workspace_id, std::string_view setting_name);

// The home directory joined with "worktrees"; "failed to resolve home directory" without one.
Result<std::filesystem::path> default_active_worktrees_root();

struct LinkedWorktreeInfo;
struct ManagedProjectSummary;
struct ProjectManagerSettings;
struct ProjectWorktreeRecord;
struct RelatedSessionRecord;
struct SessionLinkCandidate;
struct SessionProjectLink;

namespace db::projects {

// Multi-statement writes take the write lock at their start; reads after a write use a new
// connection.
Result<std::vector<ManagedProjectSummary>> list_managed_projects(const Database& store);
Result<std::optional<ManagedProjectSummary>> get_managed_project(const Database& store, std::string_view project_id);
// Upserted by common dir: a known one keeps its id and creation time, and its scan time unless
// one is given.
Result<ManagedProjectSummary> upsert_managed_project(const Database& store, std::string_view display_name,
                                                     std::string_view canonical_repo_root,
                                                     std::string_view canonical_git_common_dir,
                                                     const std::optional<std::string>& last_scanned_at);
// Unlinks its sessions, deletes its worktree rows and the project row; an unknown id succeeds.
Status remove_managed_project(const Database& store, std::string_view project_id);
// The sessions linked to the project directly or through one of its worktrees, newest first;
// `project_name` holds the first of the own project's name, the worktree project's name and
// the cwd (the caller names a cwd from git).
Result<std::vector<RelatedSessionRecord>> list_related_sessions(const Database& store, std::string_view project_id);
Result<std::vector<ProjectWorktreeRecord>> list_project_worktrees(const Database& store);
Result<std::vector<ProjectWorktreeRecord>> list_project_worktrees_for_project(const Database& store,
                                                                              std::string_view project_id);
Result<std::optional<ProjectWorktreeRecord>> get_project_worktree(const Database& store, std::string_view worktree_id);
// One active row per scanned path (upserted by path), then the project's active rows git no
// longer lists are deleted; archived rows stay. Answers the project's rows afterwards.
Result<std::vector<ProjectWorktreeRecord>> replace_active_project_worktrees(
    const Database& store, std::string_view project_id, const std::vector<LinkedWorktreeInfo>& scanned);
Result<ProjectWorktreeRecord> mark_project_worktree_archived(const Database& store, std::string_view worktree_id,
                                                             std::string_view snapshot_path,
                                                             std::string_view archived_at);
Result<ProjectWorktreeRecord> restore_project_worktree(const Database& store, std::string_view worktree_id,
                                                       std::string_view path,
                                                       const std::optional<std::string>& head_commit,
                                                       std::string_view restored_at, bool is_dirty);
// An archived row for a snapshot no row names (one kept when its project was removed), so it
// can be restored like any archived worktree.
Result<ProjectWorktreeRecord> insert_archived_project_worktree(const Database& store, std::string_view project_id,
                                                               std::string_view name, std::string_view branch_name,
                                                               const std::optional<std::string>& head_commit,
                                                               std::string_view snapshot_path,
                                                               std::string_view archived_at);
Status delete_project_worktree(const Database& store, std::string_view worktree_id);
// The archive roots snapshots were written under in the active workspace, in the order they
// were first used; remembering one twice keeps one entry.
Status remember_archive_root(const Database& store, std::string_view root);
Result<std::vector<std::string>> list_archive_roots(const Database& store);
Status touch_project_worktree_last_opened_by_path(const Database& store, std::string_view path);
// Every session of the workspace with its links, newest first, ties by id.
Result<std::vector<SessionLinkCandidate>> list_project_session_candidates(const Database& store);
Status relink_session_project(const Database& store, const SessionProjectLink& link);
// Several re-links under one write lock; a failing one ends the call with its error and the
// ones before it stay written.
Status relink_session_projects(const Database& store, const std::vector<SessionProjectLink>& links);
Result<ProjectManagerSettings> get_project_manager_settings(const Database& store);
Result<ProjectManagerSettings> set_project_manager_settings(const Database& store,
                                                            const ProjectManagerSettings& settings);

}  // namespace db::projects

}  // namespace quorvane
