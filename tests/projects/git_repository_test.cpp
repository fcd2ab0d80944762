// What git says of real temporary repositories: identities from every kind of checkout, the
// discovery walk's reach, and the worktree listing read from git's porcelain output.
#include "projects/git_repository.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/git_repos.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::projects {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::init_repo;
using testing::sh;
const auto q = testing::shell_quoted;

// Each test gets its own main checkout, named tools, and one linked worktree on the branch
// feature, so that tests can add worktrees or delete folders without affecting each other.
class GitRepositories : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        main_repo = root / "tools";
        init_repo(main_repo);
        fs::create_directories(main_repo / "src" / "deep");
        git_in(main_repo, "worktree add -q " + q(root / "tools-feature") + " -b feature");
    }
    testing::TempDir dir;
    fs::path root, main_repo;
};

TEST_F(GitRepositories, IdentityOfEveryKindOfCheckout) {
    // A leading dash, spaces and both kinds of quote show whether the path reaches git as one
    // argument and comes back unchanged.
    const auto awkward = root / "-dash 'quoted\" repo";
    init_repo(awkward);
    init_repo(root / "lib.git");
    sh("git clone -q --bare " + q(main_repo) + " " + q(root / "mirror.git"));
    init_repo(root / "outer");
    // The submodule source is a local path, which recent git allows here only with this setting.
    git_in(root / "outer", "-c protocol.file.allow=always submodule add -q " + q(main_repo) + " vendor/sub");
    fs::create_directories(root / "plain");

    // The main checkout, its subdirectory and its linked worktree share this directory, which is
    // what makes them one project.
    const std::string main_git = (main_repo / ".git").string();
    struct Case {
        const char* id;
        fs::path path;
        std::optional<ResolvedProjectIdentity> expected;
    };
    // Only the display name loses a .git suffix: the folder lib.git is shown as lib, while its
    // root and git directory keep the full name. A bare clone has no working tree and gives no
    // identity, like a plain or missing folder.
    const Case cases[] = {
        {"main-root", main_repo, ResolvedProjectIdentity{main_repo.string(), main_git, "tools"}},
        {"subdirectory", main_repo / "src" / "deep", ResolvedProjectIdentity{main_repo.string(), main_git, "tools"}},
        // A linked worktree (its .git is a file) is the main checkout's project.
        {"linked-worktree", root / "tools-feature", ResolvedProjectIdentity{main_repo.string(), main_git, "tools"}},
        {"awkward-name", awkward, ResolvedProjectIdentity{awkward.string(), (awkward / ".git").string(), awkward.filename().string()}},
        {"dot-git-folder", root / "lib.git", ResolvedProjectIdentity{(root / "lib.git").string(), (root / "lib.git" / ".git").string(), "lib"}},
        // A submodule is its own checkout; its git directory lies in the superproject's.
        {"submodule", root / "outer" / "vendor" / "sub",
         ResolvedProjectIdentity{(root / "outer" / "vendor" / "sub").string(),
                                 (root / "outer" / ".git" / "modules" / "vendor" / "sub").string(), "sub"}},
        {"bare-clone", root / "mirror.git", std::nullopt},
        {"outside-any-repository", root / "plain", std::nullopt},
        {"missing", root / "gone", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = resolve_git_project_identity(c.path.string());
        // Presence is compared first, so a row that expects nothing stops here and the fields
        // below are read only when both sides have a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.id;
        if (!got) continue;
        EXPECT_EQ(got->canonical_repo_root, c.expected->canonical_repo_root) << c.id;
        EXPECT_EQ(got->canonical_git_common_dir, c.expected->canonical_git_common_dir) << c.id;
        EXPECT_EQ(got->display_name, c.expected->display_name) << c.id;
    }

    // A relative path that looks like an option is still a path.
    const auto cwd = fs::current_path();
    // The name is relative, so it can only be found from its parent directory. The working
    // directory belongs to the whole process and affects every thread.
    fs::current_path(root);
    const auto relative = resolve_git_project_identity(awkward.filename().string());
    // Restored before the assertion, because a failed ASSERT returns at once and would leave later
    // tests running in a temporary directory that is then removed.
    fs::current_path(cwd);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->canonical_repo_root, awkward.string());
}

