// A worktree's life over real temporary repositories and a temporary store: where a created
// worktree lands, what a snapshot holds, what a restore brings back (the branch included), which
// deletes and archives are refused with nothing changed, and which opening stamps a row.
#include "app_state/worktree_operations.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_state/project_operations.h"
#include "core/text.h"
#include "db/project_repository.h"
#include "db/views_fixture.h"
#include "platform/git.h"
#include "projects/git_repository.h"
#include "projects/worktree_lifecycle.h"
#include "support/fake_programs.h"
#include "support/failing_git.h"
#include "support/files.h"
#include "support/git_repos.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::sh;
// Runs the worktree operations on real git repositories in temporary folders and compares three
// accounts of the result: the files on disk, what git lists, and the rows in the store. The
// fixture makes a repository named `tools`, registers it as a managed project and sets the roots
// for active and archived worktrees; most tests start from a worktree made through `created`.
// Failures are brought about from outside, with a failing git, SQLite triggers, worktree locks or
// moved folders, and are undone before the next try. After a refusal or failure the tests look at
// disk, git and store again, and often repeat the operation to show that nothing stands in its
// way.
const auto q = testing::shell_quoted;

using testing::read_file;
using testing::write_file;

// The error code keeps a missing folder from throwing: the iterator is then at its end and the
// list is empty.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
}

// Gives each test its own folder, store and repository, with the project already registered, so a
// test may move, lock or break things without touching another's.
class WorktreeOperations : public ::testing::Test {
protected:
    WorktreeOperations() {
        // The operations reach the store through `state`, so it has to be connected before the
        // project is added below.
        state.database = store.db();
        repo = dir / "tools";
        testing::init_repo(repo);
        write_file(repo / "docs" / "guide.md", "guide\n");
        write_file(repo / "app.txt", "v1\n");
        git_in(repo, "add -A");
        git_in(repo, "commit -q -m files");
        // The branch is made without being checked out. Git refuses to check out one branch in two
        // working trees, so a worktree can take this one but not `main`.
        git_in(repo, "branch existing");
        set_roots(trees.string(), archive.string());
        auto added = add_managed_project(state, repo.string());
        // A constructor cannot use the ASSERT macros, so a failure is only recorded and `project`
        // stays empty.
        EXPECT_TRUE(added.ok()) << added.error().full();
        if (added) project = added->project;
    }
    // Writes all the settings anew on each call, so a test that changes one root must pass the
    // other again. An empty string stands for a root that is not configured.
    void set_roots(const std::string& active, const std::string& archive_root, const std::string& editor = "vscode") {
        ASSERT_TRUE(db::projects::set_project_manager_settings(store.db(),
                                                               {{}, active, archive_root, editor, std::nullopt}).ok());
    }
    // A failed creation is recorded and gives an empty record. The test goes on from there, so the
    // first failure reported is the one to read.
    ProjectWorktreeRecord created(const std::string& name, const std::string& branch, bool create_branch = true) {
        auto row = create_project_worktree(state, {project.id, name, branch, create_branch, std::nullopt});
        EXPECT_TRUE(row.ok()) << row.error().full();
        return row ? *row : ProjectWorktreeRecord{};
    }
    ProjectWorktreeRecord root_row() {
        // The result is kept in a variable because, before C++23, a range-for over a dereferenced
        // temporary would not keep that temporary alive during the loop.
        const auto rows = db::projects::list_project_worktrees_for_project(store.db(), project.id);
        for (const auto& row : *rows)
            if (row.is_root) return row;
        ADD_FAILURE() << "no root row";
        return {};
    }
    // Asks git and not the store. The main working tree is part of the list, so a repository
    // without linked worktrees gives one path.
    std::vector<std::string> git_paths() {
        std::vector<std::string> out;
        const auto listed = projects::list_linked_worktrees(repo.string());
        for (const auto& info : *listed) out.push_back(info.path);
        return out;
    }
    std::string rev(const std::string& ref, const fs::path& in = {}) {
        // A ref that does not resolve gives an empty string, which lets tests show that a branch
        // was not created. An empty `in` means the main repository.
        auto run = platform::run_git({"-C", in.empty() ? repo.string() : in.string(), "rev-parse", ref});
        return run && run->status.success() ? std::string(trim(run->out)) : std::string();
    }
    // git's answer in `tree`, exactly as printed.
    std::string git_out(const fs::path& tree, std::vector<std::string> args) {
        // Options such as `-c` and `-C` must come before git's subcommand, hence the insertion at
        // the front. The fsmonitor setting keeps the answer independent of a monitor the user's
        // own configuration may turn on. A failure comes back as marked text, so a comparison with
        // real output fails and shows git's message.
        args.insert(args.begin(), {"-c", "core.fsmonitor=false", "-C", tree.string()});
        auto run = platform::run_git(args);
        return run && run->status.success() ? run->out : "<failed: " + (run ? run->err : run.error().message()) + ">";
    }
    bool on_a_branch(const fs::path& tree) {
        // With `-q` this command exits non-zero without a message when HEAD names a commit
        // directly, which is what detached means.
        auto run = platform::run_git({"-C", tree.string(), "symbolic-ref", "-q", "HEAD"});
        return run && run->status.success();
    }
    // The match is on the exact path text: a trailing slash or a way through a link finds no row.
    ProjectWorktreeRecord row_at(const fs::path& path) {
        const auto rows = db::projects::list_project_worktrees_for_project(store.db(), project.id);
        for (const auto& row : *rows)
            if (row.path == path.string()) return row;
        ADD_FAILURE() << "no row at " << path;
        return {};
    }

