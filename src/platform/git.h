// The one way this program runs git. Every run gets an argument vector (no shell), standard input
// from /dev/null, outputs captured up to a cap, and a time limit after which git's whole process
// group is killed. The caller's environment reaches git without the variables that would point it
// at another repository, index or configuration than the directory named on its command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/child_process.h"

namespace quorvane::platform {

inline constexpr std::chrono::milliseconds kGitTimeLimit = std::chrono::seconds(10);
inline constexpr std::size_t kGitOutputCap = std::size_t{8} << 20;

struct GitRun {
    ExitStatus status;
    std::string out;
    std::string err;
    bool out_truncated = false;  // git printed more than the cap; `out` holds its beginning
};

// Whether the repository's own hooks may run. Looking at a repository runs none of its code: only
// creating a worktree, which the user asked for, runs its hooks as git itself would.
enum class GitHooks { Off, Repository };

// `git ARGS...`, with no file-system monitor and, unless asked, no hooks (both are programs the
// repository's configuration names). Fails when git cannot be started ("failed to start git" with
// the OS error) or outlives the limit ("git timed out after 10 s"); a non-zero exit is a GitRun,
// not an error.
Result<GitRun> run_git(const std::vector<std::string>& args, std::chrono::milliseconds limit = kGitTimeLimit,
                       GitHooks hooks = GitHooks::Off);

// `git status --porcelain` of DIR as a probe: besides the above, every filter driver the
// repository's configuration names is emptied (a clean filter is a program it would run on any
// file whose stat data changed), the untracked cache is neither used nor written, the index lock
// another git may wait for is not taken, and submodules' work trees (with configurations of their
// own) are not entered: their commits count, their uncommitted changes do not.
Result<GitRun> run_git_status_porcelain(const std::string& dir);

// This process's environment as git children get it ("NAME=value" entries).
std::vector<std::string> git_child_environment();

}  // namespace quorvane::platform
