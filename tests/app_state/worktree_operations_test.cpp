// A worktree's life over real temporary repositories and a temporary store: where a created
// worktree lands, what a snapshot holds, what a restore brings back (the branch included), which
// deletes and archives are refused with nothing changed, and which opening stamps a row.
#include "app_state/worktree_operations.h"


#include <gtest/gtest.h>

#include "app_state/project_operations.h"
#include "core/text.h"
#include "db/views_fixture.h"
#include "platform/git.h"
#include "projects/git_repository.h"
#include "projects/worktree_lifecycle.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "support/git_repos.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::sh;
const auto q = testing::shell_quoted;

using testing::read_file;
using testing::write_file;

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
}

class WorktreeOperations : public ::testing::Test {
protected:
    WorktreeOperations() {
        state.database = store.db();
        repo = dir / "tools";
        testing::init_repo(repo);
        write_file(repo / "docs" / "guide.md", "guide\n");
        write_file(repo / "app.txt", "v1\n");
        git_in(repo, "add -A");
        git_in(repo, "commit -q -m files");
        git_in(repo, "branch existing");
        set_roots(trees.string(), archive.string());
        auto added = add_managed_project(state, repo.string());
        EXPECT_TRUE(added.ok()) << added.error().full();
        if (added) project = added->project;
    }
    void set_roots(const std::string& active, const std::string& archive_root, const std::string& editor = "vscode") {
        ASSERT_TRUE(store.db().set_project_manager_settings({{}, active, archive_root, editor, std::nullopt}).ok());
    }
    ProjectWorktreeRecord created(const std::string& name, const std::string& branch, bool create_branch = true) {
        auto row = create_project_worktree(state, {project.id, name, branch, create_branch, std::nullopt});
        EXPECT_TRUE(row.ok()) << row.error().full();
        return row ? *row : ProjectWorktreeRecord{};
    }
    ProjectWorktreeRecord root_row() {
        const auto rows = store.db().list_project_worktrees_for_project(project.id);
        for (const auto& row : *rows)
            if (row.is_root) return row;
        ADD_FAILURE() << "no root row";
        return {};
    }
    std::vector<std::string> git_paths() {
        std::vector<std::string> out;
        const auto listed = projects::list_linked_worktrees(repo.string());
        for (const auto& info : *listed) out.push_back(info.path);
        return out;
    }
    std::string rev(const std::string& ref) {
        auto run = platform::run_git({"-C", repo.string(), "rev-parse", ref});
        return run && run->status.success() ? std::string(trim(run->out)) : std::string();
    }

    testing::TempDir dir;
    testing::TempStore store;
    AppState state;
    fs::path repo, trees = dir / "trees", archive = dir / "archive";
    ManagedProjectSummary project;
};

TEST_F(WorktreeOperations, CreatedWorktreesLandInTheProjectsFolderUnderTheirSlug) {
    const auto row = created("Fix login / api", "fix/login");
    EXPECT_EQ(row.path, (trees / "tools" / "Fix-login-api").string());
    EXPECT_EQ(row.branch_name, "fix/login");
    EXPECT_EQ(row.project_id, project.id);
    EXPECT_FALSE(row.is_archived);
    EXPECT_EQ(read_file(trees / "tools" / "Fix-login-api" / "app.txt"), "v1\n");

    // An existing branch: the base is not used.
    auto existing = create_project_worktree(state, {project.id, "", "existing", false, "no-such-ref"});
    ASSERT_TRUE(existing.ok()) << existing.error().full();
    EXPECT_EQ(existing->path, (trees / "tools" / "existing").string());

    git_in(repo, "tag v0 HEAD~1");
    auto based = create_project_worktree(state, {project.id, "old", "from-v0", true, "v0"});
    ASSERT_TRUE(based.ok()) << based.error().full();
    EXPECT_EQ(based->head_commit, rev("v0"));
    auto blank = create_project_worktree(state, {project.id, "head", "from-head", true, "  "});
    ASSERT_TRUE(blank.ok()) << blank.error().full();
    EXPECT_EQ(blank->head_commit, rev("main"));

    auto again = create_project_worktree(state, {project.id, "Fix login / api", "other", true, std::nullopt});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "destination already exists: " + (trees / "tools" / "Fix-login-api").string());
    EXPECT_TRUE(rev("other").empty());
}

