/*
 * Inserts two batches of snapshots through the repository and counts what is left: 100 rows for
 * the active workspace, with a row of another workspace untouched. The store is then reopened to
 * read one row back field by field.
 */
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/process_snapshot_repository.h"
#include "models/process_snapshot.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::count_rows;

// The pids run on from first_pid, so a pid range tells the batches apart. The rows share one
// captured_at, so the time alone cannot say which are oldest.
std::vector<ProcessSnapshot> batch(int n, std::uint32_t first_pid) {
    std::vector<ProcessSnapshot> out;
    for (int i = 0; i < n; ++i)
        out.push_back({first_pid + static_cast<std::uint32_t>(i), "codex exec", "codex_cli",
                       std::uint64_t{1} << 40, "2026-12-15T10:00:00.120+00:00"});
    return out;
}

TEST(InsertProcessSnapshots, KeepsTheNewest100OfTheActiveWorkspaceOnly) {
    testing::TempStore store;
    auto conn = store.connect();
    ASSERT_TRUE(conn.execute(
        "INSERT INTO process_snapshots (workspace_id, captured_at, pid, command, memory_bytes) VALUES (?1, ?2, 1, 'x', 1)",
        "workspace-other", "2026-01-01T00:00:00+00:00"));

    ASSERT_TRUE(db::process_snapshots::insert_process_snapshots(store.db(), batch(60, 1000)));
    // 60 and 60 make 120 rows, so 20 must go: pids 1000 to 1019 of the first batch.
    ASSERT_TRUE(db::process_snapshots::insert_process_snapshots(store.db(), batch(60, 2000)));
    EXPECT_EQ(count_rows(store.db(), "process_snapshots", "workspace_id = 'workspace-personal-default'"), 100);
    EXPECT_EQ(count_rows(store.db(), "process_snapshots", "pid BETWEEN 1000 AND 1019"), 0);  // the 20 oldest went
    EXPECT_EQ(count_rows(store.db(), "process_snapshots", "pid >= 2000"), 60);
    EXPECT_EQ(count_rows(store.db(), "process_snapshots", "workspace_id = 'workspace-other'"), 1);
    EXPECT_TRUE(db::process_snapshots::insert_process_snapshots(store.db(), {}));

    Database again = store.reopen();
    auto st = again.connect();
    ASSERT_TRUE(st);
    // Pid 2059 is the last of the second batch (2000 + 59). Its memory size of 2^40 would not fit
    // in 32 bits.
    auto row = st->prepare("SELECT captured_at, command, memory_bytes FROM process_snapshots WHERE pid = 2059");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->step().value_or(false));
    EXPECT_EQ(row->text(0), "2026-12-15T10:00:00.120+00:00");
    EXPECT_EQ(row->text(1), "codex exec");
    EXPECT_EQ(row->int64(2), std::int64_t{1} << 40);
}

}  // namespace
}  // namespace quorvane
