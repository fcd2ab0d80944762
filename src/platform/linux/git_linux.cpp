#include "platform/git.h"

#include <string_view>

#include <fmt/format.h>

extern char** environ;

namespace quorvane::platform {
namespace {

// A repository, work tree, index or configuration chosen by whoever started this program would
// make git answer for that place instead of the directory on its command line.
bool redirects_git(std::string_view name) {
    return name == "GIT_DIR" || name == "GIT_WORK_TREE" || name == "GIT_INDEX_FILE" || name == "GIT_COMMON_DIR" ||
           name.starts_with("GIT_CONFIG");
}

}  // namespace

std::vector<std::string> git_child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry = *e;
        const auto eq = entry.find('=');
        if (redirects_git(entry.substr(0, eq))) continue;
        env.emplace_back(entry);
    }
    return env;
}

std::vector<std::string> git_status_porcelain_args(const std::string& dir) {
    return {"-c", "core.fsmonitor=false", "--no-optional-locks", "-C", dir, "status", "--porcelain"};
}

Result<GitRun> run_git(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    SpawnOptions options;
    options.argv.reserve(args.size() + 1);
    options.argv.emplace_back("git");
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = git_child_environment();
    auto run = TRY(run_captured(options, CaptureLimits{limit, kGitOutputCap}));
    if (run.timed_out) {
        const auto ms = limit.count();
        return ms % 1000 == 0 ? Error::format("git timed out after {} s", ms / 1000)
                              : Error::format("git timed out after {} ms", ms);
    }
    return GitRun{run.status, std::move(run.out), std::move(run.err), run.out_truncated};
}

}  // namespace quorvane::platform
