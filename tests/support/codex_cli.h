// The real Codex CLI for tests, run offline against a loopback mock of the model API.
//
// The CLI is one pinned npm install in the build directory, made on first use by
// scripts/codex-cli.sh (about 400 MB, installed once, reused by every later run). The mock model
// is tests/support/mock-model.mjs under node: for each model request it answers an `echo turn-K`
// tool call until the conversation holds one tool output per user message, then the assistant
// message "Done (reply K)."; every reply reports usage with total_tokens = 1020 + K (K counts the
// requests from 1). The markers MOCK_NEEDS_APPROVAL (one command outside Codex's safe list),
// MOCK_SLOW (a reply held back for MOCK_SLOW_MS), and MOCK_STALLED (a first reply held until the turn is
// interrupted) in the user's text are described in the script.
//
// Typical use:
//     auto codex = OfflineCodex::start();
//     if (!codex) GTEST_SKIP() << codex.error().message();
//     auto run = (*codex)->exec("hello", repo_dir);       // codex exec --json, offline
//     // or hand (*codex)->env() and (*codex)->native_binary() to a program that starts Codex
//
// Nothing leaves the machine: the Codex home names only the mock as model provider, and the mock
// listens on 127.0.0.1. The Codex home lives under the build directory, because Codex skips parts
// of its set-up when CODEX_HOME lies under /tmp.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/child_process.h"

namespace quorvane::testing {

// The build directory (where the test executable lives).
std::filesystem::path build_dir();

// The cached CLI's launcher (BUILD_DIR/codex-cli/node_modules/.bin/codex, a node script),
// installed first when missing. An error says why it cannot be had (no node or npm, no registry).
Result<std::filesystem::path> cached_codex_cli();
// The native executable inside the cached install: what a caller with a restricted PATH (where
// `env node` fails) starts directly.
Result<std::filesystem::path> cached_codex_native_binary();

// `codex login status` over a copy of a login file, in a fresh Codex home under the build directory
// (Codex skips parts of its set-up under /tmp).
struct CodexLoginStatus {
    std::string unavailable;  // why the CLI could not be had; empty when it ran
    bool success = false;
    std::string output;  // standard output and error, with the exit status when it failed
};
CodexLoginStatus codex_login_status(const std::filesystem::path& auth_file);

// The mock model server; stopped, with its node process reaped, on destruction.
class MockModel {
public:
    static Result<std::unique_ptr<MockModel>> start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT/v1"
    std::string base_url() const;
    // One object per request answered so far: {"k", "inputs", "outputs"}.
    std::vector<Json> requests();

private:
    MockModel(platform::ChildProcess process, int port) : process_(std::move(process)), port_(port) {}
    platform::ChildProcess process_;
    int port_ = 0;
    std::string pending_;
    std::vector<Json> requests_;
};

// A Codex home that points the CLI at a running mock model, removed on destruction.
class OfflineCodex {
public:
    static Result<std::unique_ptr<OfflineCodex>> start();
    ~OfflineCodex();

    const std::filesystem::path& codex_home() const { return home_; }
    const std::filesystem::path& native_binary() const { return binary_; }
    // An empty folder the CLI gets as HOME (exec() and the launcher): the login shell Codex runs
    // commands in reads none of the user's start files, which may be slow or change the commands.
    std::filesystem::path user_home() const { return home_ / "user-home"; }
    MockModel& model() { return *model_; }
    // The variables a Codex process needs to find its home (CODEX_HOME), as (name, value) pairs;
    // the mock provider takes no key, so nothing else is needed.
    std::vector<std::pair<std::string, std::string>> env() const;

    struct ExecRun {
        platform::ExitStatus status;
        std::vector<Json> events;  // the --json event lines of standard output
        std::string err;
    };
    // A program for CODEX_BIN that runs the native CLI in whatever CODEX_HOME it is given, first
    // copying this home's config.toml (the mock provider) there when it has none: the system writes
    // no config into the Codex homes it manages. HOME is user_home(). Written into this home;
    // returns its path.
    std::filesystem::path managed_home_launcher() const;

    // `codex exec --json --skip-git-repo-check PROMPT` in `cwd`, this process's environment plus
    // env(), HOME user_home().
    Result<ExecRun> exec(const std::string& prompt, const std::filesystem::path& cwd);

private:
    OfflineCodex() = default;
    std::unique_ptr<MockModel> model_;
    std::filesystem::path home_;
    std::filesystem::path binary_;
};

}  // namespace quorvane::testing