TEST_F(WorktreeOperations, CreationRefusalsLeaveDiskAndGitAsTheyWere) {
    const auto before = git_paths();
    struct Case {
        const char* id;
        std::string project_id, branch;
        std::optional<std::string> base;
        std::string active_root;
        std::string message;
    };
    const Case cases[] = {
        {"unknown-project", "project-none", "b1", std::nullopt, trees.string(), "managed project not found: project-none"},
        {"option-branch", project.id, "-b", std::nullopt, trees.string(), "invalid branch name: -b"},
        {"bad-ref-format", project.id, "a..b", std::nullopt, trees.string(), "invalid branch name: a..b"},
        {"option-base", project.id, "b2", "--orphan", trees.string(), "invalid base ref: --orphan"},
        {"no-root", project.id, "b3", std::nullopt, "", "active worktrees root is not configured"},
        {"relative-root", project.id, "b4", std::nullopt, "trees", "active worktrees root must be an absolute path"},
    };
    for (const Case& c : cases) {
        set_roots(c.active_root, archive.string());
        auto row = create_project_worktree(state, {c.project_id, "task", c.branch, true, c.base});
        ASSERT_FALSE(row.ok()) << c.id;
        EXPECT_EQ(row.error().message(), c.message) << c.id;
    }
    EXPECT_FALSE(fs::exists(trees));
    EXPECT_EQ(git_paths(), before);
}

TEST_F(WorktreeOperations, AnActiveRootReachedThroughALinkStillFindsItsWorktree) {
    fs::create_directories(dir / "real-trees");
    fs::create_directory_symlink(dir / "real-trees", dir / "trees-link");
    set_roots((dir / "trees-link").string(), archive.string());
    const auto row = created("api", "api");
    EXPECT_EQ(row.path, (dir / "real-trees" / "tools" / "api").string());
    EXPECT_EQ(store.db().list_project_worktrees_for_project(project.id)->size(), 2u);
}

TEST_F(WorktreeOperations, ArchiveThenRestoreBringsTheFilesAndTheBranchBack) {
    const auto row = created("api", "feature/x");
    const fs::path tree = row.path;
    write_file(tree / "app.txt", "v2 uncommitted\n");
    write_file(tree / "notes" / "todo.md", "untracked\n");
    write_file(dir / "outside" / "big.bin", "outside");
    fs::create_directory_symlink(dir / "outside", tree / "outside-link");

    auto archived = archive_project_worktree(state, row.id);
    ASSERT_TRUE(archived.ok()) << archived.error().full();
    ASSERT_TRUE(archived->is_archived && archived->archived_at);
    const fs::path snapshot = archived->path;
    EXPECT_EQ(archived->snapshot_path, archived->path);
    EXPECT_EQ(snapshot.parent_path(), archive / "tools");
    EXPECT_TRUE(snapshot.filename().string().starts_with("api-"));
    EXPECT_EQ(read_file(snapshot / ".quorvane-archive.json"),
              "{\n  \"archived_at\": \"" + *archived->archived_at + "\",\n  \"original_path\": \"" + row.path +
                  "\",\n  \"branch_name\": \"feature/x\",\n  \"head_commit\": \"" + *row.head_commit + "\"\n}");
    EXPECT_FALSE(fs::exists(fs::symlink_status(snapshot / ".git")));
    EXPECT_EQ(read_file(snapshot / "app.txt"), "v2 uncommitted\n");
    EXPECT_EQ(fs::read_symlink(snapshot / "outside-link"), dir / "outside");
    EXPECT_EQ(entries(dir / "outside").size(), 1u);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(git_paths(), std::vector<std::string>{repo.string()});

    auto restored = restore_archived_project_worktree(state, row.id);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    EXPECT_EQ(restored->id, row.id);
    EXPECT_FALSE(restored->is_archived);
    EXPECT_EQ(restored->path, tree.string());
    EXPECT_FALSE(restored->snapshot_path);
    EXPECT_TRUE(restored->is_dirty);
    EXPECT_EQ(read_file(tree / "app.txt"), "v2 uncommitted\n");
    EXPECT_EQ(read_file(tree / "notes" / "todo.md"), "untracked\n");
    EXPECT_EQ(fs::read_symlink(tree / "outside-link"), dir / "outside");
    EXPECT_FALSE(fs::exists(tree / ".quorvane-archive.json"));
    EXPECT_TRUE(fs::is_directory(snapshot));
    EXPECT_EQ(git_paths().size(), 2u);

    // Archived again, its branch deleted meanwhile: the restore creates it at the recorded head.
    git_in(tree, "commit -q -am wip");
    const std::string head = rev("feature/x");
    ASSERT_TRUE(archive_project_worktree(state, row.id).ok());
    git_in(repo, "branch -D feature/x");
    auto recreated = restore_archived_project_worktree(state, row.id);
    ASSERT_TRUE(recreated.ok()) << recreated.error().full();
    EXPECT_EQ(recreated->branch_name, "feature/x");
    EXPECT_EQ(rev("feature/x"), head);
    EXPECT_EQ(read_file(tree / "app.txt"), "v2 uncommitted\n");
}

