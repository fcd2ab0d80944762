#include "app_state/worktree_operations.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_state/project_operations.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "db/project_repository.h"
#include "platform/git.h"
#include "projects/git_repository.h"
#include "projects/path_opener.h"
#include "projects/worktree_lifecycle.h"
#include "projects/worktree_state.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

using projects::ArchivedWorktreeSnapshotMetadata;
using projects::WorktreeCheckout;

Error project_not_found(std::string_view project_id) {
    return Error::format("managed project not found: {}", project_id);
}

Result<ManagedProjectSummary> project_of(const Database& db, const std::string& project_id) {
    auto project = TRY(db::projects::get_managed_project(db, project_id));
    if (!project) return project_not_found(project_id);
    return std::move(*project);
}

Result<ProjectWorktreeRecord> worktree_row(const Database& db, const std::string& worktree_id) {
    auto row = TRY(db::projects::get_project_worktree(db, worktree_id));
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

// Why the place a worktree was archived from cannot take it back, if it cannot: it must be an
// absolute path written plainly, with nothing at it and its folder still there.
std::optional<std::string> why_not_at(const std::string& original) {
    const fs::path path(original);
    if (original.empty() || original.front() != '/' || path.lexically_normal() != path || !path.has_filename())
        return fmt::format("its recorded place {} is not a plain absolute path", original);
    if (something_at(path)) return fmt::format("its former place {} is taken", original);
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec))
        return fmt::format("the folder of its former place {} is gone", original);
    return std::nullopt;
}

