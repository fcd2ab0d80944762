/*
 * Checks which stored usage reading is reported for the OpenCode key found in the home directory's
 * auth.json. The single test moves one store through successive states: no key file, a key with no
 * reading, readings under other keys, then two readings under the live key. Readings are filed
 * under the SHA-256 hex of a key, which is also the account key reported. Each stage builds on the
 * rows left by the previous one, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include "core/hash.h"
#include "core/json.h"
#include "db/opencode_repository.h"
#include "opencode/bridge_test_support.h"
#include "opencode/usage.h"
#include "support/temp_store.h"

using namespace quorvane;
using quorvane::testing::TempDir;
using quorvane::testing::TempStore;
using quorvane::testing::write_text;

namespace {

// The three reset times come first, then the capture time, then the primary, weekly and monthly
// percentages. Only the capture time and the weekly figure vary, so a weekly value identifies the
// reading it came from.
ExtensionUsageUpdate reading(const std::string& captured_at, double weekly) {
    return {"2026-12-16T15:00:00Z", "2026-12-20T00:00:00Z", "2027-01-01T00:00:00Z", captured_at, 10, weekly, 30};
}

}  // namespace

TEST(OpenCodeUsage, OnlyTheLiveKeysOwnReadingElseUnavailable) {
    TempStore store;
    TempDir dir;
    const auto home = dir / ".opencode";
    const Database& db = store.db();
    // Nothing has been written under the home directory yet, so this is an error. Once a key
    // exists, a missing reading is a successful result with status "unavailable".
    EXPECT_EQ(opencode::refresh_current_usage(home, db).error().message(), "No authenticated OpenCode account found");

    write_text(home / "auth.json", R"({"OPENCODE_API_KEY":"sk-live"})");
    const std::string live = sha256_hex("sk-live");
    auto none = opencode::refresh_current_usage(home, db);
    ASSERT_TRUE(none.ok());
    OrderedJson j = *none;
    EXPECT_EQ(j["accountKey"], live);
    EXPECT_EQ(j["status"], "unavailable");
    EXPECT_EQ(j["authMode"], "browser_extension");
    EXPECT_EQ(j["planType"], "go");
    EXPECT_EQ(j["primaryUsedPercent"], nullptr);
    EXPECT_EQ(j["monthlyWindowMinutes"], nullptr);
    EXPECT_EQ(j["hasCredits"], nullptr);
    EXPECT_EQ(j["errorMessage"], "No OpenCode usage has been captured from browser extension yet.");
    EXPECT_TRUE(parse_rfc3339_instant(j["fetchedAt"].get<std::string>()));

    // Readings of other keys (another account's, the bridge's fallback key) are not this account's.
    ASSERT_TRUE(db::opencode::upsert_opencode_extension_usage(db, "fallback",
                                                              reading("2026-12-16T10:00:00+02:00", 1)).ok());
    // Captured at 09:30Z, later than either live reading stored below, while the fallback's
    // 10:00+02:00 is 08:00Z. Picking the newest row regardless of key would therefore return the
    // wrong account.
    ASSERT_TRUE(db::opencode::upsert_opencode_extension_usage(db, sha256_hex("sk-other"),
                                                              reading("2026-12-16T09:30:00Z", 2)).ok());
    auto still_none = opencode::refresh_current_usage(home, db);
    ASSERT_TRUE(still_none.ok());
    EXPECT_EQ(still_none->account_key, live);
    EXPECT_EQ(still_none->status, "unavailable");
    EXPECT_EQ(still_none->secondary_used_percent, std::nullopt);

    ASSERT_TRUE(db::opencode::upsert_opencode_extension_usage(db, live, reading("2026-12-16T08:00:00Z", 5)).ok());
    const auto first_id = db::opencode::get_latest_opencode_extension_usage(db, live).value()->id;
    // This capture time is an hour earlier than the stored one, yet it still replaces it: the last
    // write wins, not the latest capture. The unchanged id shows that the key's row is updated in
    // place.
    ASSERT_TRUE(db::opencode::upsert_opencode_extension_usage(db, live, reading("2026-12-16T07:00:00Z", 7)).ok());
    const auto replaced = db::opencode::get_latest_opencode_extension_usage(db, live).value();
    EXPECT_EQ(replaced->id, first_id);
    EXPECT_EQ(replaced->fetched_at, "2026-12-16T07:00:00Z");

    // Comparing the serialized text also checks field order. The 7.0 comes from the second live
    // reading, and fetchedAt is its capture time rather than the time of this call. The windows of
    // 300, 10080 and 43200 minutes are 5 hours, 7 days and 30 days.
    OrderedJson own = opencode::refresh_current_usage(home, db).value();
    EXPECT_EQ(compact_json(own),
              compact_json(OrderedJson::parse(fmt::format(
                  R"({{"accountKey":"{}","fetchedAt":"2026-12-16T07:00:00Z","authMode":"browser_extension",)"
                  R"("planType":"go","status":"available","primaryUsedPercent":10.0,"primaryWindowMinutes":300,)"
                  R"("primaryResetsAt":"2026-12-16T15:00:00Z","secondaryUsedPercent":7.0,)"
                  R"("secondaryWindowMinutes":10080,"secondaryResetsAt":"2026-12-20T00:00:00Z",)"
                  R"("monthlyUsedPercent":30.0,"monthlyWindowMinutes":43200,"monthlyResetsAt":"2027-01-01T00:00:00Z",)"
                  R"("hasCredits":false,"unlimitedCredits":false,"creditsBalance":null,"errorMessage":null}})",
                  live))));
}
