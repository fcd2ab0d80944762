#include <gtest/gtest.h>

#include "app_state/capture.h"
#include "support/codex_fixture.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::count_rows;

// A full capture commits its sessions in groups. A session that fails inside a group must be
// stored not at all, and every other file of the pass whole, whether the failure undid one
// statement (ABORT) or ended the transaction the group shares (ROLLBACK).
TEST(CaptureGroups, AFailingSessionLeavesEveryOtherFileStoredWhole) {
    constexpr int kFiles = 40;
    constexpr int kRefused = 17;
    auto id = [](int n) { return fmt::format("{:08x}-0000-7000-8000-000000000000", 0x01990000 + n); };

    for (const char* kind : {"ABORT", "ROLLBACK"}) {
        SCOPED_TRACE(kind);
        testing::TempStore store;
        testing::TempDir home;
        AppState state;
        state.database = store.db();
        state.codex_home = home.path() / ".codex";
        for (int n = 0; n < kFiles; ++n)
            testing::write_session_file(testing::day_file(state.codex_home / "sessions", "2026/12/15", id(n)), id(n), 2);

        // Refusing a call, after the session row was written, shows that the row is undone too.
        auto conn = store.connect();
        ASSERT_TRUE(conn.exec(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON tool_calls WHEN NEW.session_id = '{}' "
                                          "BEGIN SELECT RAISE({}, 'call refused'); END;",
                                          id(kRefused), kind)));
        auto result = sync_all(state);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().full().find("call refused"), std::string::npos) << result.error().full();
        EXPECT_EQ(count_rows(store.db(), "sessions"), kFiles - 1);
        EXPECT_EQ(count_rows(store.db(), "tool_calls"), 2 * (kFiles - 1));
        EXPECT_EQ(count_rows(store.db(), "session_file_fingerprints"), kFiles - 1);
        EXPECT_EQ(count_rows(store.db(), "sessions", fmt::format("id = '{}'", id(kRefused))), 0);

        // Only the refused file is left to import once the store accepts it.
        ASSERT_TRUE(conn.exec("DROP TRIGGER refuse"));
        auto retry = sync_all(state);
        ASSERT_TRUE(retry) << retry.error().full();
        EXPECT_EQ(retry->imported_sessions, 1u);
        EXPECT_EQ(retry->tool_calls_upserted, 2u);
        EXPECT_EQ(count_rows(store.reopen(), "tool_calls"), 2 * kFiles);
    }
}

}  // namespace
}  // namespace quorvane
