#include <gtest/gtest.h>

#include <filesystem>

#include "db/reader_pool.h"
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

}  // namespace
}  // namespace quorvane
