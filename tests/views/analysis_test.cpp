// The findings of a stored analysis read the configuration of the Codex home they are given, and
// nothing else: not the environment's Codex home, not a config.toml in the working directory.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "db/analysis_repository.h"
#include "db/session_repository.h"
#include "models/parsed_session.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"
#include "views/analysis.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

void write_config(const fs::path& home, const std::string& text) {
    fs::create_directories(home);
    std::ofstream(home / "config.toml") << text;
}

// Restores the working directory however the test ends.
struct ScopedCwd {
    explicit ScopedCwd(const fs::path& dir) : before(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(before); }
    fs::path before;
};

bool has_def002(const AnalysisRecord& record) {
    for (const auto& finding : record.findings)
        if (finding.rule_id == "DEF-002") return true;
    return false;
}

TEST(AnalysisView, FindingsReadTheGivenCodexHomeOnly) {
    TempStore store;
    ParsedSession s;
    s.id = "s1";
    s.cwd = "/repo";
    s.source_path = "/codex/sessions/s1.jsonl";
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), s).ok());

    const fs::path given = store.dir() / "given-codex";
    write_config(given, "spark_parallelism = 4\n");
    // A home the environment names and a working directory that both hold a config the findings
    // must not see.
    const fs::path environment_home = store.dir() / "environment-codex";
    write_config(environment_home, "spark_parallelism = 9\n");
    write_config(store.dir() / "cwd", "spark_parallelism = 9\n");
    ScopedEnv env;
    env.set("CODEX_HOME", environment_home.c_str());
    ScopedCwd cwd(store.dir() / "cwd");

    struct Case {
        std::string id;
        fs::path home;
        std::optional<std::int64_t> spark;
    };
    const std::vector<Case> cases{
        {"given home", given, 4},
        {"home without a config", store.dir() / "bare-codex", std::nullopt},
        {"no home at all", fs::path(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto input = build_analysis_input(store.db(), "s1", c.home);
        ASSERT_TRUE(input.ok()) << input.error().full();
        EXPECT_EQ(input->codex_config_signals.spark_value, c.spark);
        auto record = insert_analysis_from_summary(store.db(), "s1", "# Summary\nx\n", c.home);
        ASSERT_TRUE(record.ok()) << record.error().full();
        EXPECT_EQ(has_def002(*record), c.spark.has_value());
    }
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// The agent may leave anything at out/summary.md: only a regular file of its own is read, and
// nothing there can make the state read wait, allocate without end or show a file from elsewhere.
TEST(AnalysisView, TheSummaryIsReadOnlyAsAFileOfItsOwn) {
    TempStore store;
    TempDir outside;
    std::ofstream(outside / "secret.md") << "# Outside\nnot the agent's";
    struct Case {
        const char* id;
        std::function<void(const fs::path&)> plant;
        std::optional<std::size_t> sections;  // none: the state read fails
    };
    const Case cases[] = {
        {"regular file", [](const fs::path& p) { std::ofstream(p) << "# Summary\nDone."; }, 1},
        {"nothing there", [](const fs::path&) {}, 0},
        {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt},
        {"link outside", [&](const fs::path& p) { fs::create_symlink(outside / "secret.md", p); }, std::nullopt},
        {"second name of a file outside", [&](const fs::path& p) { fs::create_hard_link(outside / "secret.md", p); },
         std::nullopt},
        {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
        {"over the cap", [](const fs::path& p) {
             std::ofstream(p) << "# Summary\n";
             fs::resize_file(p, kMaxSummaryBytes + 1);
         }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TempDir workspace;
        fs::create_directories(workspace / "out");
        const fs::path summary = workspace / "out" / "summary.md";
        c.plant(summary);
        ASSERT_TRUE(db::analysis::upsert_analysis_thread(store.db(), "s1", "t", workspace.path().string(), "/r",
                                                         summary.string(), "completed")
                        .ok());
        auto state = build_session_analysis_state(store.db(), "s1");
        if (c.sections) {
            ASSERT_TRUE(state.ok()) << state.error().message();
            EXPECT_EQ(state->summary_sections.size(), *c.sections);
            continue;
        }
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().message(), "failed to read analysis summary at " + summary.string());
    }
}

}  // namespace
}  // namespace quorvane::testing