bool branch_exists(const std::string& repo, const std::string& branch) {
    auto run = platform::run_git({"-C", repo, "rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
    return run && run->status.success();
}

// The refs that keep an archived worktree's head and index: one pair per archive, named by the
// row and the stamp so two archives of one row never share them.
std::vector<std::pair<std::string, std::string>> snapshot_refs(const std::string& row_id, const std::string& stamp,
                                                               const LinkedWorktreeInfo& entry,
                                                               const std::optional<std::string>& index_tree) {
    const std::string base = fmt::format("{}{}-{}", projects::kSnapshotRefPrefix, row_id, stamp);
    std::vector<std::pair<std::string, std::string>> refs;
    if (entry.head_commit && projects::is_object_id(*entry.head_commit)) refs.emplace_back(base + "/head", *entry.head_commit);
    if (index_tree) refs.emplace_back(base + "/index", *index_tree);
    return refs;
}

std::vector<std::string> ref_names(const std::vector<std::pair<std::string, std::string>>& refs) {
    std::vector<std::string> names;
    for (const auto& [name, object] : refs) names.push_back(name);
    return names;
}

// Removes a snapshot the archive wrote but no row names, with its refs; a failure is logged, the
// folder then stays as a copy the snapshot list shows.
void discard_snapshot(const fs::path& snapshot, const std::string& repo, const std::vector<std::string>& refs) {
    if (auto removed = projects::remove_archive_snapshot(snapshot.string()); !removed) {
        log::error("worktrees", fmt::format("an unfinished archive left its snapshot behind: {}", removed.error().full()));
        return;
    }
    projects::drop_snapshot_refs(repo, refs);
}

// The row after a failed update: read again, since the update may have been written before its
// answer was lost. Nothing when even that read fails.
std::optional<ProjectWorktreeRecord> row_after_failure(const Database& db, const std::string& id) {
    auto row = db::projects::get_project_worktree(db, id);
    if (!row || !*row) return std::nullopt;
    return std::move(**row);
}

// A store step of an archive that failed before git removed the worktree: the page is told which
// step, that the worktree is as it was and that the archive can be tried again, the store's own
// words in between.
Error archive_store_failure(std::string_view step, const Error& error, std::string_view kept = {}) {
    return Error::format("the archive stopped while {} ({}); the worktree is untouched{}, and the archive can be tried again",
                         step, trim(error.message()), kept)
        .add_context(error.full());
}

template <typename T>
Result<T> archive_store_step(Result<T> result, std::string_view step) {
    if (result) return result;
    return archive_store_failure(step, result.error());
}

}  // namespace

Result<ProjectWorktreeRecord> create_project_worktree(const AppState& state, const CreateWorktreeRequest& request) {
    const Database& db = state.database;
    const auto project = TRY(project_of(db, request.project_id));
    const auto settings = TRY(db::projects::get_project_manager_settings(db));
    const fs::path root = TRY(projects::configured_root(settings.active_worktrees_root, "active worktrees root"));
    const fs::path destination = TRY(free_destination(
        root / projects::project_slug(project.display_name) / projects::worktree_slug(request.name, request.branch_name)));
    const auto created = TRY(projects::create_linked_worktree(
        project.canonical_repo_root, destination, request.branch_name,
        request.create_branch ? WorktreeCheckout::NewBranch : WorktreeCheckout::ExistingBranch, request.base_ref));
    const auto detail = TRY(rescan_managed_project(state, project.id));
    for (const ProjectWorktreeRecord& row : detail.worktrees)
        if (row.path == created.path) return row;
    return Error("created worktree was not visible after rescan");
}

Status delete_snapshot_folder(const std::string& folder, const std::optional<std::string>& repository) {
    // The marker names the refs; read before the folder goes.
    auto marker = projects::read_archive_marker(folder);
    TRY_STATUS(projects::remove_archive_snapshot(folder));
    if (marker && repository) projects::drop_snapshot_refs(*repository, marker->kept_refs);
    return ok_status();
}

Status delete_project_worktree(const AppState& state, const std::string& worktree_id) {
    const Database& db = state.database;
    const auto row = TRY(worktree_row(db, worktree_id));
    if (row.is_archived) {
        // The row names the snapshot: it is ours wherever the archive root was when it was written.
        const std::string snapshot = row.snapshot_path && !row.snapshot_path->empty() ? *row.snapshot_path : row.path;
        auto project = TRY(db::projects::get_managed_project(db, row.project_id));
        TRY_STATUS(delete_snapshot_folder(snapshot, project ? std::optional(project->canonical_repo_root) : std::nullopt));
    } else {
        if (is_main_working_tree(row)) return Error("the main working tree cannot be deleted");
        const auto project = TRY(project_of(db, row.project_id));
        TRY_STATUS(projects::remove_linked_worktree(project.canonical_repo_root, row.path));
    }
    return db::projects::delete_project_worktree(db, row.id);
}

Result<ProjectWorktreeRecord> archive_project_worktree(const AppState& state, const std::string& worktree_id) {
    const Database& db = state.database;
    const auto stored_row = TRY(archive_store_step(db::projects::get_project_worktree(db, worktree_id), "reading the worktree"));
    if (!stored_row) return Error::format("worktree not found: {}", worktree_id);
    const ProjectWorktreeRecord& row = *stored_row;
    if (row.is_archived) return Error("worktree is already archived");
    if (is_main_working_tree(row)) return Error("the main working tree cannot be archived");
    const auto stored_project = TRY(archive_store_step(db::projects::get_managed_project(db, row.project_id), "reading its project"));
    if (!stored_project) return project_not_found(row.project_id);
    const ManagedProjectSummary& project = *stored_project;
    const auto settings = TRY(archive_store_step(db::projects::get_project_manager_settings(db), "reading the archive root"));
    const fs::path root = TRY(projects::configured_root(settings.archive_root, "archive root"));
    // A snapshot inside the tree it copies would be copied into itself.
    std::error_code root_ec, tree_ec;
    const fs::path real_root = fs::weakly_canonical(root, root_ec);
    const fs::path real_tree = fs::weakly_canonical(row.path, tree_ec);
    if (!root_ec && !tree_ec && projects::lies_within(real_root, real_tree))
        return Error::format("archive root must lie outside the worktree: {}", root.string());

    // Git is asked before anything is copied: the row holds the branch and head of the last scan,
    // while a restore needs what the worktree is on now, and only a linked worktree git lists for
    // this project may be archived at all.
    const std::string& repo = project.canonical_repo_root;
    const auto listed = TRY(projects::list_linked_worktrees(repo));
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const LinkedWorktreeInfo& e) { return e.path == row.path; });
    if (found == listed.end())
        return Error::format("git does not list {} as a worktree of this project; rescan the project", row.path);
    if (found == listed.begin()) return Error("the main working tree cannot be archived");
    const LinkedWorktreeInfo entry = *found;
    const auto git_state = TRY(projects::read_worktree_git_state(row.path));
    if (git_state.submodule_repositories)
        return Error::format(
            "cannot archive {}: its submodules keep their repositories in {}, which removing the worktree would "
            "delete with any commits not pushed; push them and delete the worktree, or keep it",
            row.path, *git_state.submodule_repositories);

    const std::string archived_at = now_stored_timestamp();
    const std::string stamp = snapshot_stamp();
    const auto refs = snapshot_refs(row.id, stamp, entry, git_state.index_tree);
    ArchivedWorktreeSnapshotMetadata metadata;
    metadata.archived_at = archived_at;
    metadata.original_path = row.path;
    metadata.branch_name = entry.branch_name;
    metadata.head_commit = entry.head_commit;
    metadata.detached = entry.detached;
    metadata.index_tree = git_state.index_tree;
    metadata.kept_refs = ref_names(refs);
    metadata.not_kept = git_state.not_kept;
    metadata.project_name = project.display_name;
    metadata.git_common_dir = project.canonical_git_common_dir;

    // Until the row names the snapshot, a failure takes away what this archive wrote and leaves
    // the worktree as it was.
    TRY_STATUS(projects::keep_snapshot_refs(repo, refs));
    auto written = projects::archive_worktree_snapshot(row.path, root, projects::project_slug(project.display_name),
                                                       fmt::format("{}-{}", projects::worktree_slug(row.name, row.branch_name), stamp),
                                                       metadata);
    if (!written) {
        projects::drop_snapshot_refs(repo, metadata.kept_refs);
        return std::move(written).error();
    }
    const fs::path snapshot = *written;
    if (auto remembered = db::projects::remember_archive_root(db, root.string()); !remembered) {
        discard_snapshot(snapshot, repo, metadata.kept_refs);
        return archive_store_failure("recording the archive root", remembered.error());
    }

    auto marked = db::projects::mark_project_worktree_archived(db, row.id, snapshot.string(), archived_at);
    if (!marked) {
        const auto now = row_after_failure(db, row.id);
        if (now && now->is_archived && now->path == snapshot.string()) {
            marked = *now;  // written; only its answer was lost
        } else {
            // With the row unread, it may name the snapshot: then the snapshot must stay.
            if (now && !now->is_archived) {
                discard_snapshot(snapshot, repo, metadata.kept_refs);
                return archive_store_failure("marking the worktree archived", marked.error());
            }
            return archive_store_failure("marking the worktree archived", marked.error(),
                                         fmt::format(", the snapshot written is kept at {}", snapshot.string()));
        }
    }

    if (auto removed = projects::remove_linked_worktree(repo, row.path); !removed) {
        // Git refused, so the worktree is still there: its row points at it again. The snapshot
        // stays, as git may have taken part of the tree before it stopped.
        if (auto back = db::projects::restore_project_worktree(db, row.id, row.path, entry.head_commit,
                                                               now_stored_timestamp(), entry.is_dirty);
            !back)
            log::error("worktrees", fmt::format("the archived row of {} stays archived: {}", row.path, back.error().full()));
        return Error::format("{}; the worktree stays where it is, and the snapshot written before is kept at {}",
                             trim(removed.error().message()), snapshot.string())
            .add_context(removed.error().full());
    }
    return marked;
}

