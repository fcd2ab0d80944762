/*
 * Starts the application over one session file, with the file and CODEX_HOME in place before
 * AppState::initialize because start-up itself captures, then checks what the capture commands
 * report.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_state/startup.h"
#include "support/codex_fixture.h"
#include "support/invoke.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(CaptureCommands, StartUpCapturesThenCommandsReportAndReimport) {
    testing::TempDir dir;
    fs::path codex = dir / "codex";
    testing::write_session_file(testing::day_file(codex / "sessions", "2026-12-15", "s-one"), "s-one", 2);
    setenv("CODEX_HOME", codex.c_str(), 1);
    auto state = AppState::initialize(std::make_shared<HeadlessAppHandle>(dir / "data"));
    ASSERT_TRUE(state) << state.error().full();

    // Start-up already stored the session, so a full capture finds nothing new.
    auto full = testing::invoke(*state, "sync_codex_capture", "{}");
    ASSERT_TRUE(full.ok) << full.json;
    EXPECT_EQ(full.value()["scanned_files"], 1);
    EXPECT_EQ(full.value()["imported_sessions"], 0);

    // Naming a session imports it again although it is already stored, so this counts 1 where the
    // full capture counted 0. The unknown member extra is ignored.
    auto again = testing::invoke(*state, "sync_session_capture", R"({"sessionId":"s-one","extra":[1]})");
    ASSERT_TRUE(again.ok) << again.json;
    EXPECT_EQ(again.value()["imported_sessions"], 1);
    EXPECT_EQ(again.value()["latest_session_id"], "s-one");

    // An id without a session makes the command fail instead of reporting zero imports.
    auto unknown = testing::invoke(*state, "sync_session_capture", R"({"sessionId":"s-none"})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error_text(), "session s-none was not found");
}

}  // namespace
}  // namespace quorvane
