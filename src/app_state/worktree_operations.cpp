#include "app_state/worktree_operations.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>

#include "app_state/project_operations.h"
#include "core/log.h"
#include "core/time.h"
#include "projects/git_repository.h"
#include "projects/path_opener.h"
#include "projects/worktree_lifecycle.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

using projects::ArchivedWorktreeSnapshotMetadata;

Error project_not_found(std::string_view project_id) {
    return Error::format("managed project not found: {}", project_id);
}

Result<ManagedProjectSummary> project_of(const Database& db, const std::string& project_id) {
    auto project = TRY(db.get_managed_project(project_id));
    if (!project) return project_not_found(project_id);
    return std::move(*project);
}

Result<ProjectWorktreeRecord> worktree_row(const Database& db, const std::string& worktree_id) {
    auto row = TRY(db.get_project_worktree(worktree_id));
    if (!row) return Error::format("worktree not found: {}", worktree_id);
    return std::move(*row);
}

bool is_main_working_tree(const ProjectWorktreeRecord& row) {
    return row.is_root || projects::is_main_working_tree(row.path);
}

// Anything at `path`, a dangling link included.
bool something_at(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

Result<fs::path> free_destination(const fs::path& destination) {
    if (something_at(destination)) return Error::format("destination already exists: {}", destination.string());
    return destination;
}

// The snapshot folder's stamp: the current UTC second as 20260314T091502Z.
std::string snapshot_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text, n);
}

// The worktree a failed restore checked out goes again, so a second restore finds the place free.
void take_back_checkout(const std::string& repo_root, const std::string& path) {
    if (auto removed = projects::remove_linked_worktree(repo_root, path); !removed)
        log::error("worktrees", fmt::format("a failed restore left its worktree behind: {}", removed.error().full()));
}

}  // namespace

Result<ProjectWorktreeRecord> create_project_worktree(const AppState& state, const CreateWorktreeRequest& request) {
    const Database& db = state.database;
    const auto project = TRY(project_of(db, request.project_id));
    const auto settings = TRY(db.get_project_manager_settings());
    const fs::path root = TRY(projects::configured_root(settings.active_worktrees_root, "active worktrees root"));
    const fs::path destination = TRY(free_destination(
        root / projects::project_slug(project.display_name) / projects::worktree_slug(request.name, request.branch_name)));
    const auto created = TRY(projects::create_linked_worktree(project.canonical_repo_root, destination,
                                                              request.branch_name, request.create_branch,
                                                              request.base_ref));
    const auto detail = TRY(rescan_managed_project(state, project.id));
    for (const ProjectWorktreeRecord& row : detail.worktrees)
        if (row.path == created.path) return row;
    return Error("created worktree was not visible after rescan");
}

Status delete_project_worktree(const AppState& state, const std::string& worktree_id) {
    const Database& db = state.database;
    const auto row = TRY(worktree_row(db, worktree_id));
    if (row.is_archived) {
        const auto settings = TRY(db.get_project_manager_settings());
        TRY_STATUS(projects::remove_archive_snapshot(row.path, settings.archive_root));
    } else {
        if (is_main_working_tree(row)) return Error("the main working tree cannot be deleted");
        const auto project = TRY(project_of(db, row.project_id));
        TRY_STATUS(projects::remove_linked_worktree(project.canonical_repo_root, row.path));
    }
    return db.delete_project_worktree(row.id);
}

