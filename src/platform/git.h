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

// `git ARGS...`. Fails when git cannot be started ("failed to start git" with the OS error) or
// outlives the limit ("git timed out after 10 s"); a non-zero exit is a GitRun, not an error.
Result<GitRun> run_git(const std::vector<std::string>& args, std::chrono::milliseconds limit = kGitTimeLimit);

// The arguments of a porcelain status of DIR that neither starts a file-system monitor nor takes
// the index lock another git in that checkout may be waiting for.
std::vector<std::string> git_status_porcelain_args(const std::string& dir);

// This process's environment as git children get it ("NAME=value" entries).
std::vector<std::string> git_child_environment();

}  // namespace quorvane::platform
