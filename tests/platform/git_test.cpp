// The git launcher: what git sees of our environment, and what happens to a git that hangs.
#include "platform/git.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {
using namespace std::chrono_literals;

// Test set-up only: the product runs git without a shell.
void sh(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

TEST(GitLauncher, ARedirectingEnvironmentDoesNotReachGit) {
    testing::TempDir dir;
    const auto repo = dir / "repo";
    sh("git init -q '" + repo.string() + "'");
    testing::ScopedEnv env;
    // Any of these would make git answer for another repository, or refuse to answer at all.
    env.set("GIT_DIR", (dir / "elsewhere").c_str());
    env.set("GIT_WORK_TREE", "/");
    env.set("GIT_INDEX_FILE", "/nonexistent/index");
    env.set("GIT_COMMON_DIR", "/nonexistent");
    env.set("GIT_CONFIG_COUNT", "1");
    env.set("GIT_CONFIG_KEY_0", "core.bare");
    env.set("GIT_CONFIG_VALUE_0", "true");
    env.set("GIT_AUTHOR_NAME", "kept");

    auto run = run_git({"-C", repo.string(), "rev-parse", "--show-toplevel"});
    ASSERT_TRUE(run.ok()) << run.error().full();
    EXPECT_TRUE(run->status.success()) << run->err;
    EXPECT_EQ(run->out, repo.string() + "\n");

    const auto child_env = git_child_environment();
    for (const auto& entry : child_env) EXPECT_FALSE(entry.starts_with("GIT_DIR=") || entry.starts_with("GIT_CONFIG")) << entry;
    EXPECT_NE(std::find(child_env.begin(), child_env.end(), "GIT_AUTHOR_NAME=kept"), child_env.end());
}

TEST(GitLauncher, AGitThatHangsIsKilledWithItsHelpers) {
    testing::TempDir dir;
    const auto pid_file = dir / "helper.pid";
    {
        std::ofstream fake(dir / "git");
        fake << "#!/bin/sh\nsleep 300 &\necho $! > '" << pid_file.string() << "'\nwait\n";
    }
    ::chmod((dir / "git").c_str(), 0755);
    testing::ScopedEnv env("PATH", (dir.path().string() + ":" + std::getenv("PATH")).c_str());

    auto run = run_git({"status"}, 3s);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().message(), "git timed out after 3 s");
    const pid_t helper = testing::read_pid_file(pid_file);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(testing::gone_within(helper));
}

}  // namespace
}  // namespace quorvane::platform