TEST(GitIdentityRules, CanonicalRootAndWalkFilter) {
    testing::TempDir dir;
    const std::string here = dir.path().string();
    // The parent of the common directory is the root only when that directory is named .git and
    // the parent exists. A missing parent, or a submodule's directory under modules, falls back to
    // the given top level.
    EXPECT_EQ(canonical_repo_root_from_git_common_dir("/top", here + "/.git"), here);
    EXPECT_EQ(canonical_repo_root_from_git_common_dir("/top", "/nonexistent/parent/.git"), "/top");
    EXPECT_EQ(canonical_repo_root_from_git_common_dir("/top", here + "/modules/sub"), "/top");

    // The filter applies to directories only: a plain file with one of these names passes. The
    // match is exact, so Build is still entered.
    for (const char* name : {".git", "dist", "build", ".next", ".nuxt", ".venv", ".yarn", "target", ".pnpm-store",
                             "node_modules"}) {
        EXPECT_FALSE(should_descend(name, true)) << name;
        EXPECT_TRUE(should_descend(name, false)) << name;
    }
    EXPECT_TRUE(should_descend("Build", true));
    EXPECT_TRUE(should_descend("src", true));
}

TEST_F(GitRepositories, DiscoveryWalksEverythingButLinksAndSkippedFolders) {
    const auto scan = root / "scan";
    init_repo(scan / "app");
    init_repo(scan / "app" / "vendor" / "inner");  // nested repositories are found too
    git_in(main_repo, "worktree add -q " + q(scan / "tools-two") + " -b two");  // tools, once
    // Both worktrees lead to the common directory of tools, as does the src root passed below, so
    // three routes must give one entry.
    git_in(main_repo, "worktree add -q " + q(scan / "tools-three") + " -b three");
    init_repo(scan / "node_modules" / "hidden");
    // The skipped name sits below another folder here, showing that the filter applies at depth
    // and not just directly under a root.
    init_repo(scan / "deep" / "build" / "output");
    init_repo(root / "linked-target");
    fs::create_directory_symlink(root / "linked-target", scan / "link-to-repo");
    // Points back to an ancestor: a walk that followed links would go round without end.
    fs::create_directory_symlink(scan, scan / "deep" / "loop");
    init_repo(root / "build");  // a root named like a skipped folder: itself only
    init_repo(root / "build" / "below");

    IdentityResolver resolver;
    // The roots show separate rules: src lies inside a checkout and finds the repository above it,
    // build is examined itself although its name is skipped, and the missing root adds nothing
    // without failing the scan.
    const auto found = discover_repositories(
        {scan.string(), (main_repo / "src").string(), (root / "build").string(), (root / "missing").string()}, resolver);
    std::vector<std::string> keys;
    for (const auto& identity : found) keys.push_back(identity.canonical_git_common_dir);
    // The result is ordered by common directory and not by the order of the roots: build was
    // passed third but comes first.
    EXPECT_EQ(keys, (std::vector<std::string>{(root / "build" / ".git").string(), (scan / "app" / ".git").string(),
                                              (scan / "app" / "vendor" / "inner" / ".git").string(),
                                              (main_repo / ".git").string()}));
    // The entry carries the main checkout's root, even though the scan folder holds only linked
    // worktrees of it.
    EXPECT_EQ(found.back().canonical_repo_root, main_repo.string());
}

