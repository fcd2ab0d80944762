#include "models/project_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const ManagedProjectSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["workspaceId"] = v.workspace_id;
    j["displayName"] = v.display_name;
    j["canonicalRepoRoot"] = v.canonical_repo_root;
    j["canonicalGitCommonDir"] = v.canonical_git_common_dir;
    j["createdAt"] = v.created_at;
    j["updatedAt"] = v.updated_at;
    j["lastScannedAt"] = v.last_scanned_at;
    j["activeWorktreeCount"] = v.active_worktree_count;
    j["archivedWorktreeCount"] = v.archived_worktree_count;
    j["relatedSessionCount"] = v.related_session_count;
}

void to_json(OrderedJson& j, const ProjectWorktreeRecord& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["workspaceId"] = v.workspace_id;
    j["projectId"] = v.project_id;
    j["projectName"] = v.project_name;
    j["isRoot"] = v.is_root;
    j["name"] = v.name;
    j["branchName"] = v.branch_name;
    j["headCommit"] = v.head_commit;
    j["path"] = v.path;
    j["snapshotPath"] = v.snapshot_path;
    j["isArchived"] = v.is_archived;
    j["archivedAt"] = v.archived_at;
    j["createdAt"] = v.created_at;
    j["lastSeenAt"] = v.last_seen_at;
    j["lastOpenedAt"] = v.last_opened_at;
    j["isDirty"] = v.is_dirty;
}

void to_json(OrderedJson& j, const RelatedSessionRecord& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["title"] = v.title;
    j["cwd"] = v.cwd;
    j["projectName"] = v.project_name;
    j["worktreeId"] = v.worktree_id;
    j["worktreeName"] = v.worktree_name;
    j["updatedAt"] = v.updated_at;
}

void to_json(OrderedJson& j, const ManagedProjectDetail& v) {
    j = OrderedJson::object();
    j["project"] = v.project;
    j["worktrees"] = v.worktrees;
    j["relatedSessions"] = v.related_sessions;
}

void to_json(OrderedJson& j, const ProjectCandidate& v) {
    j = OrderedJson::object();
    j["canonicalRepoRoot"] = v.canonical_repo_root;
    j["canonicalGitCommonDir"] = v.canonical_git_common_dir;
    j["displayName"] = v.display_name;
    j["source"] = v.source;
    j["matchedSessionCount"] = v.matched_session_count;
    j["isManaged"] = v.is_managed;
    j["samplePath"] = v.sample_path;
}

void to_json(OrderedJson& j, const ProjectManagerSettings& v) {
    j = OrderedJson::object();
    j["scanRoots"] = v.scan_roots;
    j["activeWorktreesRoot"] = v.active_worktrees_root;
    j["archiveRoot"] = v.archive_root;
    j["defaultEditor"] = v.default_editor;
    j["customEditorCommand"] = v.custom_editor_command;
}

void to_json(OrderedJson& j, const ArchiveSnapshotRecord& v) {
    j = OrderedJson::object();
    j["path"] = v.path;
    j["name"] = v.name;
    j["projectId"] = v.project_id;
    j["projectName"] = v.project_name;
    j["worktreeId"] = v.worktree_id;
    j["branchName"] = v.branch_name;
    j["detached"] = v.detached;
    j["headCommit"] = v.head_commit;
    j["archivedAt"] = v.archived_at;
    j["originalPath"] = v.original_path;
    j["sizeBytes"] = v.size_bytes;
    j["notKept"] = v.not_kept;
    j["problem"] = v.problem;
}

void to_json(OrderedJson& j, const RestoredSnapshotRecord& v) {
    j = OrderedJson::object();
    j["worktree"] = v.worktree;
    j["originalPath"] = v.original_path;
    j["notes"] = v.notes;
}

}  // namespace quorvane
