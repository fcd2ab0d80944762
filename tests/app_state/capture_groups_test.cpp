#include <gtest/gtest.h>

#include "app_state/capture.h"
#include "codex/codex_home.h"
#include "core/json.h"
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

// Files parsed on several threads are stored in listing order by the one writer, so the store
// and the pass's result equal a single-threaded pass's, also where order decides: a call id two
// files share goes to the one listed first, and an unparsable file among them is skipped.
TEST(CaptureGroups, ParallelParseStoresWhatOneThreadStores) {
    auto id = [](int n) { return fmt::format("{:08x}-0000-7000-8000-000000000000", 0x01990000 + n); };
    testing::TempDir home;
    const auto sessions = home.path() / "sessions";
    for (int n = 0; n < 60; ++n) {
        const auto file = testing::day_file(sessions, fmt::format("2026/12/{:02}", 1 + n % 9), id(n));
        testing::write_session_file(file, id(n), n % 7);
        testing::append_line(file, testing::function_call_line("call_shared_" + std::to_string(n % 5)));
    }
    testing::append_line(sessions / "2026/12/03/broken.jsonl", R"({"type":"event_msg","payload":{"type":"x"}})");

    std::string rows[2], results[2];
    for (int run = 0; run < 2; ++run) {
        testing::TempStore store;
        AppState state;
        state.database = store.db();
        state.codex_home = home.path();
        std::size_t unparsable = 0;
        CaptureOptions options;
        options.parse_threads = run == 0 ? 1 : 4;
        options.unparsable = [&](const std::filesystem::path&, const Error&) { ++unparsable; };
        auto result = sync_all(state, {}, options);
        ASSERT_TRUE(result) << result.error().full();
        EXPECT_EQ(result->imported_sessions, 60u);
        EXPECT_EQ(unparsable, 1u);
        rows[run] = testing::capture_rows(store.db());
        results[run] = compact_json(OrderedJson(*result));
    }
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(results[1], results[0]);
}

// The upload queue a grouped pass writes (its versions queued when each group commits) holds
// the rows, in the order of their ids, that queuing the sessions one by one as they are stored
// leaves; a file queued before keeps its one version.
TEST(CaptureGroups, QueueOfAGroupedPassIsTheQueueOfSessionsStoredOneByOne) {
    auto id = [](int n) { return fmt::format("{:08x}-0000-7000-8000-000000000000", 0x01990000 + n); };
    testing::TempDir home;
    const auto sessions = home.path() / "sessions";
    for (int n = 0; n < 300; ++n)
        testing::write_session_file(testing::day_file(sessions, fmt::format("2026/12/{:02}", 1 + n % 9), id(n)), id(n),
                                    n % 3);
    auto queue = [](const Database& db) {
        auto conn = db.connect();
        EXPECT_TRUE(conn);
        auto st = conn->prepare(
            "SELECT m.session_id, m.session_version_sha256, m.source_path, m.source_path_fingerprint, "
            "m.uncompressed_bytes, m.source_file_size, o.outbox_status, o.id - m.id FROM cloud_sync_session_manifests m "
            "JOIN cloud_sync_upload_outbox o ON o.session_manifest_id = m.id ORDER BY m.id");
        EXPECT_TRUE(st);
        std::string out;
        while (*st->step())
            for (int c = 0; c < st->column_count(); ++c) out += st->text(c) + (c + 1 < st->column_count() ? "|" : "\n");
        return out;
    };
    std::string queues[2];
    for (int run = 0; run < 2; ++run) {
        testing::TempStore store;
        AppState state;
        state.database = store.db();
        state.codex_home = home.path();
        // One file is queued before the pass, so the pass finds its version queued already.
        const auto first = list_session_files(home.path());
        ASSERT_EQ(first.size(), 300u);
        ASSERT_TRUE(sync_file(state, first[7]));
        if (run == 0) {
            for (const auto& file : first) ASSERT_TRUE(sync_file(state, file));
        } else {
            auto result = sync_all(state);
            ASSERT_TRUE(result) << result.error().full();
            EXPECT_EQ(result->imported_sessions, 299u);
        }
        EXPECT_EQ(testing::count_rows(store.db(), "cloud_sync_session_manifests"), 300);
        EXPECT_EQ(testing::count_rows(store.db(), "cloud_sync_upload_outbox"), 300);
        queues[run] = queue(store.db());
    }
    EXPECT_EQ(queues[1], queues[0]);
}

}  // namespace
}  // namespace quorvane
