#include "platform/git.h"

#include <algorithm>
#include <string_view>
#include <utility>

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

namespace {

using ConfigEntries = std::vector<std::pair<std::string, std::string>>;

// Settings given through the environment (GIT_CONFIG_COUNT and its pairs), which outrank the
// repository's own and, unlike "-c", take any subsection name as it is.
Result<GitRun> run_git_with(const std::vector<std::string>& args, std::chrono::milliseconds limit, GitHooks hooks,
                            ConfigEntries config) {
    config.emplace_back("core.fsmonitor", "false");
    if (hooks == GitHooks::Off) config.emplace_back("core.hooksPath", "/dev/null");
    SpawnOptions options;
    options.argv.reserve(args.size() + 1);
    options.argv.emplace_back("git");
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = git_child_environment();
    options.env->push_back(fmt::format("GIT_CONFIG_COUNT={}", config.size()));
    for (std::size_t i = 0; i < config.size(); ++i) {
        options.env->push_back(fmt::format("GIT_CONFIG_KEY_{}={}", i, config[i].first));
        options.env->push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", i, config[i].second));
    }
    auto run = TRY(run_captured(options, CaptureLimits{limit, kGitOutputCap}));
    if (run.timed_out) {
        const auto ms = limit.count();
        return ms % 1000 == 0 ? Error::format("git timed out after {} s", ms / 1000)
                              : Error::format("git timed out after {} ms", ms);
    }
    return GitRun{run.status, std::move(run.out), std::move(run.err), run.out_truncated};
}

// The driver names of "filter.<driver>.<key>" settings, as `git config --null --name-only` lists
// them (the section and key lower-cased, the driver as written).
std::vector<std::string> filter_drivers(std::string_view listed) {
    std::vector<std::string> drivers;
    for (std::size_t start = 0; start < listed.size();) {
        auto end = listed.find('\0', start);
        if (end == std::string_view::npos) end = listed.size();
        const std::string_view name = listed.substr(start, end - start);
        start = end + 1;
        constexpr std::string_view kSection = "filter.";
        const auto key = name.rfind('.');
        if (!name.starts_with(kSection) || key == std::string_view::npos || key < kSection.size()) continue;
        std::string driver(name.substr(kSection.size(), key - kSection.size()));
        if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
    }
    return drivers;
}

}  // namespace

Result<GitRun> run_git(const std::vector<std::string>& args, std::chrono::milliseconds limit, GitHooks hooks) {
    return run_git_with(args, limit, hooks, {});
}

Result<GitRun> run_git_status_porcelain(const std::string& dir) {
    // Reading the configuration runs nothing; it names the drivers to empty.
    const auto listed = TRY(run_git({"-C", dir, "config", "--null", "--name-only", "--get-regexp", "^filter\\."}));
    ConfigEntries config = {{"core.untrackedCache", "false"}};
    for (const std::string& driver : filter_drivers(listed.out)) {
        for (const char* key : {"clean", "smudge", "process"}) config.emplace_back(fmt::format("filter.{}.{}", driver, key), "");
        config.emplace_back(fmt::format("filter.{}.required", driver), "false");
    }
    return run_git_with({"--no-optional-locks", "-C", dir, "status", "--porcelain", "--ignore-submodules=dirty"},
                        kGitTimeLimit, GitHooks::Off, std::move(config));
}

}  // namespace quorvane::platform
