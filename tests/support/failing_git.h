// A git that fails on cue: a script first on PATH that runs the real git for every call but the
// chosen one, the N-th run of one subcommand ("worktree list", "worktree remove", ...), which
// prints "injected failure" and exits 1. For tests that need a peer to fail at one exact step.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/git_repos.h"
#include "support/scoped_env.h"

namespace quorvane::testing {

class FailingGit {
public:
    explicit FailingGit(const std::filesystem::path& dir) : bin_(dir / "failing-git-bin"), state_(dir / "failing-git") {
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(state_);
        const char* path = std::getenv("PATH");
        const std::string real = real_git(path ? path : "/usr/bin:/bin");
        const auto script = bin_ / "git";
        // run_git passes "-C DIR SUBCOMMAND VERB ..."; the cue names SUBCOMMAND VERB and N.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "cue=" << shell_quoted(state_ / "cue") << "\n"
                              << "if [ -f \"$cue\" ] && [ \"$3 $4\" = \"$(sed -n 1p \"$cue\")\" ]; then\n"
                              << "  n=$(( $(cat \"$cue.count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$cue.count\"\n"
                              << "  if [ \"$n\" = \"$(sed -n 2p \"$cue\")\" ]; then echo 'injected failure' >&2; exit 1; fi\n"
                              << "fi\n"
                              << "exec " << shell_quoted(real) << " \"$@\"\n";
        ::chmod(script.c_str(), 0755);
        env_.set("PATH", (bin_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }

    // The `nth` run of `git -C DIR <subcommand>` from now on fails (subcommand: "worktree list").
    void fail(const std::string& subcommand, int nth) {
        std::ofstream(state_ / "cue") << subcommand << "\n" << nth << "\n";
        std::filesystem::remove(state_ / "cue.count");
    }
    void clear() { std::filesystem::remove(state_ / "cue"); }

private:
    static std::string real_git(const std::string& path) {
        for (std::size_t start = 0; start <= path.size();) {
            const std::size_t colon = std::min(path.find(':', start), path.size());
            const std::filesystem::path candidate = std::filesystem::path(path.substr(start, colon - start)) / "git";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            start = colon + 1;
        }
        return "/usr/bin/git";
    }

    std::filesystem::path bin_, state_;
    ScopedEnv env_;
};

}  // namespace quorvane::testing
