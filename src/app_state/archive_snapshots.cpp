/*
 * Builds one listing of archive snapshots by joining the store's archived worktree rows with the
 * marker files found on disk, and lets every restore or delete act only on an entry of that
 * listing. Rows are read first; their paths add roots to the search, so the folder scan must come
 * after them. An entry with a worktree id is handled through its row, one without through its
 * folder and marker. Each operation reads the listing afresh, and nothing is cached between calls.
 */
#include "app_state/archive_snapshots.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app_state/worktree_operations.h"
#include "db/project_repository.h"
#include "project_name/project_name.h"
#include "projects/tree_copy.h"
#include "projects/worktree_lifecycle.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

using projects::ArchivedWorktreeSnapshotMetadata;

// One spelling per folder: "/a/b/" and "/a//b" name the same snapshot.
std::string normal(const std::string& path) {
    // The cleanup is by text alone: links are not resolved, so two paths to one folder through a
    // link stay different keys. Normalising "/a/b/" keeps its last slash, which the loop then
    // strips; a lone "/" is left as it is.
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Looks at the entry itself rather than what it points to, so a link to a directory answers false,
// as does a path that cannot be examined.
bool is_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

std::string snapshot_of(const ProjectWorktreeRecord& row) {
    return row.snapshot_path && !row.snapshot_path->empty() ? *row.snapshot_path : row.path;
}

// The folders two steps below `root` that hold a marker: <root>/<project>/<snapshot>.
std::vector<std::string> snapshot_folders_below(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code form, a root that is missing or cannot be opened gives an empty loop, so
    // one stale root does not fail the whole listing.
    for (const auto& project : fs::directory_iterator(root, ec)) {
        if (!is_real_directory(project.path())) continue;
        std::error_code inner_ec;
        for (const auto& snapshot : fs::directory_iterator(project.path(), inner_ec)) {
            if (!is_real_directory(snapshot.path())) continue;
            std::error_code marker_ec;
            if (fs::is_regular_file(fs::symlink_status(snapshot.path() / projects::kArchiveMarkerName, marker_ec)))
                found.push_back(snapshot.path().string());
        }
    }
    return found;
}

// Matches on the exact text of the git common directory. The pointer leads into the caller's
// vector and holds only while that vector is unchanged.
const ManagedProjectSummary* project_by_common_dir(const std::vector<ManagedProjectSummary>& projects,
                                                   const std::optional<std::string>& common_dir) {
    if (!common_dir) return nullptr;
    const auto it = std::find_if(projects.begin(), projects.end(),
                                 [&](const ManagedProjectSummary& p) { return p.canonical_git_common_dir == *common_dir; });
    return it == projects.end() ? nullptr : &*it;
}

// The record's path must be set before this call, because the tree is measured there when the
// marker carries no size. The name is replaced only if the original path has a final component.
void fill_from_marker(ArchiveSnapshotRecord& record, const ArchivedWorktreeSnapshotMetadata& marker) {
    record.branch_name = marker.branch_name;
    record.detached = marker.detached;
    record.head_commit = marker.head_commit;
    record.archived_at = marker.archived_at;
    record.original_path = marker.original_path;
    record.not_kept = marker.not_kept;
    record.size_bytes = marker.size_bytes ? marker.size_bytes : projects::tree_size(record.path);
    if (auto name = project_name::final_component(marker.original_path)) record.name = std::move(*name);
}

struct Listing {
    std::vector<ArchiveSnapshotRecord> snapshots;
    std::vector<ManagedProjectSummary> projects;
    std::map<std::string, ProjectWorktreeRecord> rows_by_snapshot;  // archived rows by normal path
};

Result<Listing> read_listing(const AppState& state) {
    const Database& db = state.database;
    Listing listing;
    listing.projects = TRY(db::projects::list_managed_projects(db));
    const auto settings = TRY(db::projects::get_project_manager_settings(db));
    std::set<std::string> roots;
    // A configured root that is empty or relative is left out, since it would be searched relative
    // to the process's working directory.
    if (!settings.archive_root.empty() && settings.archive_root.front() == '/') roots.insert(normal(settings.archive_root));
    for (const std::string& root : TRY(db::projects::list_archive_roots(db))) roots.insert(normal(root));

    for (ProjectWorktreeRecord& row : TRY(db::projects::list_project_worktrees(db))) {
        if (!row.is_archived) continue;
        ArchiveSnapshotRecord record;
        record.path = snapshot_of(row);
        record.name = row.name;
        record.project_id = row.project_id;
        record.project_name = row.project_name;
        record.worktree_id = row.id;
        record.branch_name = row.branch_name;
        record.head_commit = row.head_commit;
        record.archived_at = row.archived_at;
        // A readable marker overrides the row's branch, commit and archive time, but the row's own
        // name is put back afterwards. Without one the row is still listed, with a problem that
        // tells a missing folder from an unreadable marker.
        if (auto marker = projects::read_archive_marker(record.path)) {
            fill_from_marker(record, *marker);
            record.name = row.name;
        } else {
            record.problem = is_real_directory(record.path) ? marker.error().message()
                                                            : fmt::format("the snapshot folder {} is missing", record.path);
        }
        // Snapshots beside it, written under a root the settings may no longer name, are found too.
        roots.insert(normal(fs::path(record.path).parent_path().parent_path().string()));
        // The key is taken before the record is moved away. If two rows name one folder, both are
        // listed and the map keeps the first.
        const std::string key = normal(record.path);
        listing.snapshots.push_back(std::move(record));
        listing.rows_by_snapshot.emplace(key, std::move(row));
    }

    std::set<std::string> seen;
    for (const std::string& root : roots) {
        // A shallow row path can yield such a root: "/snap" gives "/" two steps up, and the
        // relative "snap" gives an empty text. Neither is searched.
        if (root.empty() || root == "/") continue;
        for (std::string& folder : snapshot_folders_below(root)) {
            const std::string key = normal(folder);
            // A folder already listed through its row is skipped here, so it keeps its worktree id
            // and is not offered a second time.
            if (listing.rows_by_snapshot.count(key) || !seen.insert(key).second) continue;
            auto marker = projects::read_archive_marker(folder);
            if (!marker) continue;  // a marker that does not read as one is not ours to offer
            ArchiveSnapshotRecord record;
            record.path = folder;
            fill_from_marker(record, *marker);
            if (record.name.empty()) record.name = fs::path(folder).filename().string();
            // The project id set here is what later allows a restore. With no match only a name to
            // show is kept: the marker's, else the parent folder's, so "/arch/shop/wt1" gives
            // "shop".
            if (const auto* project = project_by_common_dir(listing.projects, marker->git_common_dir)) {
                record.project_id = project->id;
                record.project_name = project->display_name;
            } else {
                record.project_name = marker->project_name.value_or(fs::path(folder).parent_path().filename().string());
            }
            listing.snapshots.push_back(std::move(record));
        }
    }
    std::stable_sort(listing.snapshots.begin(), listing.snapshots.end(),
                     [](const ArchiveSnapshotRecord& a, const ArchiveSnapshotRecord& b) {
                         // Times are compared as text, in descending order. A missing time counts
                         // as empty and therefore sorts last; equal times fall back to ascending
                         // path.
                         const std::string& x = a.archived_at.value_or("");
                         const std::string& y = b.archived_at.value_or("");
                         return x != y ? x > y : a.path < b.path;
                     });
    return listing;
}

// Both sides are normalised, so "/arch/shop/wt1/" finds "/arch/shop/wt1". The result points into
// the listing, which the caller must keep alive while using it.
const ArchiveSnapshotRecord* listed_at(const Listing& listing, const std::string& path) {
    const std::string key = normal(path);
    const auto it = std::find_if(listing.snapshots.begin(), listing.snapshots.end(),
                                 [&](const ArchiveSnapshotRecord& s) { return normal(s.path) == key; });
    return it == listing.snapshots.end() ? nullptr : &*it;
}

Error not_listed(const std::string& path) { return Error::format("no archive snapshot is listed at {}", path); }

// Where a snapshot's refs live: its project's checkout, else the repository its marker names.
std::optional<std::string> repository_of(const Listing& listing, const ArchiveSnapshotRecord& snapshot) {
    if (snapshot.project_id)
        for (const auto& project : listing.projects)
            if (project.id == *snapshot.project_id) return project.canonical_repo_root;
    // Reached also when the project id is not among the listed projects. The marker is read again
    // because the record does not carry the common directory.
    auto marker = projects::read_archive_marker(snapshot.path);
    if (marker && marker->git_common_dir) return marker->git_common_dir;
    return std::nullopt;
}

}  // namespace