    // `dir` must stay ahead of `trees` and `archive`, whose initializers use it, since members are
    // initialized in the order they are declared. For the same reason the store is destroyed
    // before `dir` is.
    testing::TempDir dir;
    testing::TempStore store;
    AppState state;
    fs::path repo, trees = dir / "trees", archive = dir / "archive";
    ManagedProjectSummary project;
};

TEST_F(WorktreeOperations, CreatedWorktreesLandInTheProjectsFolderUnderTheirSlug) {
    // The blank, slash and blank between the words become a single hyphen and the capital stays,
    // so "Fix login / api" gives the folder `Fix-login-api`. The branch keeps its slash.
    const auto row = created("Fix login / api", "fix/login");
    EXPECT_EQ(row.path, (trees / "tools" / "Fix-login-api").string());
    EXPECT_EQ(row.branch_name, "fix/login");
    EXPECT_EQ(row.project_id, project.id);
    EXPECT_FALSE(row.is_archived);
    EXPECT_EQ(read_file(trees / "tools" / "Fix-login-api" / "app.txt"), "v1\n");

    // An existing branch: the base is not used.
    auto existing = create_project_worktree(state, {project.id, "", "existing", false, "no-such-ref"});
    ASSERT_TRUE(existing.ok()) << existing.error().full();
    // The name was empty, so the folder takes its name from the branch.
    EXPECT_EQ(existing->path, (trees / "tools" / "existing").string());

    // The tag is on the commit before the fixture's "files" commit. It therefore differs from
    // `main`, and a base that was ignored would show.
    git_in(repo, "tag v0 HEAD~1");
    auto based = create_project_worktree(state, {project.id, "old", "from-v0", true, "v0"});
    ASSERT_TRUE(based.ok()) << based.error().full();
    EXPECT_EQ(based->head_commit, rev("v0"));
    // A base of blanks counts as none, and the branch starts at the repository's HEAD.
    auto blank = create_project_worktree(state, {project.id, "head", "from-head", true, "  "});
    ASSERT_TRUE(blank.ok()) << blank.error().full();
    EXPECT_EQ(blank->head_commit, rev("main"));

    auto again = create_project_worktree(state, {project.id, "Fix login / api", "other", true, std::nullopt});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "destination already exists: " + (trees / "tools" / "Fix-login-api").string());
    // The taken destination is found before git is asked for anything, so the branch `other` was
    // not created on the way.
    EXPECT_TRUE(rev("other").empty());
}

TEST_F(WorktreeOperations, CreationRefusalsLeaveDiskAndGitAsTheyWere) {
    const auto before = git_paths();
    // One refused creation. `active_root` is part of the case because two of them fail on the
    // setting and not on the request.
    struct Case {
        const char* id;
        std::string project_id, branch;
        std::optional<std::string> base;
        std::string active_root;
        std::string message;
    };
    // A branch or base that begins with a dash could be read by git as an option, so both are
    // refused as names. `a..b` has no dash but breaks git's rules for ref names, which do not
    // allow two dots in a row.
    const Case cases[] = {
        {"unknown-project", "project-none", "b1", std::nullopt, trees.string(), "managed project not found: project-none"},
        {"option-branch", project.id, "-b", std::nullopt, trees.string(), "invalid branch name: -b"},
        {"bad-ref-format", project.id, "a..b", std::nullopt, trees.string(), "invalid branch name: a..b"},
        {"option-base", project.id, "b2", "--orphan", trees.string(), "invalid base ref: --orphan"},
        {"no-root", project.id, "b3", std::nullopt, "", "active worktrees root is not configured"},
        {"relative-root", project.id, "b4", std::nullopt, "trees", "active worktrees root must be an absolute path"},
    };
    for (const Case& c : cases) {
        // The roots are set again for each case, or the empty one would carry over into the next.
        set_roots(c.active_root, archive.string());
        auto row = create_project_worktree(state, {c.project_id, "task", c.branch, true, c.base});
        ASSERT_FALSE(row.ok()) << c.id;
        EXPECT_EQ(row.error().message(), c.message) << c.id;
    }
    // Not even the root folder exists, so the checks come before any folder is made.
    EXPECT_FALSE(fs::exists(trees));
    EXPECT_EQ(git_paths(), before);
}

TEST_F(WorktreeOperations, AnActiveRootReachedThroughALinkStillFindsItsWorktree) {
    fs::create_directories(dir / "real-trees");
    fs::create_directory_symlink(dir / "real-trees", dir / "trees-link");
    set_roots((dir / "trees-link").string(), archive.string());
    const auto row = created("api", "api");
    // The row holds the path with the link resolved, the form in which git lists the worktree, so
    // the new worktree can be matched to git's list.
    EXPECT_EQ(row.path, (dir / "real-trees" / "tools" / "api").string());
    // The project's root and the new worktree make two. A third would mean that the same folder
    // was recorded under both spellings.
    EXPECT_EQ(db::projects::list_project_worktrees_for_project(store.db(), project.id)->size(), 2u);
}

