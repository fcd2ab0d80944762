#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/reader_pool.h"
#include "support/child_run.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

std::int64_t read_value(const Database& db) {
    auto reader = db::borrow_reader(db.path(), [&db] { return db.connect(); });
    EXPECT_TRUE(reader) << reader.error().full();
    auto st = (*reader)->prepare("SELECT v FROM t");
    EXPECT_TRUE(st) << st.error().full();
    if (!*st->step()) return -1;
    return st->int64(0);
}

// A kept reader answers what a fresh connection would: another connection's later write, and a
// store removed and made again at the same path (a kept connection would still read the old file).
TEST(ReaderPool, KeptReaderSeesLaterWritesAndNeverAReplacedFile) {
    testing::TempDir dir;
    const auto path = dir / "store.sqlite";
    Database db(path);
    {
        auto conn = db.connect();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"));
    }
    EXPECT_EQ(read_value(db), 1);

    ASSERT_TRUE(db.connect()->exec("UPDATE t SET v = 2"));
    EXPECT_EQ(read_value(db), 2);

    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    {
        auto conn = db.connect();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (3)"));
    }
    EXPECT_EQ(read_value(db), 3);

    // A reader left inside a transaction is not kept: the next one starts clean.
    {
        auto reader = db::borrow_reader(path, [&db] { return db.connect(); });
        ASSERT_TRUE(reader);
        ASSERT_TRUE((*reader)->exec("BEGIN"));
    }
    auto again = db::borrow_reader(path, [&db] { return db.connect(); });
    ASSERT_TRUE(again);
    EXPECT_FALSE((*again)->in_transaction());
}

// Another program shortens the store in place while kept readers read it: the process goes on, and
// every read begun after the cut is answered with an error. In a child, so a death is a failure here.
TEST(ReaderPool, AStoreShortenedUnderItsReadersGivesErrors) {
    constexpr int kThreads = 4;
    constexpr int kRoundsAfter = 10;
    const auto run = testing::in_child([] {
        testing::TempDir dir;
        const auto path = dir / "store.sqlite";
        Database db(path);
        {
            auto conn = db.connect();
            if (!conn || !conn->exec("CREATE TABLE t (v BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                     "FROM n WHERE i < 10000) INSERT INTO t SELECT randomblob(4000) FROM n; "
                                     "PRAGMA wal_checkpoint(TRUNCATE)"))
                return std::string("no store");
        }
        std::atomic<bool> cut{false};
        std::atomic<int> before{0}, whole_after{0}, failed_after{0};
        bool truncated = false;
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    for (int after = 0; after < kRoundsAfter;) {
                        const bool begun_after = cut.load();
                        auto reader = db::borrow_reader(db.path(), [&db] { return db.connect(); });
                        bool whole = false;
                        if (reader) {
                            auto st = (*reader)->prepare("SELECT sum(length(v)) FROM t");
                            auto row = st ? st->step() : Result<bool>(st.error());
                            whole = row && *row && st->int64(0) == 10000 * 4000;
                            if (!whole) reader->discard();
                        }
                        if (!begun_after) {
                            ++before;
                            continue;
                        }
                        ++after;
                        ++(whole ? whole_after : failed_after);
                    }
                });
            // Every thread is reading through a kept connection when the file is cut to half.
            while (before.load() < 2 * kThreads) std::this_thread::yield();
            truncated = ::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) / 2)) == 0;
            cut = true;
        }
        if (!truncated) return std::string("no truncate");
        return fmt::format("{} {}", whole_after.load(), failed_after.load());
    });
    ASSERT_NE(run.text, "the child died");
    EXPECT_EQ(run.text, fmt::format("0 {}", kThreads * kRoundsAfter));
}

}  // namespace
}  // namespace quorvane
