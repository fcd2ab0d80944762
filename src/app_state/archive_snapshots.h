// The archive snapshots the page lists, restores and deletes: every folder an archived worktree
// row names, wherever the archive root was, and every snapshot left without a row (its worktree
// restored, its project removed with its snapshots kept) under the archive roots snapshots were
// written to. Removing a project either keeps its snapshots, which stay listed and come back with
// the project, or deletes them with it.
#pragma once

#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/project_records.h"

namespace quorvane {

// The snapshots of the active workspace, newest first (by archive time, then path). A row whose
// folder or marker cannot be read is listed with the problem; folders below the roots are found
// two steps down (`<root>/<project>/<snapshot>`), links never followed.
Result<std::vector<ArchiveSnapshotRecord>> list_archive_snapshots(const AppState& state);

// Restores the snapshot at `path`: through its archived row, or, for a snapshot without one,
// into the managed project its marker names (it becomes an archived row of that project first).
// "the project of {} is not managed: add it again to restore this snapshot" when there is none;
// "no archive snapshot is listed at {}" for a path that is not listed.
Result<RestoredSnapshotRecord> restore_archive_snapshot(const AppState& state, const std::string& path);

// Deletes the snapshot at `path` with the refs it kept: through its archived row (the row goes
// too), or as a listed snapshot without a row. Any other path is refused.
Status delete_archive_snapshot(const AppState& state, const std::string& path);

enum class ProjectSnapshots { Keep, Delete };

// Removes the project from the store (its sessions are unlinked, its rows deleted). Its
// snapshots are deleted first when asked; kept, they stay listed, and their roots are remembered
// so that a root the settings no longer name is still searched.
Status remove_managed_project(const AppState& state, const std::string& project_id, ProjectSnapshots snapshots);

}  // namespace quorvane