TEST_F(WorktreeOperations, ArchiveThenRestoreBringsTheFilesAndTheBranchBack) {
    const auto row = created("api", "feature/x");
    const fs::path tree = row.path;
    write_file(tree / "app.txt", "v2 uncommitted\n");
    write_file(tree / "notes" / "todo.md", "untracked\n");
    // The folder lies outside the worktree and is reached only through the link made next. Archive
    // and restore have to carry the link itself, without copying or removing what it points to.
    write_file(dir / "outside" / "big.bin", "outside");
    fs::create_directory_symlink(dir / "outside", tree / "outside-link");

    auto archived = archive_project_worktree(state, row.id);
    ASSERT_TRUE(archived.ok()) << archived.error().full();
    ASSERT_TRUE(archived->is_archived && archived->archived_at);
    const fs::path snapshot = archived->path;
    EXPECT_EQ(archived->snapshot_path, archived->path);
    EXPECT_EQ(snapshot.parent_path(), archive / "tools");
    EXPECT_TRUE(snapshot.filename().string().starts_with("api-"));
    const auto marker = projects::read_archive_marker(snapshot);
    ASSERT_TRUE(marker.ok());
    EXPECT_EQ(marker->archived_at, *archived->archived_at);
    EXPECT_EQ(marker->original_path, row.path);
    EXPECT_EQ(marker->branch_name, "feature/x");
    EXPECT_EQ(marker->head_commit, row.head_commit);
    EXPECT_FALSE(marker->detached);
    EXPECT_EQ(marker->project_name, "tools");
    EXPECT_EQ(marker->size_bytes, 6u + 15u + 10u);  // the guide and the two changed files; the link is none
    // In a linked worktree `.git` is a file that names git's administrative folder for it. The
    // snapshot is plain files, and a copied `.git` would make it look like a working tree.
    EXPECT_FALSE(fs::exists(fs::symlink_status(snapshot / ".git")));
    EXPECT_EQ(read_file(snapshot / "app.txt"), "v2 uncommitted\n");
    EXPECT_EQ(fs::read_symlink(snapshot / "outside-link"), dir / "outside");
    // The folder behind the link still has its file, although the worktree that held the link has
    // been removed.
    EXPECT_EQ(entries(dir / "outside").size(), 1u);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(git_paths(), std::vector<std::string>{repo.string()});

    auto restored = restore_archived_project_worktree(state, row.id);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    EXPECT_EQ(restored->id, row.id);
    EXPECT_FALSE(restored->is_archived);
    EXPECT_EQ(restored->path, tree.string());
    EXPECT_FALSE(restored->snapshot_path);
    // The uncommitted change to `app.txt` came back as a change, so the restored row is dirty at
    // once.
    EXPECT_TRUE(restored->is_dirty);
    EXPECT_EQ(read_file(tree / "app.txt"), "v2 uncommitted\n");
    EXPECT_EQ(read_file(tree / "notes" / "todo.md"), "untracked\n");
    EXPECT_EQ(fs::read_symlink(tree / "outside-link"), dir / "outside");
    EXPECT_FALSE(fs::exists(tree / ".quorvane-archive.json"));
    // The restore copies out of the snapshot and leaves it in place.
    EXPECT_TRUE(fs::is_directory(snapshot));
    EXPECT_EQ(git_paths().size(), 2u);

    // Archived again, its branch deleted meanwhile: the restore creates it at the recorded head.
    git_in(tree, "commit -q -am wip");
    const std::string head = rev("feature/x");
    ASSERT_TRUE(archive_project_worktree(state, row.id).ok());
    // Git refuses to delete a branch that a working tree has checked out, so this works only once
    // the archive has removed the worktree. The capital `-D` is needed because the commit is not
    // merged.
    git_in(repo, "branch -D feature/x");
    auto recreated = restore_archived_project_worktree(state, row.id);
    ASSERT_TRUE(recreated.ok()) << recreated.error().full();
    EXPECT_EQ(recreated->branch_name, "feature/x");
    EXPECT_EQ(rev("feature/x"), head);
    EXPECT_EQ(read_file(tree / "app.txt"), "v2 uncommitted\n");
}