TEST_F(WorktreeOperations, ArchiveAndRestoreRefusalsChangeNothing) {
    const auto row = created("api", "feature/x");
    const auto root = root_row();
    set_roots(trees.string(), (fs::path(row.path) / "archive").string());
    EXPECT_EQ(archive_project_worktree(state, row.id).error().message(),
              "archive root must lie outside the worktree: " + row.path + "/archive");
    set_roots(trees.string(), "");
    EXPECT_EQ(archive_project_worktree(state, row.id).error().message(), "archive root is not configured");
    set_roots(trees.string(), "archive");
    EXPECT_EQ(archive_project_worktree(state, row.id).error().message(), "archive root must be an absolute path");
    set_roots(trees.string(), archive.string());
    EXPECT_EQ(archive_project_worktree(state, root.id).error().message(), "the main working tree cannot be archived");
    EXPECT_EQ(archive_project_worktree(state, "worktree-none").error().message(), "worktree not found: worktree-none");
    EXPECT_EQ(restore_archived_project_worktree(state, row.id).error().message(), "worktree is not archived");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(fs::path(row.path) / "archive"));
    EXPECT_EQ(git_paths().size(), 2u);

    auto archived = archive_project_worktree(state, row.id);
    ASSERT_TRUE(archived.ok());
    EXPECT_EQ(archive_project_worktree(state, row.id).error().message(), "worktree is already archived");
    const fs::path snapshot = archived->path;
    const fs::path marker = snapshot / ".quorvane-archive.json";
    const std::string marker_text = read_file(marker);

    write_file(marker, R"({"archived_at":"t","branch_name":"feature/x"})");
    EXPECT_EQ(restore_archived_project_worktree(state, row.id).error().message(), "failed to parse " + marker.string());
    write_file(marker, marker_text);
    fs::rename(snapshot, dir / "moved-snapshot");
    fs::create_directory_symlink(dir / "moved-snapshot", snapshot);
    EXPECT_EQ(restore_archived_project_worktree(state, row.id).error().message(), "failed to read " + marker.string());
    fs::remove(snapshot);
    fs::rename(dir / "moved-snapshot", snapshot);
    fs::create_directories(row.path);
    EXPECT_EQ(restore_archived_project_worktree(state, row.id).error().message(),
              "destination already exists: " + row.path);
    fs::remove(row.path);
    EXPECT_EQ(git_paths().size(), 1u);
    EXPECT_TRUE(store.db().get_project_worktree(row.id)->value().is_archived);
    EXPECT_TRUE(restore_archived_project_worktree(state, row.id).ok());
}

