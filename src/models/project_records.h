// Managed projects, their git worktrees, the sessions linked to them, the repositories offered
// for adding and the project-manager settings: the records the page receives (members in record
// order), and the few the project rooms hand the store (a scanned working tree, a session's links).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quorvane {

struct ManagedProjectSummary {
    std::string id;
    std::string workspace_id;
    std::string display_name;
    std::string canonical_repo_root;
    std::string canonical_git_common_dir;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_scanned_at;
    std::int64_t active_worktree_count = 0;
    std::int64_t archived_worktree_count = 0;
    std::int64_t related_session_count = 0;
};

struct ProjectWorktreeRecord {
    std::string id;
    std::string workspace_id;
    std::string project_id;
    std::string project_name;
    bool is_root = false;
    std::string name;
    std::string branch_name;
    std::optional<std::string> head_commit;
    std::string path;
    std::optional<std::string> snapshot_path;
    bool is_archived = false;
    std::optional<std::string> archived_at;
    std::string created_at;
    std::optional<std::string> last_seen_at;
    std::optional<std::string> last_opened_at;
    bool is_dirty = false;
};

struct RelatedSessionRecord {
    std::string id;
    std::string title;
    std::string cwd;
    std::string project_name;
    std::optional<std::string> worktree_id;
    std::optional<std::string> worktree_name;
    std::optional<std::string> updated_at;
};

struct ManagedProjectDetail {
    ManagedProjectSummary project;
    std::vector<ProjectWorktreeRecord> worktrees;
    std::vector<RelatedSessionRecord> related_sessions;
};

struct ProjectCandidate {
    std::string canonical_repo_root;
    std::string canonical_git_common_dir;
    std::string display_name;
    std::string source;  // "session" or "scan_root"
    std::uint64_t matched_session_count = 0;
    bool is_managed = false;
    std::string sample_path;
};

struct ProjectManagerSettings {
    std::vector<std::string> scan_roots;
    std::string active_worktrees_root;
    std::string archive_root;
    std::string default_editor;
    std::optional<std::string> custom_editor_command;
};

// One archive snapshot folder on disk: one an archived worktree row names, or one kept without a
// row (its worktree was restored, or its project removed with its snapshots kept).
struct ArchiveSnapshotRecord {
    std::string path;
    std::string name;                       // the worktree's folder name when it was archived
    std::optional<std::string> project_id;  // the managed project it belongs to, if any
    std::string project_name;
    std::optional<std::string> worktree_id;  // the archived row that names it
    std::string branch_name;
    bool detached = false;
    std::optional<std::string> head_commit;
    std::optional<std::string> archived_at;
    std::optional<std::string> original_path;
    std::optional<std::uint64_t> size_bytes;
    std::vector<std::string> not_kept;  // what the snapshot could not keep, one phrase each
    std::optional<std::string> problem;  // why the folder or its marker cannot be read
};

// A restore's answer: the row now active, the place it was archived from, and what the user
// should know (a place that was taken, staged changes that did not come back).
struct RestoredSnapshotRecord {
    ProjectWorktreeRecord worktree;
    std::string original_path;
    std::vector<std::string> notes;
};

// One working tree as `git worktree list` names it, with its state at the scan.
struct LinkedWorktreeInfo {
    std::string name;
    std::string path;
    std::string branch_name;
    std::optional<std::string> head_commit;
    bool is_dirty = false;
    bool detached = false;  // HEAD on no branch (`branch_name` then reads "detached")
};

// A captured session with its links, as a rescan re-links it.
struct SessionLinkCandidate {
    std::string id;
    std::string cwd;
    std::optional<std::string> project_id;
    std::optional<std::string> worktree_id;
};

// The links one session gets; a worktree decides the project when one is given.
struct SessionProjectLink {
    std::string session_id;
    std::optional<std::string> project_id;
    std::optional<std::string> worktree_id;
};

void to_json(OrderedJson& j, const ManagedProjectSummary& v);
void to_json(OrderedJson& j, const ProjectWorktreeRecord& v);
void to_json(OrderedJson& j, const RelatedSessionRecord& v);
void to_json(OrderedJson& j, const ManagedProjectDetail& v);
void to_json(OrderedJson& j, const ProjectCandidate& v);
void to_json(OrderedJson& j, const ProjectManagerSettings& v);
void to_json(OrderedJson& j, const ArchiveSnapshotRecord& v);
void to_json(OrderedJson& j, const RestoredSnapshotRecord& v);

}  // namespace quorvane
