// Real repositories for the tests that ask git about them. Set-up runs git through a shell for
// brevity; the product never does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::testing {

// Quoted for the set-up shell, whatever quotes or spaces the path holds.
inline std::string shell_quoted(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a set-up command quietly; a failure fails the test.
inline void sh(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// `git -C repo ARGS` with a fixed identity, for commits.
inline void git_in(const std::filesystem::path& repo, const std::string& args) {
    sh("git -C " + shell_quoted(repo) + " -c user.email=t@t -c user.name=t " + args);
}

// A repository with one empty commit on "main".
inline void init_repo(const std::filesystem::path& repo) {
    std::filesystem::create_directories(repo);
    sh("git init -q -b main " + shell_quoted(repo));
    git_in(repo, "commit -q --allow-empty -m init");
}

}  // namespace quorvane::testing