TEST_F(WorktreeOperations, FolderAndFileModesAreKeptInTheSnapshotAndAfterTheRestore) {
    const auto row = created("api", "feature/x");
    const fs::path tree = row.path;
    // One folder with one file in it, and the mode of each.
    struct Entry {
        const char* folder;  // "" is the worktree's own folder
        mode_t folder_mode;
        mode_t file_mode;
    };
    // Inner folders first: a folder's mode is set once what it holds is in place.
    const Entry entries[] = {
        {"private-dir/open-inside", 0755, 0644},
        {"private-dir", 0700, 0600},
        {"group-dir", 0750, 0640},
        {"pass-through", 0711, 0755},
        {"open-dir/private-inside", 0700, 0600},
        {"open-dir", 0755, 0644},
        {"", 0750, 0640},
    };
    // In octal, "none" when nothing is there.
    const auto mode_of = [](const fs::path& path) {
        struct stat st {};
        // `lstat` looks at the entry itself and not through a link. The mask drops the file type
        // and keeps the permission bits with setuid, setgid and sticky, so 0750 reads as "750".
        return ::lstat(path.c_str(), &st) == 0 ? fmt::format("{:o}", st.st_mode & 07777) : std::string("none");
    };
    for (const Entry& e : entries) {
        const fs::path folder = tree / e.folder;
        write_file(folder / "file", e.folder);
        // An explicit chmod sets the exact mode; modes given at creation would be cut down by the
        // process's umask.
        ASSERT_EQ(::chmod((folder / "file").c_str(), e.file_mode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), e.folder_mode), 0);
    }
    const auto expect_modes = [&](const fs::path& at, const char* where) {
        for (const Entry& e : entries) {
            EXPECT_EQ(mode_of(at / e.folder), fmt::format("{:o}", e.folder_mode)) << where << " " << e.folder;
            EXPECT_EQ(mode_of(at / e.folder / "file"), fmt::format("{:o}", e.file_mode)) << where << " " << e.folder;
            // Each file holds its folder's name, so a file that landed in the wrong folder shows
            // up even where the modes agree.
            EXPECT_EQ(read_file(at / e.folder / "file"), e.folder) << where;
        }
    };
    // Confirms the starting modes, so a difference later comes from the archive or the restore.
    expect_modes(tree, "before");

    auto archived = archive_project_worktree(state, row.id);
    ASSERT_TRUE(archived.ok()) << archived.error().full();
    expect_modes(archived->path, "in the snapshot");
    // This form of the restore gives the row as `worktree`, together with the place recorded at
    // the archive and notes on what came out differently. `restore_archived_project_worktree`
    // gives the row alone.
    auto restored = restore_archived_worktree(state, row.id);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    // Checked first because the modes are then read at the old path, which must be where the
    // restore put the files.
    ASSERT_EQ(restored->worktree.path, tree.string());
    expect_modes(tree, "restored");
}

TEST_F(WorktreeOperations, ArchiveAndRestoreRefusalsChangeNothing) {
    const auto row = created("api", "feature/x");
    const auto root = root_row();
    // A snapshot inside the worktree would be copied into the folder being copied, and would go
    // when the worktree is removed.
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
    // None of the refusals got as far as making a folder, neither at the configured root nor
    // inside the worktree.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(fs::path(row.path) / "archive"));
    EXPECT_EQ(git_paths().size(), 2u);

    auto archived = archive_project_worktree(state, row.id);
    ASSERT_TRUE(archived.ok());
    EXPECT_EQ(archive_project_worktree(state, row.id).error().message(), "worktree is already archived");
    const fs::path snapshot = archived->path;
    const fs::path marker = snapshot / ".quorvane-archive.json";
    const std::string marker_text = read_file(marker);

    // The text is valid JSON but lacks fields that a marker must have, and that is enough to stop
    // the restore.
    write_file(marker, R"({"archived_at":"t","branch_name":"feature/x"})");
    EXPECT_EQ(restore_archived_project_worktree(state, row.id).error().message(), "failed to parse " + marker.string());
    write_file(marker, marker_text);
    fs::rename(snapshot, dir / "moved-snapshot");
    // The link leads to the very same files, marker included, yet the marker is not read through
    // it: a snapshot has to be a real folder at its recorded path.
    fs::create_directory_symlink(dir / "moved-snapshot", snapshot);
    EXPECT_EQ(restore_archived_project_worktree(state, row.id).error().message(), "failed to read " + marker.string());
    fs::remove(snapshot);
    fs::rename(dir / "moved-snapshot", snapshot);
    // An empty folder is enough to count as taken. The recorded place here is also the place under
    // the active root where the worktree would otherwise go, so no second choice remains and the
    // restore is refused.
    fs::create_directories(row.path);
    EXPECT_EQ(restore_archived_project_worktree(state, row.id).error().message(),
              "destination already exists: " + row.path);
    fs::remove(row.path);
    EXPECT_EQ(git_paths().size(), 1u);
    EXPECT_TRUE(db::projects::get_project_worktree(store.db(), row.id)->value().is_archived);
    // After all the refusals the same snapshot still restores, so none of them used it up or
    // damaged it.
    EXPECT_TRUE(restore_archived_project_worktree(state, row.id).ok());
}

TEST_F(WorktreeOperations, ARestoreFailingAfterItsCheckoutTakesTheCheckoutAway) {
    const auto row = created("api", "feature/x");
    ASSERT_TRUE(archive_project_worktree(state, row.id).ok());
    testing::FailingGit git(dir.path());
    // The first listing is the checkout's own, the second the restore's last step.
    for (int nth : {1, 2}) {
        // The two positions cover a failure right after the checkout and one at the very end; the
        // second has more to take back.
        git.fail("worktree list", nth);
        auto failed = restore_archived_project_worktree(state, row.id);
        ASSERT_FALSE(failed.ok()) << nth;
        EXPECT_TRUE(failed.error().message().starts_with("git worktree list failed for " + repo.string())) << nth;
        EXPECT_FALSE(fs::exists(row.path)) << nth;
        // The failure must be lifted before the next check, because `git_paths` itself runs a
        // worktree listing.
        git.clear();
        EXPECT_EQ(git_paths(), std::vector<std::string>{repo.string()}) << nth;
        EXPECT_TRUE(db::projects::get_project_worktree(store.db(), row.id)->value().is_archived) << nth;
    }
    // The two failed tries left neither a folder nor a git entry that would block this one.
    EXPECT_TRUE(restore_archived_project_worktree(state, row.id).ok());
}

