// The findings verb prints what the analysis store would keep for a session, read from outside.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>

#include "codex/session_parser.h"
#include "core/json.h"
#include "db/session_repository.h"
#include "support/golden.h"
#include "support/temp_store.h"
#include "views/analysis.h"
#include "build_paths.h"

namespace quorvane {
namespace {

struct VerbRun {
    // -1 when the process did not exit by itself, for instance when a signal ended it.
    int exit_code;
    std::string out;
};

// Runs the verb through the shell with stderr merged into the output, so error texts can be
// checked too. Paths and the id stand in single quotes and must not contain one.
VerbRun run_findings(const testing::TempStore& store, const std::string& session_id) {
    const std::string line = std::string(QUORVANE_DEV_BINARY) + " findings --data-dir '" + store.dir().string() +
                             "' --codex-home '" + (store.dir() / "no-codex").string() + "' '" + session_id + "' 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // Reading to the end comes first, so the child is never blocked on a full pipe; pclose then
    // waits for it and returns a wait status, not the exit code itself.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(FindingsVerb, PrintsTheFindingsTheStoreKeeps) {
    testing::TempStore store;
    const auto real = testing::real_session_files().front();
    auto parsed = parse_session_file(real.file, real.codex_home);
    ASSERT_TRUE(parsed.ok()) << parsed.error().full();
    // The verb is a separate process and finds the session by id in the store, so the session has
    // to be written first.
    ASSERT_TRUE(db::sessions::upsert_session(store.db(), *parsed).ok());

    const VerbRun run = run_findings(store, parsed->id);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    auto printed = parse_json_ordered(run.out);
    ASSERT_TRUE(printed.ok()) << run.out;

    // The analysis is stored after the verb has run, so the printed findings cannot have been read
    // back from this row.
    ASSERT_TRUE(insert_analysis_from_summary(store.db(), parsed->id, "# Summary\nx\n", store.dir() / "no-codex").ok());
    auto conn = store.connect();
    auto st = conn.prepare("SELECT findings_json FROM analyses");
    ASSERT_TRUE(st.ok() && *st->step());
    EXPECT_EQ(*printed, *parse_json_ordered(st->text(0)));
    // The order-keeping parse makes the first key meaningful here.
    EXPECT_EQ(printed->front().begin().key(), "rule_id");

    const VerbRun unknown = run_findings(store, "no-such-session");
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "Query returned no rows\n");
}

}  // namespace
}  // namespace quorvane