Result<std::vector<ArchiveSnapshotRecord>> list_archive_snapshots(const AppState& state) {
    return TRY(read_listing(state)).snapshots;
}

Result<RestoredSnapshotRecord> restore_archive_snapshot(const AppState& state, const std::string& path) {
    const Listing listing = TRY(read_listing(state));
    const ArchiveSnapshotRecord* snapshot = listed_at(listing, path);
    if (!snapshot) return not_listed(path);
    if (snapshot->worktree_id) return restore_archived_worktree(state, *snapshot->worktree_id);
    // Checked before anything is written, so a refused restore adds no row.
    if (!snapshot->project_id)
        return Error::format("the project of {} is not managed: add {} again to restore this snapshot", snapshot->path,
                             snapshot->project_name);
    const auto marker = TRY(projects::read_archive_marker(snapshot->path));
    // Taken into its project as an archived worktree, it restores as every archived one does; a
    // restore that fails leaves it there, archived, to try again.
    const auto row = TRY(db::projects::insert_archived_project_worktree(state.database, *snapshot->project_id,
                                                                        snapshot->name, marker.branch_name,
                                                                        marker.head_commit, snapshot->path,
                                                                        marker.archived_at));
    return restore_archived_worktree(state, row.id);
}

Status delete_archive_snapshot(const AppState& state, const std::string& path) {
    // The given path is only looked up, and what gets deleted is the listed entry's own path.
    const Listing listing = TRY(read_listing(state));
    const ArchiveSnapshotRecord* snapshot = listed_at(listing, path);
    if (!snapshot) return not_listed(path);
    if (snapshot->worktree_id) return delete_project_worktree(state, *snapshot->worktree_id);
    return delete_snapshot_folder(snapshot->path, repository_of(listing, *snapshot));
}