TEST_F(WorktreeOperations, DeletesRemoveOnlyWhatIsTheirsAndKeepSessionLinks) {
    const auto live = created("live", "live");
    // An uncommitted change does not stop the delete of an active worktree.
    write_file(fs::path(live.path) / "app.txt", "uncommitted\n");
    auto conn = store.connect();
    testing::insert_session(conn, {.id = "s1", .cwd = live.path, .project_id = project.id, .worktree_id = live.id});
    ASSERT_TRUE(delete_project_worktree(state, live.id).ok());
    EXPECT_FALSE(fs::exists(live.path));
    EXPECT_EQ(git_paths(), std::vector<std::string>{repo.string()});
    EXPECT_FALSE(db::projects::get_project_worktree(store.db(), live.id)->has_value());
    // The session keeps the id of a worktree whose row is gone: deleting the row does not clear or
    // remove what refers to it.
    EXPECT_EQ(testing::count_rows(store.db(), "sessions", "worktree_id = '" + live.id + "'"), 1);

    EXPECT_EQ(delete_project_worktree(state, root_row().id).error().message(), "the main working tree cannot be deleted");
    EXPECT_TRUE(fs::exists(repo / "app.txt"));
    EXPECT_EQ(delete_project_worktree(state, "worktree-none").error().message(), "worktree not found: worktree-none");

    const auto kept = created("kept", "kept");
    // For an archived worktree a delete means removing the snapshot folder, so the checks below
    // concern whether that folder really is one.
    const fs::path snapshot = archive_project_worktree(state, kept.id)->path;
    const std::string refusal = "refusing to remove " + snapshot.string() + ": not an archive snapshot";
    // Without its marker the folder cannot be told from any other, and the delete refuses to
    // remove it.
    fs::rename(snapshot / ".quorvane-archive.json", dir / "marker");
    EXPECT_EQ(delete_project_worktree(state, kept.id).error().message(), refusal);
    fs::rename(dir / "marker", snapshot / ".quorvane-archive.json");
    fs::rename(snapshot, dir / "elsewhere");
    // The marker can be found through this link, but a recursive delete must not start at a link;
    // the files behind it are checked below.
    fs::create_directory_symlink(dir / "elsewhere", snapshot);
    EXPECT_EQ(delete_project_worktree(state, kept.id).error().message(), refusal);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "app.txt"));
    EXPECT_TRUE(db::projects::get_project_worktree(store.db(), kept.id)->has_value());
    // Removing a symbolic link takes the link away and leaves the folder it points to, which is
    // then moved back.
    fs::remove(snapshot);
    fs::rename(dir / "elsewhere", snapshot);

    ASSERT_TRUE(delete_project_worktree(state, kept.id).ok());
    EXPECT_FALSE(fs::exists(snapshot));
    EXPECT_FALSE(db::projects::get_project_worktree(store.db(), kept.id)->has_value());
}

