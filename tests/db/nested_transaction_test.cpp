/*
 * Nests transactions on one connection to a temporary store and reads the table back through that
 * connection to see which inserts lasted. In the first round an inner transaction fails and the
 * outer one still commits; in the second a trigger rolls back everything.
 */
#include <gtest/gtest.h>

#include "support/temp_store.h"

namespace quorvane {
namespace {

std::vector<std::int64_t> values(db::Connection& conn) {
    std::vector<std::int64_t> out;
    auto st = conn.prepare("SELECT v FROM t ORDER BY v");
    while (*st->step()) out.push_back(st->int64(0));
    return out;
}

// A transaction opened inside another runs under a savepoint: a failing one is undone alone and
// the outer transaction goes on; an error that ends the whole transaction leaves nothing.
TEST(Transaction, InsideAnotherRunsUnderASavepoint) {
    testing::TempStore store;
    auto conn = store.connect();
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER)"));

    auto outer = conn.transaction([&]() -> Status {
        TRY_STATUS(conn.execute("INSERT INTO t VALUES (1)"));
        // The refusal is checked but not returned, so the outer transaction goes on. Row 2 is
        // undone with its savepoint, rows 1 and 3 are committed.
        auto refused = conn.transaction([&]() -> Status {
            TRY_STATUS(conn.execute("INSERT INTO t VALUES (2)"));
            return Error("inner refused");
        });
        EXPECT_FALSE(refused);
        EXPECT_TRUE(conn.in_transaction());
        return conn.transaction([&]() -> Status { return conn.execute("INSERT INTO t VALUES (3)"); });
    });
    ASSERT_TRUE(outer) << outer.error().full();
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(values(conn), (std::vector<std::int64_t>{1, 3}));

    // The trigger lets 4 through and fires on 5, so the outer transaction has a row to lose.
    // RAISE(ROLLBACK) ends the whole transaction, savepoint included.
    ASSERT_TRUE(conn.exec("DELETE FROM t; CREATE TRIGGER end_all BEFORE INSERT ON t WHEN NEW.v = 5 "
                          "BEGIN SELECT RAISE(ROLLBACK, 'ended'); END;"));
    auto ended = conn.transaction([&]() -> Status {
        TRY_STATUS(conn.execute("INSERT INTO t VALUES (4)"));
        return conn.transaction([&]() -> Status { return conn.execute("INSERT INTO t VALUES (5)"); });
    });
    ASSERT_FALSE(ended);
    EXPECT_NE(ended.error().full().find("ended"), std::string::npos) << ended.error().full();
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(values(conn), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace quorvane
