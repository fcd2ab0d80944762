#include <gtest/gtest.h>

#include <fstream>

#include "analysis_turns/runner.h"
#include "platform/program_search.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// An executable file: what a runtime candidate must be.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

// An application directory with the bridge script and its packages, and an environment where only
// what a test adds can be found: PATH and HOME point into the temp dir, overrides are unset and
// the fixed fallback locations are switched off unless a test turns them on.
struct RunnerFixture : ::testing::Test {
    TempDir dir;
    fs::path app = dir / "app";
    fs::path bin = dir / "bin";
    ScopedEnv env;

    RunnerFixture() {
        touch(app / "scripts" / "analyze-session.mjs");
        fs::create_directories(app / "node_modules");
        fs::create_directories(bin);
        env.set("PATH", bin.c_str());
        env.set("HOME", (dir / "home").c_str());
        env.set("QUORVANE_NODE_BINARY", nullptr);
        env.set("QUORVANE_BUN_BINARY", nullptr);
        env.set("QUORVANE_DISABLE_FALLBACK_RUNTIMES", "1");
    }
};

TEST_F(RunnerFixture, RuntimeChoiceFollowsTheCandidateOrder) {
    touch(bin / "node");
    const fs::path bun = dir / "elsewhere" / "bun";
    touch(bun);

    // Overrides come before PATH; an override naming a missing or empty path is skipped.
    env.set("QUORVANE_BUN_BINARY", bun.c_str());
    AnalysisRunner with_bun(app);
    ASSERT_TRUE(with_bun.runtime());
    EXPECT_EQ(with_bun.runtime()->label, "bun");
    EXPECT_EQ(with_bun.runtime()->program, bun);
    EXPECT_TRUE(with_bun.is_available());
    EXPECT_EQ(with_bun.status_message(), "Live Codex SDK bridge ready via bun (" + bun.string() + ").");

    env.set("QUORVANE_BUN_BINARY", nullptr);
    env.set("QUORVANE_NODE_BINARY", (dir / "missing-node").c_str());
    AnalysisRunner from_path(app);
    ASSERT_TRUE(from_path.runtime());
    EXPECT_EQ(from_path.runtime()->label, "node");
    EXPECT_EQ(from_path.runtime()->program, bin / "node");

    env.set("QUORVANE_NODE_BINARY", "");
    EXPECT_EQ(AnalysisRunner(app).runtime()->program, bin / "node");

    // A candidate must be a program we can start: a plain file or a directory is passed over.
    const fs::path not_executable = dir / "plain" / "node";
    touch(not_executable);
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    env.set("QUORVANE_NODE_BINARY", not_executable.c_str());
    EXPECT_EQ(AnalysisRunner(app).runtime()->program, bin / "node");
    env.set("QUORVANE_NODE_BINARY", dir.path().c_str());
    EXPECT_EQ(AnalysisRunner(app).runtime()->program, bin / "node");
}

TEST_F(RunnerFixture, StatusMessageTakesTheFirstMissingPiece) {
    // The texts name this build's directory and set-up, not another layout's.
    const std::string script = "Analyzer script is missing from " + (app / "scripts").string() + ".";
    const std::string packages = "The Codex SDK bridge is not installed in " + (app / "node_modules").string() +
                                 ": run scripts/setup.sh (npm ci) in the source tree.";
    const std::string runtime = "Unable to find a Node.js or Bun runtime for the Codex SDK bridge.";

    AnalysisRunner no_runtime(app);
    EXPECT_FALSE(no_runtime.runtime());
    EXPECT_FALSE(no_runtime.is_available());
    EXPECT_EQ(no_runtime.status_message(), runtime);

    fs::remove_all(app / "node_modules");
    EXPECT_EQ(AnalysisRunner(app).status_message(), packages);
    fs::remove(app / "scripts" / "analyze-session.mjs");
    EXPECT_EQ(AnalysisRunner(app).status_message(), script);

    // The start-up message stays as it was; availability and the refusal text look again.
    touch(bin / "node");
    fs::create_directories(app / "node_modules");
    touch(app / "scripts" / "analyze-session.mjs");
    AnalysisRunner ready(app);
    EXPECT_TRUE(ready.is_available());
    fs::remove_all(app / "node_modules");
    EXPECT_FALSE(ready.is_available());
    EXPECT_EQ(ready.status_message(), "Live Codex SDK bridge ready via node (" + (bin / "node").string() + ").");
    EXPECT_EQ(ready.current_status_message(), packages);
}

TEST_F(RunnerFixture, OnlyExactlyOneSwitchesTheFallbacksOff) {
    // nvm's installations are among the fallbacks; the greatest directory name comes first.
    const fs::path versions = dir / "home" / ".nvm" / "versions" / "node";
    touch(versions / "v18.20.4" / "bin" / "node");
    touch(versions / "v20.11.1" / "bin" / "node");
    touch(versions / "v9.11.2" / "bin" / "node");
    fs::create_directories(versions / "v22.0.0");  // no bin/node: not an installation

    for (const char* value : {"true", "yes", "0", "1 ", ""}) {
        env.set("QUORVANE_DISABLE_FALLBACK_RUNTIMES", value);
        AnalysisRunner runner(app);
        if (runner.runtime()->program.string().rfind(dir.path().string(), 0) != 0) continue;  // a system node
        EXPECT_EQ(runner.runtime()->program, versions / "v20.11.1" / "bin" / "node") << '"' << value << '"';
    }
    env.set("QUORVANE_DISABLE_FALLBACK_RUNTIMES", "1");
    EXPECT_FALSE(AnalysisRunner(app).runtime());

    // Versions compare as numbers: Node 9 is the oldest, though "9" sorts after "2" as text.
    EXPECT_EQ(find_nvm_node_versions(dir / "home"),
              (std::vector<fs::path>{versions / "v20.11.1" / "bin" / "node", versions / "v18.20.4" / "bin" / "node",
                                     versions / "v9.11.2" / "bin" / "node"}));
    EXPECT_TRUE(common_runtime_locations("deno").empty());
}

TEST_F(RunnerFixture, PathLookupTakesTheFirstAbsoluteEntry) {
    const fs::path second = dir / "second";
    touch(second / "bun");
    touch(bin / "bun");
    env.set("PATH", (bin.string() + ":" + second.string()).c_str());
    EXPECT_EQ(platform::find_program_on_path("bun"), bin / "bun");
    // Empty and relative entries would find whatever lies in the working directory.
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    touch(dir / "bun");
    touch(dir / "rel" / "bun");
    env.set("PATH", (":rel:" + second.string()).c_str());
    EXPECT_EQ(resolve_command_binary("bun"), second / "bun");
    fs::current_path(cwd);
    env.set("PATH", nullptr);
    EXPECT_FALSE(platform::find_program_on_path("bun"));
}

}  // namespace
}  // namespace quorvane