TEST_F(WorktreeOperations, AFailureAtAnyArchiveStepLosesNothing) {
    // `inject` makes one step of the archive fail and `undo` lifts that cause again; both get the
    // worktree's path. `message_start` is the beginning of the expected error, and also tells
    // further down whether a snapshot should be left.
    struct Case {
        const char* id;
        std::function<void(const fs::path&)> inject, undo;
        std::string message_start;
        bool row_stays_archived;  // else the row is active at the worktree again
    };
    // Makes SQLite abort those updates of the worktree rows that match `when`, with the text of a
    // busy database. The trigger belongs to the database and not to the connection, so it lasts
    // until it is dropped.
    const auto trigger = [&](const char* when) {
        auto conn = store.connect();
        ASSERT_TRUE(conn.exec(fmt::format("CREATE TRIGGER busy BEFORE UPDATE ON project_worktrees WHEN {} "
                                          "BEGIN SELECT RAISE(ABORT, 'database is locked'); END",
                                          when))
                        .ok());
    };
    const auto no_trigger = [&](const fs::path&) { ASSERT_TRUE(store.connect().exec("DROP TRIGGER busy").ok()); };
    // Git declines to remove a locked worktree, which fails the archive after the snapshot is
    // written and the row is marked.
    const auto lock = [&](const fs::path& tree) { git_in(repo, "worktree lock " + q(tree)); };
    const auto unlock = [&](const fs::path& tree) { git_in(repo, "worktree unlock " + q(tree)); };
    const auto busy_settings = [&](const fs::path&) {
        ASSERT_TRUE(store.connect()
                        .exec("CREATE TRIGGER busy BEFORE INSERT ON app_settings "
                              "BEGIN SELECT RAISE(ABORT, 'database is locked'); END")
                        .ok());
    };
    // Builds the whole message for a step that failed in the store, where the archive can promise
    // that the worktree was not touched.
    const auto busy_text = [](const char* step) {
        return fmt::format("the archive stopped while {} (database is locked); the worktree is untouched, and the "
                           "archive can be tried again",
                           step);
    };
    const Case cases[] = {
        // First: the archive root is recorded by the first archive that gets that far.
        {"root-record", busy_settings, no_trigger, busy_text("recording the archive root"), false},
        {"snapshot-write",  // the marker cannot go where the worktree has a folder of its name
         [](const fs::path& tree) { fs::create_directories(tree / ".quorvane-archive.json"); },
         [](const fs::path& tree) { fs::remove(tree / ".quorvane-archive.json"); }, "failed to write ", false},
        {"row-update", [&](const fs::path&) { trigger("NEW.is_archived = 1"); }, no_trigger,
         busy_text("marking the worktree archived"), false},
        {"git-removal", lock, unlock, "git worktree remove failed for ", false},
        {"git-removal-then-row-back",
         [&](const fs::path& tree) {
             // Two causes at once: git refuses to remove the worktree, and then the update that
             // would make the row active again fails too. The row is left archived while the
             // worktree is still there.
             lock(tree);
             trigger("NEW.is_archived = 0");
         },
         [&](const fs::path& tree) {
             unlock(tree);
             no_trigger(tree);
         },
         "git worktree remove failed for ", true},
    };
    for (const Case& c : cases) {
        // The case's id goes into the name and the branch, so the cases share neither folder nor
        // branch, and the snapshot of each can be found by its prefix.
        const auto row = created(std::string("w-") + c.id, std::string("b-") + c.id);
        const fs::path tree = row.path;
        write_file(tree / "work.txt", c.id);
        c.inject(tree);
        auto archived = archive_project_worktree(state, row.id);
        ASSERT_FALSE(archived.ok()) << c.id;
        EXPECT_TRUE(archived.error().message().starts_with(c.message_start)) << c.id << ": " << archived.error().message();
        c.undo(tree);
        // The rescan comes after the undo, since a trigger still in place could abort its updates
        // as well. In the last case it gives the remaining worktree an active row again.
        ASSERT_TRUE(rescan_managed_project(state, project.id).ok()) << c.id;

        // The worktree is where it was, git lists it and a row names it.
        EXPECT_EQ(read_file(tree / "work.txt"), c.id) << c.id;
        const auto listed = git_paths();
        EXPECT_NE(std::find(listed.begin(), listed.end(), tree.string()), listed.end()) << c.id;
        EXPECT_FALSE(row_at(tree).is_archived) << c.id;
        // This is the row under its first id, while `row_at` above finds a row by path. In the
        // last case they are two rows: the old one archived, the new one active.
        const auto before = db::projects::get_project_worktree(store.db(), row.id)->value();
        // The refs that keep a snapshot's commits carry the row's id in their names, so finding
        // the id in the list is enough.
        const bool refs_left = git_out(repo, {"for-each-ref", "--format=%(refname)", "refs/quorvane/"}).find(row.id) != std::string::npos;
        bool snapshot_left = false;
        // In the first case the archive folder may not exist yet; the error code turns that into
        // an empty loop.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(archive / "tools", ec))
            snapshot_left = snapshot_left || e.path().filename().string().starts_with(std::string("w-") + c.id + "-");
        if (c.row_stays_archived) {
            // ... and the row that stays archived names a whole snapshot.
            ASSERT_TRUE(before.is_archived) << c.id;
            // The old row's path is now the snapshot, so the work is there as well as in the
            // worktree.
            EXPECT_EQ(read_file(fs::path(before.path) / "work.txt"), c.id) << c.id;
            EXPECT_TRUE(projects::read_archive_marker(before.path).ok()) << c.id;
        } else {
            EXPECT_EQ(before.path, tree.string()) << c.id;
        }
        // A snapshot no row would name was taken away with its refs; one git's refusal left is kept.
        const bool kept = std::string(c.message_start).starts_with("git");
        EXPECT_EQ(refs_left, kept) << c.id;
        EXPECT_EQ(snapshot_left, kept) << c.id;
        if (kept) {
            EXPECT_NE(archived.error().message().find("is kept at " + archive.string()), std::string::npos) << c.id;
        }

        // Nothing half-done remains in the way of the next try.
        auto again = archive_project_worktree(state, row_at(tree).id);
        // In the last case this archives the new row, with the old snapshot still in the archive
        // folder, so the two must not collide.
        EXPECT_TRUE(again.ok()) << c.id << ": " << (again ? "" : again.error().full());
    }
}

TEST_F(WorktreeOperations, DetachedWorktreesComeBackDetachedAtTheirOwnCommits) {
    std::map<std::string, std::string> commit;
    for (const std::string name : {"one", "two"}) {
        const fs::path tree = trees / "tools" / name;
        // Git makes these worktrees directly, so the store has no rows for them until the rescan
        // below.
        git_in(repo, "worktree add -q --detach " + q(tree));
        write_file(tree / (name + ".txt"), name);
        git_in(tree, "add -A");
        git_in(tree, "commit -q -m " + name);  // reachable from this worktree's HEAD alone
        commit[name] = rev("HEAD", tree);
    }
    ASSERT_TRUE(rescan_managed_project(state, project.id).ok());
    const std::string one = row_at(trees / "tools" / "one").id, two = row_at(trees / "tools" / "two").id;
    // The second round repeats everything in the other order on the worktrees the first one
    // restored. A commit credited to the wrong snapshot would show as a wrong HEAD in one of them.
    for (const auto& order : {std::vector<std::string>{one, two}, std::vector<std::string>{two, one}}) {
        for (const std::string& id : order) ASSERT_TRUE(archive_project_worktree(state, id).ok());
        // What git would otherwise prune is kept by the snapshots' refs.
        git_in(repo, "reflog expire --expire=now --all");
        // Removing a worktree also removes its HEAD, and the reflogs were just emptied, so this
        // deletes the two commits unless some ref still holds them.
        git_in(repo, "gc -q --prune=now");
        for (const std::string& id : order) {
            auto restored = restore_archived_project_worktree(state, id);
            ASSERT_TRUE(restored.ok()) << restored.error().full();
            const fs::path tree = restored->path;
            const std::string name = tree.filename();
            EXPECT_EQ(rev("HEAD", tree), commit[name]) << name;
            EXPECT_FALSE(on_a_branch(tree)) << name;
            // "detached" is a label in the row and not a branch; the end of the test checks that
            // no branch of that name was made.
            EXPECT_EQ(restored->branch_name, "detached");
            EXPECT_EQ(read_file(tree / (name + ".txt")), name);
        }
    }
    EXPECT_EQ(git_out(repo, {"branch", "--list", "detached"}), "");
}