TEST_F(WorktreeOperations, ARestoreFailingAfterItsCheckoutTakesTheCheckoutAway) {
    const auto row = created("api", "feature/x");
    auto archived = archive_project_worktree(state, row.id);
    ASSERT_TRUE(archived.ok());
    // The snapshot has a file where the checkout has a tracked folder: the copy cannot go on.
    const fs::path snapshot = archived->path;
    fs::remove_all(snapshot / "docs");
    write_file(snapshot / "docs", "a file now");

    auto failed = restore_archived_project_worktree(state, row.id);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "failed to copy " + (snapshot / "docs").string() + " to " + row.path + "/docs");
    EXPECT_FALSE(fs::exists(row.path));
    EXPECT_EQ(git_paths(), std::vector<std::string>{repo.string()});
    EXPECT_TRUE(store.db().get_project_worktree(row.id)->value().is_archived);

    fs::remove(snapshot / "docs");
    EXPECT_TRUE(restore_archived_project_worktree(state, row.id).ok());
}

TEST_F(WorktreeOperations, DeletesRemoveOnlyWhatIsTheirsAndKeepSessionLinks) {
    const auto live = created("live", "live");
    write_file(fs::path(live.path) / "app.txt", "uncommitted\n");
    auto conn = store.connect();
    testing::insert_session(conn, {.id = "s1", .cwd = live.path, .project_id = project.id, .worktree_id = live.id});
    ASSERT_TRUE(delete_project_worktree(state, live.id).ok());
    EXPECT_FALSE(fs::exists(live.path));
    EXPECT_EQ(git_paths(), std::vector<std::string>{repo.string()});
    EXPECT_FALSE(store.db().get_project_worktree(live.id)->has_value());
    EXPECT_EQ(testing::count_rows(store.db(), "sessions", "worktree_id = '" + live.id + "'"), 1);

    EXPECT_EQ(delete_project_worktree(state, root_row().id).error().message(), "the main working tree cannot be deleted");
    EXPECT_TRUE(fs::exists(repo / "app.txt"));
    EXPECT_EQ(delete_project_worktree(state, "worktree-none").error().message(), "worktree not found: worktree-none");

    const auto kept = created("kept", "kept");
    const fs::path snapshot = archive_project_worktree(state, kept.id)->path;
    const std::string refusal = "refusing to remove " + snapshot.string() + ": not an archive snapshot";
    fs::rename(snapshot / ".quorvane-archive.json", dir / "marker");
    EXPECT_EQ(delete_project_worktree(state, kept.id).error().message(), refusal);
    fs::rename(dir / "marker", snapshot / ".quorvane-archive.json");
    fs::rename(snapshot, dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", snapshot);
    EXPECT_EQ(delete_project_worktree(state, kept.id).error().message(), refusal);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "app.txt"));
    EXPECT_TRUE(store.db().get_project_worktree(kept.id)->has_value());
    fs::remove(snapshot);
    fs::rename(dir / "elsewhere", snapshot);

    ASSERT_TRUE(delete_project_worktree(state, kept.id).ok());
    EXPECT_FALSE(fs::exists(snapshot));
    EXPECT_FALSE(store.db().get_project_worktree(kept.id)->has_value());
}

TEST_F(WorktreeOperations, OpeningStampsOnlyTheWorktreeAtThatExactPath) {
    testing::FakePrograms fakes(dir.path());
    fakes.add("code", 1, "no display");
    fakes.add("gtk-launch", 1, "no entry");
    fakes.add("cursor");
    set_roots(trees.string(), archive.string(), "cursor");
    const auto row = created("api", "api");

    EXPECT_EQ(open_project_path_in_editor(state, row.path, "vscode").error().message(),
              "failed to open " + row.path + " in editor: no entry");
    EXPECT_FALSE(store.db().get_project_worktree(row.id)->value().last_opened_at);
    ASSERT_TRUE(open_project_path_in_editor(state, row.path + "/", std::nullopt).ok());
    EXPECT_FALSE(store.db().get_project_worktree(row.id)->value().last_opened_at);
    ASSERT_TRUE(open_project_path_in_editor(state, row.path, std::nullopt).ok());
    EXPECT_TRUE(store.db().get_project_worktree(row.id)->value().last_opened_at);
    EXPECT_FALSE(store.db().get_project_worktree(root_row().id)->value().last_opened_at);
    EXPECT_EQ(fakes.runs("cursor"), (std::vector<std::vector<std::string>>{{row.path + "/"}, {row.path}}));
}

}  // namespace
}  // namespace quorvane
