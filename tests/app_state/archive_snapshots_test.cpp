// Archive snapshots as the page lists them, over real repositories: found wherever the archive
// root was, kept after a restore and after their project is removed, restored and deleted by
// path, and what removing a project does to them.
#include "app_state/archive_snapshots.h"

#include <gtest/gtest.h>

#include "app_state/project_operations.h"
#include "app_state/worktree_operations.h"
#include "core/text.h"
#include "db/project_repository.h"
#include "platform/git.h"
#include "projects/worktree_lifecycle.h"
#include "support/files.h"
#include "support/git_repos.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_file;
using testing::write_file;

class ArchiveSnapshots : public ::testing::Test {
protected:
    ArchiveSnapshots() {
        state.database = store.db();
        repo = dir / "tools";
        testing::init_repo(repo);
        write_file(repo / "app.txt", "v1\n");
        git_in(repo, "add -A");
        git_in(repo, "commit -q -m files");
        set_archive_root(dir / "archive");
        project_id = add()->project.id;
    }
    Result<ManagedProjectDetail> add() {
        auto added = add_managed_project(state, repo.string());
        EXPECT_TRUE(added.ok()) << added.error().full();
        return added;
    }
    void set_archive_root(const fs::path& root) {
        ASSERT_TRUE(db::projects::set_project_manager_settings(
            store.db(), {{}, (dir / "trees").string(), root.string(), "vscode", std::nullopt}).ok());
    }
    // A worktree with a file of its own, archived; its row.
    ProjectWorktreeRecord archived(const std::string& name) {
        auto row = create_project_worktree(state, {project_id, name, name, true, std::nullopt});
        EXPECT_TRUE(row.ok()) << row.error().full();
        write_file(fs::path(row->path) / "work.txt", name);
        auto done = archive_project_worktree(state, row->id);
        EXPECT_TRUE(done.ok()) << done.error().full();
        return *done;
    }
    std::vector<ArchiveSnapshotRecord> listed() {
        auto list = list_archive_snapshots(state);
        EXPECT_TRUE(list.ok()) << list.error().full();
        return list ? *list : std::vector<ArchiveSnapshotRecord>{};
    }
    std::string snapshot_refs() {
        auto run = platform::run_git({"-C", repo.string(), "for-each-ref", "--format=%(refname)", "refs/quorvane/"});
        return run ? run->out : "";
    }

    testing::TempDir dir;
    testing::TempStore store;
    AppState state;
    fs::path repo;
    std::string project_id;
};

TEST_F(ArchiveSnapshots, ListedWhereverTheRootWasAndAfterTheirRestore) {
    const auto api = archived("api");
    set_archive_root(dir / "archive2");
    const auto web = archived("web");
    // Not ours to offer: a folder without a marker, and a marked one reached through a link.
    write_file(dir / "archive2" / "tools" / "unmarked" / "f", "x");
    write_file(dir / "elsewhere" / "snap" / std::string(projects::kArchiveMarkerName),
               projects::archive_marker_text({"t", "/x", "main", std::nullopt}));
    fs::create_directory_symlink(dir / "elsewhere", dir / "archive2" / "linked");

    auto list = listed();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, web.path);  // newest first
    EXPECT_EQ(list[1].path, api.path);
    EXPECT_EQ(fs::path(api.path).parent_path(), dir / "archive" / "tools");
    for (const auto& s : list) {
        EXPECT_EQ(s.project_id, project_id);
        EXPECT_EQ(s.project_name, "tools");
        EXPECT_TRUE(s.worktree_id);
        EXPECT_EQ(s.size_bytes, 3u + 3u);  // app.txt and work.txt
        EXPECT_TRUE(s.archived_at);
        EXPECT_FALSE(s.problem);
    }
    EXPECT_EQ(list[1].original_path, (dir / "trees" / "tools" / "api").string());

    // Under the former root and named by its row, it is ours to delete.
    ASSERT_TRUE(delete_project_worktree(state, api.id).ok());
    EXPECT_FALSE(fs::exists(api.path));

    // Restored, the snapshot stays and is still listed, now without a row; deleted by its path it
    // goes with its refs.
    ASSERT_TRUE(restore_archive_snapshot(state, web.path).ok());
    EXPECT_EQ(read_file(dir / "trees" / "tools" / "web" / "work.txt"), "web");
    list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, web.path);
    EXPECT_FALSE(list[0].worktree_id);
    EXPECT_EQ(list[0].project_id, project_id);
    EXPECT_NE(snapshot_refs(), "");
    ASSERT_TRUE(delete_archive_snapshot(state, web.path).ok());
    EXPECT_FALSE(fs::exists(web.path));
    EXPECT_EQ(snapshot_refs(), "");
    EXPECT_TRUE(listed().empty());

    for (const fs::path& other : {repo, dir / "archive2" / "tools" / "unmarked", dir / "archive2" / "linked" / "snap"}) {
        auto refused = delete_archive_snapshot(state, other.string());
        ASSERT_FALSE(refused.ok()) << other;
        EXPECT_EQ(refused.error().message(), "no archive snapshot is listed at " + other.string());
    }
    EXPECT_TRUE(fs::exists(repo / "app.txt"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "snap"));
}

TEST_F(ArchiveSnapshots, RemovingAProjectKeepsItsSnapshotsReachableOrDeletesThemWhenAsked) {
    const auto api = archived("api");
    set_archive_root(dir / "archive2");
    const auto web = archived("web");
    set_archive_root(dir / "archive3");

    ASSERT_TRUE(remove_managed_project(state, project_id, ProjectSnapshots::Keep).ok());
    auto list = listed();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& s : list) {
        EXPECT_FALSE(s.project_id);
        EXPECT_FALSE(s.worktree_id);
        EXPECT_EQ(s.project_name, "tools");
    }
    auto unmanaged = restore_archive_snapshot(state, api.path);
    ASSERT_FALSE(unmanaged.ok());
    EXPECT_EQ(unmanaged.error().message(),
              "the project of " + api.path + " is not managed: add tools again to restore this snapshot");

    // With the project back, its kept snapshots are its own again and restore like archived rows.
    ASSERT_TRUE(add().ok());
    list = listed();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].project_id, project_id);
    auto restored = restore_archive_snapshot(state, api.path);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    EXPECT_EQ(restored->worktree.path, (dir / "trees" / "tools" / "api").string());
    EXPECT_EQ(restored->worktree.branch_name, "api");
    EXPECT_EQ(read_file(dir / "trees" / "tools" / "api" / "work.txt"), "api");

    ASSERT_TRUE(remove_managed_project(state, project_id, ProjectSnapshots::Delete).ok());
    EXPECT_FALSE(fs::exists(api.path));
    EXPECT_FALSE(fs::exists(web.path));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(snapshot_refs(), "");
    EXPECT_TRUE(db::projects::list_managed_projects(store.db())->empty());
    EXPECT_EQ(read_file(dir / "trees" / "tools" / "api" / "work.txt"), "api");  // worktrees are no snapshots
}

}  // namespace
}  // namespace quorvane