TEST_F(WorktreeOperations, ARestoredWorktreeEqualsTheArchivedOneIndexIncluded) {
    const auto row = created("api", "feature/x");
    const fs::path tree = row.path;
    write_file(tree / "extra.txt", "extra\n");
    git_in(tree, "add extra.txt");
    git_in(tree, "commit -q -m extra");
    write_file(tree / "app.txt", "staged\n");
    git_in(tree, "add app.txt");
    write_file(tree / "app.txt", "staged, then changed again\n");  // MM
    fs::remove(tree / "docs" / "guide.md");                      // deleted, not staged
    write_file(tree / "new.txt", "new\n");
    git_in(tree, "add new.txt");            // added
    git_in(tree, "rm -q --cached extra.txt");  // deleted in the index, still on disk
    write_file(tree / "notes.md", "untracked\n");
    // Three views together fix the state: the status letters, the index against HEAD, and the
    // files against the index. `--binary` puts full contents into the diffs, so equal text means
    // equal contents.
    const auto look = [&] {
        return git_out(tree, {"status", "--porcelain"}) + git_out(tree, {"diff", "--cached", "--binary"}) +
               git_out(tree, {"diff", "--binary"});
    };
    const std::string before = look();
    // Makes sure the mixture is really there before it is archived. `extra.txt` appears twice, as
    // a staged deletion and as an untracked file, because it left the index but not the disk.
    ASSERT_EQ(git_out(tree, {"status", "--porcelain"}), "MM app.txt\n D docs/guide.md\nD  extra.txt\nA  new.txt\n?? extra.txt\n?? notes.md\n");

    ASSERT_TRUE(archive_project_worktree(state, row.id).ok());
    auto restored = restore_archived_worktree(state, row.id);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    EXPECT_EQ(restored->worktree.path, tree.string());
    // The streamed part is evaluated only when the check fails, and then there is a first note to
    // show.
    EXPECT_TRUE(restored->notes.empty()) << restored->notes.front();
    EXPECT_EQ(look(), before);
    EXPECT_FALSE(fs::exists(tree / "docs" / "guide.md"));

    // A merge that stopped on a conflict cannot be kept: the snapshot says so, and the files come back.
    git_in(tree, "commit -q -am wip");
    // `other` starts from `main`, where `app.txt` is still "v1", and changes the same line that
    // `feature/x` has changed, so merging the two must conflict.
    git_in(repo, "checkout -q -b other main");
    write_file(repo / "app.txt", "theirs\n");
    git_in(repo, "commit -q -am theirs");
    git_in(repo, "checkout -q main");
    // A merge that conflicts exits non-zero, as wanted here, so the status is ignored and the next
    // check decides whether the conflict came about.
    std::system(("git -C " + q(tree) + " -c user.email=t@t -c user.name=t merge -q other >/dev/null 2>&1").c_str());
    // A linked worktree keeps its merge state in its own folder under the main repository's
    // `.git`, not in the worktree. This file exists while a merge is unfinished.
    ASSERT_TRUE(fs::exists(repo / ".git" / "worktrees" / "api" / "MERGE_HEAD"));
    const std::string conflicted = read_file(tree / "app.txt");
    ASSERT_TRUE(archive_project_worktree(state, row.id).ok());
    auto after_merge = restore_archived_worktree(state, row.id);
    ASSERT_TRUE(after_merge.ok()) << after_merge.error().full();
    ASSERT_EQ(after_merge->notes.size(), 1u);
    EXPECT_TRUE(after_merge->notes[0].starts_with("the snapshot could not keep the merge in progress; the staged changes"))
        << after_merge->notes[0];
    // The file comes back with its conflict markers; what is lost is git's knowledge that a merge
    // was going on.
    EXPECT_EQ(read_file(tree / "app.txt"), conflicted);
}