Result<RestoredSnapshotRecord> restore_archived_worktree(const AppState& state, const std::string& worktree_id) {
    const Database& db = state.database;
    const auto row = TRY(worktree_row(db, worktree_id));
    if (!row.is_archived) return Error("worktree is not archived");
    const auto project = TRY(project_of(db, row.project_id));
    const auto settings = TRY(db::projects::get_project_manager_settings(db));
    const fs::path snapshot = row.snapshot_path && !row.snapshot_path->empty() ? *row.snapshot_path : row.path;
    const auto marker = TRY(projects::read_archive_marker(snapshot));

    RestoredSnapshotRecord answer;
    answer.original_path = marker.original_path;
    // Back where it was when that place is free: its sessions name that directory.
    fs::path destination;
    if (auto why = why_not_at(marker.original_path)) {
        const fs::path root = TRY(projects::configured_root(settings.active_worktrees_root, "active worktrees root"));
        destination = TRY(free_destination(
            root / projects::project_slug(project.display_name) / projects::worktree_slug(row.name, marker.branch_name)));
        answer.notes.push_back(std::move(*why));
    } else {
        destination = marker.original_path;
    }

    const std::string& repo = project.canonical_repo_root;
    Result<LinkedWorktreeInfo> checkout = Error("no checkout");
    if (marker.detached) {
        if (!marker.head_commit) return Error("the snapshot records no commit for its detached head");
        checkout = projects::create_linked_worktree(repo, destination, *marker.head_commit, WorktreeCheckout::Detached);
    } else if (branch_exists(repo, marker.branch_name)) {
        checkout = projects::create_linked_worktree(repo, destination, marker.branch_name, WorktreeCheckout::ExistingBranch);
    } else {
        // The branch is gone: it starts again where it was.
        checkout = projects::create_linked_worktree(repo, destination, marker.branch_name, WorktreeCheckout::NewBranch,
                                                    marker.head_commit.value_or("HEAD"));
    }
    if (!checkout) {
        // git may have added the worktree before the step that failed (its listing): the place
        // was free, so whatever is there now is that checkout.
        if (something_at(destination)) take_back_checkout(repo, destination.string());
        return std::move(checkout).error();
    }
    const std::string path = checkout->path;
    auto restored = [&]() -> Result<ProjectWorktreeRecord> {
        TRY_STATUS(projects::restore_archived_snapshot(snapshot, path));
        if (marker.index_tree) {
            // The files are back either way; staged changes that cannot return show as unstaged.
            if (auto index = projects::restore_index_tree(path, *marker.index_tree); !index)
                answer.notes.push_back(
                    fmt::format("its staged changes did not come back and show as unstaged ({})", index.error().message()));
        }
        for (const LinkedWorktreeInfo& entry : TRY(projects::list_linked_worktrees(repo)))
            if (entry.path == path)
                return db::projects::restore_project_worktree(db, row.id, path, entry.head_commit,
                                                              now_stored_timestamp(), entry.is_dirty);
        return Error("restored worktree was not visible after restore");
    }();
    if (!restored) {
        take_back_checkout(repo, path);
        return std::move(restored).error();
    }
    answer.worktree = std::move(*restored);
    if (!marker.not_kept.empty())
        answer.notes.push_back(fmt::format("the snapshot could not keep {}", fmt::join(marker.not_kept, "; ")));
    return answer;
}

Result<ProjectWorktreeRecord> restore_archived_project_worktree(const AppState& state, const std::string& worktree_id) {
    return TRY(restore_archived_worktree(state, worktree_id)).worktree;
}

Status open_project_path_in_editor(const AppState& state, const std::string& path,
                                   const std::optional<std::string>& editor_override) {
    const auto settings = TRY(db::projects::get_project_manager_settings(state.database));
    const std::string& editor = editor_override ? *editor_override : settings.default_editor;
    TRY_STATUS(projects::open_path_in_editor(path, editor, settings.custom_editor_command));
    return db::projects::touch_project_worktree_last_opened_by_path(state.database, path);
}

}  // namespace quorvane