Result<ProjectWorktreeRecord> archive_project_worktree(const AppState& state, const std::string& worktree_id) {
    const Database& db = state.database;
    const auto row = TRY(worktree_row(db, worktree_id));
    if (row.is_archived) return Error("worktree is already archived");
    if (is_main_working_tree(row)) return Error("the main working tree cannot be archived");
    const auto project = TRY(project_of(db, row.project_id));
    const auto settings = TRY(db.get_project_manager_settings());
    const fs::path root = TRY(projects::configured_root(settings.archive_root, "archive root"));
    // A snapshot inside the tree it copies would be copied into itself.
    std::error_code root_ec, tree_ec;
    const fs::path real_root = fs::weakly_canonical(root, root_ec);
    const fs::path real_tree = fs::weakly_canonical(row.path, tree_ec);
    if (!root_ec && !tree_ec && projects::lies_within(real_root, real_tree))
        return Error::format("archive root must lie outside the worktree: {}", root.string());

    const std::string archived_at = now_stored_timestamp();
    const fs::path wanted = root / projects::project_slug(project.display_name) /
                            fmt::format("{}-{}", projects::worktree_slug(row.name, row.branch_name), snapshot_stamp());
    // The row holds the branch and head of the last scan; commits or a branch switch since then
    // are what a restore must bring back, so git is asked now.
    ArchivedWorktreeSnapshotMetadata metadata{archived_at, row.path, row.branch_name, row.head_commit};
    for (LinkedWorktreeInfo& entry : TRY(projects::list_linked_worktrees(project.canonical_repo_root)))
        if (entry.path == row.path) {
            metadata.branch_name = std::move(entry.branch_name);
            metadata.head_commit = std::move(entry.head_commit);
        }
    const fs::path snapshot = TRY(projects::archive_worktree_snapshot(row.path, wanted, metadata));
    TRY_STATUS(projects::remove_linked_worktree(project.canonical_repo_root, row.path));
    return db.mark_project_worktree_archived(row.id, snapshot.string(), archived_at);
}

Result<ProjectWorktreeRecord> restore_archived_project_worktree(const AppState& state, const std::string& worktree_id) {
    const Database& db = state.database;
    const auto row = TRY(worktree_row(db, worktree_id));
    if (!row.is_archived) return Error("worktree is not archived");
    const auto project = TRY(project_of(db, row.project_id));
    const auto settings = TRY(db.get_project_manager_settings());
    const fs::path root = TRY(projects::configured_root(settings.active_worktrees_root, "active worktrees root"));
    const fs::path snapshot = row.snapshot_path && !row.snapshot_path->empty() ? *row.snapshot_path : row.path;
    const auto marker = TRY(projects::read_archive_marker(snapshot));
    const fs::path destination = TRY(free_destination(
        root / projects::project_slug(project.display_name) / projects::worktree_slug(row.name, marker.branch_name)));

    const std::string& repo = project.canonical_repo_root;
    auto checkout = projects::create_linked_worktree(repo, destination, marker.branch_name, false, std::nullopt);
    if (!checkout) {
        // The branch is gone (or cannot be checked out as it is): it starts again where it was.
        checkout = projects::create_linked_worktree(repo, destination, marker.branch_name, true,
                                                    marker.head_commit.value_or("HEAD"));
        if (!checkout) return std::move(checkout).error();
    }
    const std::string path = checkout->path;
    auto restored = [&]() -> Result<ProjectWorktreeRecord> {
        TRY_STATUS(projects::restore_archived_snapshot(snapshot, path));
        for (const LinkedWorktreeInfo& entry : TRY(projects::list_linked_worktrees(repo)))
            if (entry.path == path)
                return db.restore_project_worktree(row.id, path, entry.head_commit, now_stored_timestamp(), entry.is_dirty);
        return Error("restored worktree was not visible after restore");
    }();
    if (!restored) take_back_checkout(repo, path);
    return restored;
}

Status open_project_path_in_editor(const AppState& state, const std::string& path,
                                   const std::optional<std::string>& editor_override) {
    const auto settings = TRY(state.database.get_project_manager_settings());
    const std::string& editor = editor_override ? *editor_override : settings.default_editor;
    TRY_STATUS(projects::open_path_in_editor(path, editor, settings.custom_editor_command));
    return state.database.touch_project_worktree_last_opened_by_path(path);
}

}  // namespace quorvane