Status remove_managed_project(const AppState& state, const std::string& project_id, ProjectSnapshots snapshots) {
    const Database& db = state.database;
    if (snapshots == ProjectSnapshots::Delete) {
        const Listing listing = TRY(read_listing(state));
        for (const ArchiveSnapshotRecord& snapshot : listing.snapshots) {
            // A snapshot without a project id never equals the given id, so unmatched ones are
            // left alone. The first failed deletion returns at once: the project stays in the
            // store, and snapshots already deleted stay deleted.
            if (snapshot.project_id != project_id) continue;
            if (snapshot.worktree_id)
                TRY_STATUS(delete_project_worktree(state, *snapshot.worktree_id));
            else
                TRY_STATUS(delete_snapshot_folder(snapshot.path, repository_of(listing, snapshot)));
        }
    } else {
        // The rows that name them go with the project: their roots keep them found.
        for (const ProjectWorktreeRecord& row : TRY(db::projects::list_project_worktrees_for_project(db, project_id)))
            if (row.is_archived)
                TRY_STATUS(db::projects::remember_archive_root(
                    db, fs::path(snapshot_of(row)).parent_path().parent_path().string()));
    }
    // Comes last because both branches above still need the project's rows, either to find its
    // snapshots or to derive their roots, such as "/old" from "/old/shop/wt1".
    return db::projects::remove_managed_project(db, project_id);
}

}  // namespace quorvane
