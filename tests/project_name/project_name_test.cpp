/*
 * Checks how a directory string becomes a project name, mostly against real repositories made with
 * the git command line. The fixture builds one checkout with a linked worktree, a bare clone and a
 * symbolic link beside it, and a table compares the resolved name for each form of directory. A
 * further test adds a submodule, and the helper tests call the label, path, lookup and caching
 * functions without the fixture.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "project_name/project_name.h"
#include "support/git_repos.h"
#include "support/temp_store.h"

namespace quorvane::project_name {
namespace {

using testing::sh;
const auto q = testing::shell_quoted;

class ProjectNames : public ::testing::Test {
protected:
    void SetUp() override {
        repo = dir.path() / "tools";
        std::filesystem::create_directories(repo / "src" / "deep");
        sh("git init -q " + q(repo));
        // The worktree added next needs a commit to branch from. The identity is given with -c so
        // that the commit does not depend on the user's git configuration.
        sh("git -C " + q(repo) + " -c user.email=t@t -c user.name=t commit -q --allow-empty -m init");
        sh("git -C " + q(repo) + " worktree add -q " + q(dir.path() / "tools-feature") + " -b feature");
        sh("git clone -q --bare " + q(repo) + " " + q(dir.path() / "mirror.git"));
        std::filesystem::create_directory_symlink(repo / "src", dir.path() / "alias");
    }
    testing::TempDir dir;
    std::filesystem::path repo;
};

TEST_F(ProjectNames, NamesFromGitTheDirectoryOrTheText) {
    struct Case {
        const char* id;
        std::string directory;
        std::string expected;
    };
    const Case cases[] = {
        {"repository-subdirectory", (repo / "src" / "deep").string(), "tools"},
        {"linked-worktree", (dir.path() / "tools-feature").string(), "tools"},
        {"bare-clone-folder", (dir.path() / "mirror.git").string(), "mirror"},
        {"missing-directory", "/nonexistent/place/gone-worktree", "gone-worktree"},
        // Directories that may not be acted on are named from their text, without git.
        {"link-to-a-checkout", (dir.path() / "alias").string(), "alias"},
        {"dot-dot-steps", (repo / "src" / ".." / "src" / "deep").string(), "deep"},
        {"trailing-slash", "/nonexistent/place/proj/", "proj"},
        {"git-suffix-stripped", "/nonexistent/place/lib.git", "lib"},
        {"short-git-kept", "/nonexistent/.git", ".git"},
        {"empty", "", ""},
        {"blanks", "   ", "   "},
        {"root", "/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_project_name(c.directory), c.expected) << c.id;
}

TEST_F(ProjectNames, SubmoduleUsesItsOwnTopLevel) {
    const auto outer = dir.path() / "outer";
    sh("git init -q " + q(outer));
    sh("git -C " + q(outer) + " -c user.email=t@t -c user.name=t commit -q --allow-empty -m init");
    // Recent git refuses local file clones inside submodule commands by default, so this one
    // command allows them.
    sh("git -C " + q(outer) + " -c protocol.file.allow=always submodule add -q " + q(repo) + " vendor/tools-sub");
    // The git directory here is outer/.git/modules/vendor/tools-sub; taking its parent, as works
    // for an ordinary .git, would give vendor.
    EXPECT_EQ(resolve_project_name((outer / "vendor" / "tools-sub").string()), "tools-sub");
}

TEST(ProjectNameHelpers, LabelsAndPaths) {
    EXPECT_EQ(normalize_label("  app.git "), "app");
    EXPECT_EQ(normalize_label(".git"), ".git");
    EXPECT_EQ(normalize_label(" \t"), "");
    // Joining leaves the dots unresolved, and an absolute second argument replaces the base.
    EXPECT_EQ(to_absolute_path("/a/b", "../.git"), "/a/b/../.git");
    EXPECT_EQ(to_absolute_path("/a/b", "/c/.git"), "/c/.git");
}

TEST(ProjectNameHelpers, LookupOutsideARepositoryGivesNothing) {
    testing::TempDir plain;
    EXPECT_FALSE(run_git_project_lookup(plain.path().string(), GitPaths::Absolute));
    // An option-looking directory is passed as one argument, never interpreted.
    EXPECT_FALSE(run_git_project_lookup("--version", GitPaths::Absolute));
}

TEST(ProjectNameHelpers, ResolverReusesAnswersPerDirectory) {
    ProjectNameResolver names;
    const std::string& first = names.resolve("/nonexistent/a/b");
    // Comparing addresses shows that the second call returns the stored string, not an equal copy.
    EXPECT_EQ(&first, &names.resolve("/nonexistent/a/b"));
    EXPECT_EQ(first, "b");
}

}  // namespace
}  // namespace quorvane::project_name
