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

// Another program shortens the store in place under kept readers: every read of the lost half
// is answered with an error and the process goes on. In a child, so a death is a failure here.
TEST(ReaderPool, AStoreShortenedUnderItsKeptReadersGivesErrors) {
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
        constexpr int kThreads = 4;
        constexpr int kRounds = 10;
        std::atomic<int> read{0}, failed{0};
        const auto rounds = [&](int count) {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    for (int r = 0; r < count; ++r) {
                        auto reader = db::borrow_reader(db.path(), [&db] { return db.connect(); });
                        if (!reader) {
                            ++failed;
                            continue;
                        }
                        auto st = (*reader)->prepare("SELECT sum(length(v)) FROM t");
                        auto row = st ? st->step() : Result<bool>(st.error());
                        if (row && *row && st->int64(0) == 10000 * 4000) {
                            ++read;
                        } else {
                            ++failed;
                            reader->discard();
                        }
                    }
                });
        };
        rounds(1);  // every thread's reader read the whole file once and is kept
        if (read != kThreads) return fmt::format("{} of {} whole reads before the cut", read.load(), kThreads);
        read = 0;
        if (::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) / 2)) != 0)
            return std::string("no truncate");
        rounds(kRounds);
        return fmt::format("{} {}", read.load(), failed.load());
    });
    ASSERT_NE(run.text, "the child died");
    EXPECT_EQ(run.text, fmt::format("0 {}", 4 * 10));
}

}  // namespace
}  // namespace quorvane