TEST_F(WorktreeOperations, SubmodulesAreRefusedBeforeAnythingIsCopied) {
    testing::init_repo(dir / "lib");
    // Git by default refuses to clone a submodule from a local path, so the file protocol is
    // allowed for this one command.
    git_in(repo, "-c protocol.file.allow=always submodule add -q " + q(dir / "lib") + " libsub");
    git_in(repo, "commit -q -m sub");

    // A linked worktree whose submodule has a commit pushed nowhere.
    const auto row = created("with-sub", "with-sub");
    const fs::path tree = row.path;
    git_in(tree, "-c protocol.file.allow=always submodule update -q --init");
    // The commit exists only in the submodule's repository, which for a linked worktree lies
    // inside the worktree's administrative folder. Removing the worktree would take the commit
    // along.
    git_in(tree / "libsub", "commit -q --allow-empty -m unpushed");
    const std::string unpushed = rev("HEAD", tree / "libsub");
    auto refused = archive_project_worktree(state, row.id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "cannot archive " + row.path + ": its submodules keep their repositories in " +
                  (repo / ".git" / "worktrees" / "with-sub" / "modules").string() +
                  ", which removing the worktree would delete with any commits not pushed; push them and delete "
                  "the worktree, or keep it");
    // The refusal comes before the archive folder is made, so there is no partial copy to clear
    // away.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(rev("HEAD", tree / "libsub"), unpushed);
    EXPECT_FALSE(db::projects::get_project_worktree(store.db(), row.id)->value().is_archived);

    // A submodule as a project: its one working tree is its checkout, the project's root.
    auto sub = add_managed_project(state, (repo / "libsub").string());
    ASSERT_TRUE(sub.ok()) << sub.error().full();
    // A submodule's `.git` is a file, as in a linked worktree, yet its checkout has to count as
    // the main working tree. One row, marked as root, shows that it does.
    ASSERT_EQ(sub->worktrees.size(), 1u);
    const auto& root = sub->worktrees.front();
    EXPECT_EQ(root.path, (repo / "libsub").string());
    EXPECT_TRUE(root.is_root);
    EXPECT_EQ(archive_project_worktree(state, root.id).error().message(), "the main working tree cannot be archived");
    EXPECT_EQ(delete_project_worktree(state, root.id).error().message(), "the main working tree cannot be deleted");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(repo / "libsub" / ".git"));
}

TEST_F(WorktreeOperations, ARestoreGoesBackToItsRecordedPlaceWhenFreeElseSaysWhere) {
    // This place is not under the active root, so a restore that always used that root would be
    // noticed.
    const fs::path outside = dir / "src" / "shop-feature";
    git_in(repo, "worktree add -q -b shop " + q(outside));
    ASSERT_TRUE(rescan_managed_project(state, project.id).ok());
    const auto row = row_at(outside);
    write_file(outside / "work.txt", "mine");

    ASSERT_TRUE(archive_project_worktree(state, row.id).ok());
    auto back = restore_archived_worktree(state, row.id);
    ASSERT_TRUE(back.ok()) << back.error().full();
    // The recorded place is free again after the archive, so it is preferred to the active root
    // and there is nothing to note.
    EXPECT_EQ(back->worktree.path, outside.string());
    EXPECT_EQ(back->original_path, outside.string());
    EXPECT_TRUE(back->notes.empty());
    EXPECT_EQ(read_file(outside / "work.txt"), "mine");

    ASSERT_TRUE(archive_project_worktree(state, row.id).ok());
    // An empty folder at the old place is enough to make it taken.
    fs::create_directories(outside);
    auto elsewhere = restore_archived_worktree(state, row.id);
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().full();
    // The second choice is the project's folder under the active root, with the last part of the
    // old path as the name.
    EXPECT_EQ(elsewhere->worktree.path, (trees / "tools" / "shop-feature").string());
    EXPECT_EQ(elsewhere->notes, std::vector<std::string>{"its former place " + outside.string() + " is taken"});
    EXPECT_EQ(read_file(trees / "tools" / "shop-feature" / "work.txt"), "mine");
}

TEST_F(WorktreeOperations, OpeningStampsOnlyTheWorktreeAtThatExactPath) {
    testing::FakePrograms fakes(dir.path());
    // Both ways of starting this editor fail, the command and its launcher fallback, while
    // `cursor` succeeds. The outcome thus shows which editor was used.
    fakes.add("code", 1, "no display");
    fakes.add("gtk-launch", 1, "no entry");
    fakes.add("cursor");
    set_roots(trees.string(), archive.string(), "cursor");
    const auto row = created("api", "api");

    // The editor named in the call goes before the configured `cursor`, and its failure is
    // reported with both attempts instead of falling back to the configured one.
    EXPECT_EQ(open_project_path_in_editor(state, row.path, "vscode").error().message(),
              "failed to open " + row.path +
                  " in editor: code exited with status 1: no display, and the fallback gtk-launch code exited with "
                  "status 1: no entry");
    EXPECT_FALSE(db::projects::get_project_worktree(store.db(), row.id)->value().last_opened_at);
    // The editor does open, since the path is valid, but with the trailing slash the text is not
    // the row's path and no row is stamped.
    ASSERT_TRUE(open_project_path_in_editor(state, row.path + "/", std::nullopt).ok());
    EXPECT_FALSE(db::projects::get_project_worktree(store.db(), row.id)->value().last_opened_at);
    ASSERT_TRUE(open_project_path_in_editor(state, row.path, std::nullopt).ok());
    EXPECT_TRUE(db::projects::get_project_worktree(store.db(), row.id)->value().last_opened_at);
    EXPECT_FALSE(db::projects::get_project_worktree(store.db(), root_row().id)->value().last_opened_at);
    // Two runs, each with the path just as it was given: the failed `vscode` call did not reach
    // `cursor`.
    EXPECT_EQ(fakes.runs("cursor"), (std::vector<std::vector<std::string>>{{row.path + "/"}, {row.path}}));
}

}  // namespace
}  // namespace quorvane