TEST_F(GitRepositories, WorktreeListingFromGit) {
    git_in(main_repo, "worktree add -q --detach " + q(root / "tools-detached"));
    git_in(main_repo, "worktree add -q " + q(root / "tools-gone") + " -b gone");
    // Deleting the folder directly leaves git's own record of the worktree in place, so the
    // listing still mentions it.
    fs::remove_all(root / "tools-gone");
    // One untracked file is enough to count the main checkout as dirty; the linked worktrees have
    // their own state and stay clean.
    std::ofstream(main_repo / "untracked.txt") << "x";

    auto trees = list_linked_worktrees(main_repo.string());
    ASSERT_TRUE(trees.ok()) << trees.error().full();
    ASSERT_EQ(trees->size(), 4u);
    // Git lists the main worktree first, so it can be taken by position.
    const auto& m = (*trees)[0];
    EXPECT_EQ(m.path, main_repo.string());
    EXPECT_EQ(m.name, "tools");
    EXPECT_EQ(m.branch_name, "main");
    EXPECT_TRUE(m.head_commit && m.head_commit->size() == 40);
    EXPECT_TRUE(m.is_dirty);
    // Keyed by name, so the test does not depend on the order in which git lists the linked
    // worktrees.
    std::map<std::string, std::pair<std::string, bool>> rest;
    for (std::size_t i = 1; i < trees->size(); ++i) rest[(*trees)[i].name] = {(*trees)[i].branch_name, (*trees)[i].is_dirty};
    EXPECT_EQ(rest["tools-feature"], std::make_pair(std::string("feature"), false));
    EXPECT_EQ(rest["tools-detached"], std::make_pair(std::string("detached"), false));
    // A working tree deleted behind git's back is still listed, and clean.
    EXPECT_EQ(rest["tools-gone"], std::make_pair(std::string("gone"), false));

    auto outside = list_linked_worktrees((root / "nowhere").string());
    ASSERT_FALSE(outside.ok());
    // Only the start is fixed, because what follows the colon is not worded by this test and may
    // differ between git installations.
    EXPECT_TRUE(outside.error().message().starts_with("git worktree list failed for " + (root / "nowhere").string() + ": "))
        << outside.error().message();
}

// A git that prints fixed porcelain output shows how each line shape is read.
TEST(WorktreeListing, PorcelainLinesAsGitMayPrintThem) {
    testing::TempDir dir;
    {
        // Leaving this block closes both streams, which puts the full text on disk. The script
        // must also be closed before it runs, as Linux refuses to execute a file still open for
        // writing.
        std::ofstream out(dir / "listing");
        out << "worktree /r/main\nHEAD 1111\nbranch refs/heads/feature/x\n\n"
               "worktree /r/bare\nbare\n\n"
               "worktree /r/plain-heads\nHEAD 2222\nbranch refs/heads/\nlocked reason\n\n"
               "worktree /r/other-ref\r\nbranch refs/remotes/origin/x\r\nprunable gitdir file points nowhere\r\n\n"
               "worktree /\nbranch refs/heads/at-root";  // no empty line at the end
        std::ofstream git(dir / "git");
        // Only a worktree list call prints anything; another git command gets empty output and
        // status 0.
        git << "#!/bin/sh\n"
               "case \"$*\" in *'worktree list'*) cat '" << (dir / "listing").string() << "' ;; esac\n";
    }
    ::chmod((dir / "git").c_str(), 0755);
    // The fake's folder goes in front so that it is found first, and the old search path stays
    // because the script needs cat.
    testing::ScopedEnv env("PATH", (dir.path().string() + ":" + std::getenv("PATH")).c_str());

    auto trees = list_linked_worktrees("/r/main");
    ASSERT_TRUE(trees.ok()) << trees.error().full();
    struct Row {
        std::string name, path, branch;
        std::optional<std::string> head;
    };
    // The prefix refs/heads/ is removed, so refs/heads/feature/x gives feature/x and a bare
    // refs/heads/ gives an empty name. Other refs are kept whole, and an entry with no branch line
    // is called detached. Carriage returns are dropped, and the last entry counts without a
    // closing empty line.
    const std::vector<Row> expected = {
        {"main", "/r/main", "feature/x", "1111"},
        {"bare", "/r/bare", "detached", std::nullopt},
        {"plain-heads", "/r/plain-heads", "", "2222"},
        {"other-ref", "/r/other-ref", "refs/remotes/origin/x", std::nullopt},
        {"at-root", "/", "at-root", std::nullopt},  // no last step: named by its branch
    };
    ASSERT_EQ(trees->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*trees)[i].name, expected[i].name) << i;
        EXPECT_EQ((*trees)[i].path, expected[i].path) << i;
        EXPECT_EQ((*trees)[i].branch_name, expected[i].branch) << i;
        EXPECT_EQ((*trees)[i].head_commit, expected[i].head) << i;
        EXPECT_FALSE((*trees)[i].is_dirty) << i;
    }

    // With this folder alone on the search path and its git deleted next, no git can be started.
    // That failure has its own message, different from the one for a git that ran and reported an
    // error.
    testing::ScopedEnv no_git("PATH", dir.path().string().c_str());
    ::unlink((dir / "git").c_str());
    auto missing = list_linked_worktrees("/r/main");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to inspect linked worktrees for /r/main");
}

}  // namespace
}  // namespace quorvane::projects
