#include <gtest/gtest.h>

#include "db/kept_statement.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

// A kept statement is prepared once per connection and lent again after each use reset, with the
// text bound in place forgotten; a second lease while the first is out gets a statement of its own.
TEST(KeptStatement, LentAgainResetWithItsParametersCleared) {
    testing::TempStore store;
    auto conn = store.connect();
    constexpr std::string_view kSql = "SELECT ?1, ?2";
    sqlite3_stmt* first = nullptr;
    {
        std::string text = "bound in place";
        auto st = db::kept_statement(conn, kSql);
        ASSERT_TRUE(st);
        first = (*st)->raw();
        ASSERT_TRUE((*st)->bind_all_in_place(text, std::int64_t{7}));
        ASSERT_TRUE(*(*st)->step());
        EXPECT_EQ((*st)->text(0), "bound in place");
        // Left with a row pending: the lease's end resets it.
    }
    {
        auto again = db::kept_statement(conn, kSql);
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)->raw(), first);
        ASSERT_TRUE(*(*again)->step());
        EXPECT_TRUE((*again)->is_null(0));
        EXPECT_TRUE((*again)->is_null(1));

        auto inner = db::kept_statement(conn, kSql);
        ASSERT_TRUE(inner);
        EXPECT_NE((*inner)->raw(), first);
        ASSERT_TRUE((*inner)->bind_all(std::int64_t{1}, std::int64_t{2}));
        ASSERT_TRUE(*(*inner)->step());
        EXPECT_EQ((*inner)->int64(1), 2);
        EXPECT_TRUE((*again)->is_null(1));
    }
    auto other = store.connect();
    auto elsewhere = db::kept_statement(other, kSql);
    ASSERT_TRUE(elsewhere);
    EXPECT_NE((*elsewhere)->raw(), first);

    // A write kept across transactions sees each one's rows.
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER)"));
    for (std::int64_t v : {1, 2, 3})
        ASSERT_TRUE(conn.transaction([&] { return db::execute_kept(conn, "INSERT INTO t VALUES (?1)", v); }));
    EXPECT_EQ(testing::count_rows(store.db(), "t"), 3);
}

}  // namespace
}  // namespace quorvane
