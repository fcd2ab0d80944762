/*
 * Starts the developer binary's invoke verb as a child process on an empty temporary directory and
 * checks the JSON printed on stdout together with the exit code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>

#include "support/temp_store.h"
#include "build_paths.h"

namespace quorvane {
namespace {

struct Run {
    int exit_code;
    std::string out;
};

// Runs the harness as a reviewer would; ARGS_JSON is passed in single quotes.
Run run_invoke(const testing::TempDir& dir, const std::string& command, const std::string& args_json) {
    std::string line = std::string(QUORVANE_DEV_BINARY) + " invoke --data-dir '" + (dir / "data").string() +
                       "' --codex-home '" + (dir / "codex").string() + "' " + command + " '" + args_json + "'";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // The wait status has to be unpacked; a child that did not exit normally is reported as -1.
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(InvokeVerb, AnswersLikeThePage) {
    testing::TempDir dir;
    auto unknown = run_invoke(dir, "get_storage_stat", "{}");
    EXPECT_EQ(unknown.exit_code, 1);
    // The error is printed as a JSON string, quotes included, followed by a newline.
    EXPECT_EQ(unknown.out, "\"Command get_storage_stat not found\"\n");
    // The key has a small i, and keys match by exact case, so sessionId counts as missing.
    auto bad = run_invoke(dir, "sync_session_capture", R"({"sessionid":"x"})");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out,
              "\"invalid args `sessionId` for command `sync_session_capture`: command sync_session_capture missing "
              "required key sessionId\"\n");
}

}  // namespace
}  // namespace quorvane
