// Managed projects, their git worktrees, the sessions linked to them, the repositories offered
// for adding and the project-manager settings: the records the page receives (members in record
// order), and the few the project rooms hand the store (a scanned working tree, a session's links).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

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

    static constexpr std::string_view record_name = "ManagedProjectSummary";
    static constexpr auto record_fields() {
        using T = ManagedProjectSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("workspaceId", &T::workspace_id),
                               field("displayName", &T::display_name),
                               field("canonicalRepoRoot", &T::canonical_repo_root),
                               field("canonicalGitCommonDir", &T::canonical_git_common_dir),
                               field("createdAt", &T::created_at), field("updatedAt", &T::updated_at),
                               field("lastScannedAt", &T::last_scanned_at),
                               field("activeWorktreeCount", &T::active_worktree_count),
                               field("archivedWorktreeCount", &T::archived_worktree_count),
                               field("relatedSessionCount", &T::related_session_count));
    }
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

    static constexpr std::string_view record_name = "ProjectWorktreeRecord";
    static constexpr auto record_fields() {
        using T = ProjectWorktreeRecord;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("workspaceId", &T::workspace_id),
                               field("projectId", &T::project_id), field("projectName", &T::project_name),
                               field("isRoot", &T::is_root), field("name", &T::name),
                               field("branchName", &T::branch_name), field("headCommit", &T::head_commit),
                               field("path", &T::path), field("snapshotPath", &T::snapshot_path),
                               field("isArchived", &T::is_archived), field("archivedAt", &T::archived_at),
                               field("createdAt", &T::created_at), field("lastSeenAt", &T::last_seen_at),
                               field("lastOpenedAt", &T::last_opened_at), field("isDirty", &T::is_dirty));
    }
};

struct RelatedSessionRecord {
    std::string id;
    std::string title;
    std::string cwd;
    std::string project_name;
    std::optional<std::string> worktree_id;
    std::optional<std::string> worktree_name;
    std::optional<std::string> updated_at;

    static constexpr std::string_view record_name = "ProjectRelatedSession";
    static constexpr auto record_fields() {
        using T = RelatedSessionRecord;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("title", &T::title), field("cwd", &T::cwd),
                               field("projectName", &T::project_name), field("worktreeId", &T::worktree_id),
                               field("worktreeName", &T::worktree_name), field("updatedAt", &T::updated_at));
    }
};

struct ManagedProjectDetail {
    ManagedProjectSummary project;
    std::vector<ProjectWorktreeRecord> worktrees;
    std::vector<RelatedSessionRecord> related_sessions;

    static constexpr std::string_view record_name = "ManagedProjectDetail";
    static constexpr auto record_fields() {
        using T = ManagedProjectDetail;
        using records::field;
        return std::make_tuple(field("project", &T::project), field("worktrees", &T::worktrees),
                               field("relatedSessions", &T::related_sessions));
    }
};

struct ProjectCandidate {
    std::string canonical_repo_root;
    std::string canonical_git_common_dir;
    std::string display_name;
    std::string source;  // "session" or "scan_root"
    std::uint64_t matched_session_count = 0;
    bool is_managed = false;
    std::string sample_path;

    static constexpr std::string_view record_name = "ProjectCandidate";
    static constexpr auto record_fields() {
        using T = ProjectCandidate;
        using records::field;
        return std::make_tuple(field("canonicalRepoRoot", &T::canonical_repo_root),
                               field("canonicalGitCommonDir", &T::canonical_git_common_dir),
                               field("displayName", &T::display_name), field("source", &T::source),
                               field("matchedSessionCount", &T::matched_session_count),
                               field("isManaged", &T::is_managed), field("samplePath", &T::sample_path));
    }
};

struct ProjectManagerSettings {
    std::vector<std::string> scan_roots;
    std::string active_worktrees_root;
    std::string archive_root;
    std::string default_editor;
    std::optional<std::string> custom_editor_command;

    static constexpr std::string_view record_name = "ProjectManagerSettings";
    static constexpr auto record_fields() {
        using T = ProjectManagerSettings;
        using records::field;
        return std::make_tuple(field("scanRoots", &T::scan_roots),
                               field("activeWorktreesRoot", &T::active_worktrees_root),
                               field("archiveRoot", &T::archive_root), field("defaultEditor", &T::default_editor),
                               field("customEditorCommand", &T::custom_editor_command));
    }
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

    static constexpr std::string_view record_name = "ArchiveSnapshotRecord";
    static constexpr auto record_fields() {
        using T = ArchiveSnapshotRecord;
        using records::field;
        return std::make_tuple(field("path", &T::path), field("name", &T::name), field("projectId", &T::project_id),
                               field("projectName", &T::project_name), field("worktreeId", &T::worktree_id),
                               field("branchName", &T::branch_name), field("detached", &T::detached),
                               field("headCommit", &T::head_commit), field("archivedAt", &T::archived_at),
                               field("originalPath", &T::original_path), field("sizeBytes", &T::size_bytes),
                               field("notKept", &T::not_kept), field("problem", &T::problem));
    }
};

// A restore's answer: the row now active, the place it was archived from, and what the user
// should know (a place that was taken, staged changes that did not come back).
struct RestoredSnapshotRecord {
    ProjectWorktreeRecord worktree;
    std::string original_path;
    std::vector<std::string> notes;

    static constexpr std::string_view record_name = "RestoredSnapshotRecord";
    static constexpr auto record_fields() {
        using T = RestoredSnapshotRecord;
        using records::field;
        return std::make_tuple(field("worktree", &T::worktree), field("originalPath", &T::original_path),
                               field("notes", &T::notes));
    }
};

// One working tree as `git worktree list` names it, with its state at the scan.
struct LinkedWorktreeInfo {
    std::string name;
    std::string path;
    std::string branch_name;
    std::optional<std::string> head_commit{};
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
