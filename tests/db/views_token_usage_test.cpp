/*
 * Checks how session rows are turned into token totals per local calendar day, and how the edges
 * of such a day are found when a zone changes its clocks. The tests build rows in memory with a
 * small helper and pass a fixed instant and named zone as the current time, so those results do
 * not depend on the machine's clock or TZ setting. Some go through the full snapshot with its
 * named ranges, others ask for one range of a given length or only for a day's bounds. The last
 * test differs: it changes the process-wide TZ variable and puts it back at the end.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "models/session_views.h"
#include "views/token_usage.h"

namespace quorvane {
namespace {

// An unknown name makes locate_zone throw instead of returning null. The zone belongs to the
// library's database, so callers must not delete it.
const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

// The parsed instant is dereferenced without a check, so the text must be a valid RFC 3339 time.
LocalNow at(const char* instant, const char* zone_name) {
    return LocalNow{*parse_rfc3339_instant(instant), zone(zone_name)};
}

// An absent updated or started time is nullopt, which is a different case from text that is
// present but does not parse. The default import time lies years before the dates used here, so it
// cannot place a row inside a 7-day range by accident.
SessionSnapshotRow row(std::string project, std::string originator, std::optional<std::string> updated,
                       std::int64_t tokens, std::optional<std::string> started = std::nullopt,
                       std::string imported = "2020-01-01T00:00:00+00:00") {
    SessionSnapshotRow r;
    r.project_name = std::move(project);
    r.originator = std::move(originator);
    r.updated_at = std::move(updated);
    r.started_at = std::move(started);
    r.imported_at = std::move(imported);
    r.total_tokens = tokens;
    return r;
}

TEST(TokenUsage, EmptyRowsGiveEmptyBucketsAndOneDayAll) {
    auto snapshot = build_token_usage_snapshot({}, at("2026-03-10T12:00:00+00:00", "America/Los_Angeles"));
    OrderedJson j = snapshot;
    std::vector<std::string> keys;
    for (auto& [k, v] : j["ranges"].items()) keys.push_back(k);
    // The ranges are keyed in plain string order, so "30d" precedes "3m" and "7d", while
    // supportedRanges below keeps its own order.
    EXPECT_EQ(keys, (std::vector<std::string>{"30d", "3m", "7d", "all"}));
    EXPECT_EQ(j["defaultRange"], "7d");
    EXPECT_EQ(j["supportedRanges"], OrderedJson::parse(R"(["7d","30d","3m"])"));
    EXPECT_EQ(j["supportedGroupModes"], OrderedJson::parse(R"(["project","originator","none"])"));
    // The reported range is the day count, not the key: "3m" gives "90d", and "all" without rows
    // shrinks to today alone, "1d".
    for (const auto& [key, days] : std::vector<std::pair<std::string, std::size_t>>{
             {"7d", 7}, {"30d", 30}, {"3m", 90}, {"all", 1}}) {
        const auto& range = snapshot.ranges.at(key);
        EXPECT_EQ(range.buckets.size(), days) << key;
        EXPECT_EQ(range.range, std::to_string(days) + "d") << key;
        EXPECT_EQ(range.total_tokens, 0) << key;
        EXPECT_TRUE(range.projects.empty() && range.originators.empty()) << key;
        EXPECT_EQ(range.end_date, "2026-03-10") << key;
        EXPECT_EQ(range.buckets.back().date_key, "2026-03-10") << key;
    }
    // Both ends are included, so seven days ending on Mar 10 start on Mar 4.
    EXPECT_EQ(snapshot.ranges.at("7d").start_date, "2026-03-04");
    EXPECT_EQ(snapshot.ranges.at("7d").buckets.front().label, "Mar 4");
    // Member order of one bucket as the page reads it.
    std::vector<std::string> members;
    for (auto& [k, v] : j["ranges"]["7d"]["buckets"][0].items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"dateKey", "label", "startAt", "endAt", "totalTokens",
                                                 "sessionCount", "projects", "originators"}));
}

TEST(TokenUsage, LocalDateDecidesTheBucket) {
    // 23:30 on Mar 10 in Los Angeles is 07:30 UTC on Mar 11.
    std::vector<SessionSnapshotRow> rows{row("p", "cli", "2026-03-11T06:30:00+00:00", 10)};
    // Daylight time puts Los Angeles seven hours behind UTC here, so the row is at 23:30 and the
    // current time at 23:45, both on Mar 10 locally. Grouping by UTC date would give Mar 11.
    auto range = build_token_usage_range_snapshot(rows, 7, at("2026-03-11T06:45:00+00:00", "America/Los_Angeles"));
    EXPECT_EQ(range.end_date, "2026-03-10");
    EXPECT_EQ(range.buckets.back().total_tokens, 10);
    EXPECT_EQ(range.session_count, 1);
}

TEST(TokenUsage, SeriesOrderTiesAndZeroTokenProjects) {
    const auto now = at("2026-03-10T12:00:00+00:00", "UTC");
    std::vector<SessionSnapshotRow> rows{
        row("alpha", "b", "2026-03-10T01:00:00+00:00", 50),
        row("Alpha", "a", "2026-03-10T02:00:00+00:00", 50),
        row("Zero", "a", "2026-03-09T02:00:00+00:00", 0),
        row("Big", "a", "2026-03-09T03:00:00+00:00", 70),
        // Present but malformed updated-at: the valid started-at is not used.
        row("Lost", "a", "yesterday", 999, "2026-03-09T03:00:00+00:00"),
        // Later than today and older than the range: ignored.
        row("Future", "a", "2026-03-11T03:00:00+00:00", 5),
        row("Old", "a", "2026-02-01T03:00:00+00:00", 5),
    };
    auto range = build_token_usage_range_snapshot(rows, 7, now);
    std::vector<std::string> names;
    for (const auto& p : range.projects) names.push_back(p.project_name);
    // Larger totals come first: Big has 70, the two projects tied at 50 follow by name with the
    // capital first, and Zero stays in the list with 0.
    EXPECT_EQ(names, (std::vector<std::string>{"Big", "Alpha", "alpha", "Zero"}));
    EXPECT_EQ(range.projects.back().total_tokens, 0);
    // A series holds one value per bucket, oldest first, so index 6 is today and index 5
    // yesterday.
    EXPECT_EQ(range.projects.back().values, std::vector<std::int64_t>(7, 0));
    const auto& today = range.buckets[6];
    ASSERT_EQ(today.projects.size(), 2u);
    EXPECT_EQ(today.projects[0].project_name, "Alpha");
    EXPECT_EQ(today.projects[1].project_name, "alpha");
    const auto& yesterday = range.buckets[5];
    EXPECT_EQ(yesterday.session_count, 2);  // the zero-token session still counts
    // Unlike the range's list, a bucket's project list leaves out projects with no tokens that
    // day.
    ASSERT_EQ(yesterday.projects.size(), 1u);
    EXPECT_EQ(yesterday.projects[0].project_name, "Big");
    // 50 + 50 + 0 + 70 from the four rows that count; Lost, Future and Old add neither tokens nor
    // sessions.
    EXPECT_EQ(range.total_tokens, 170);
    EXPECT_EQ(range.session_count, 4);
    ASSERT_EQ(range.originators.size(), 2u);
    // Originator "a" leads with 50 + 0 + 70 = 120 against 50 for "b".
    EXPECT_EQ(range.originators[0].originator, "a");
    EXPECT_EQ(range.originators[0].values[5], 70);
}

// One local date in a zone with the exact text expected for its bounds. The end is the start of
// the next day, and each bound carries the offset in force at that moment, so the two offsets can
// differ.
struct BoundsCase {
    const char* id;
    const char* zone;
    date::year_month_day day;
    const char* start;
    const char* end;
};

TEST(TokenUsage, DayBoundsAcrossClockChanges) {
    using namespace date::literals;
    const BoundsCase cases[] = {
        {"plain-utc", "UTC", 2026_y / 3 / 8, "2026-03-08T00:00:00+00:00", "2026-03-09T00:00:00+00:00"},
        {"spring-forward-23h", "America/Los_Angeles", 2026_y / 3 / 8, "2026-03-08T00:00:00-08:00",
         "2026-03-09T00:00:00-07:00"},
        {"fall-back-25h", "America/Los_Angeles", 2026_y / 11 / 1, "2026-11-01T00:00:00-07:00",
         "2026-11-02T00:00:00-08:00"},
        {"half-hour-offset", "Asia/Kolkata", 2026_y / 3 / 8, "2026-03-08T00:00:00+05:30",
         "2026-03-09T00:00:00+05:30"},
        {"berlin-summer", "Europe/Berlin", 2026_y / 3 / 29, "2026-03-29T00:00:00+01:00",
         "2026-03-30T00:00:00+02:00"},
        // Midnight falls into the gap: the first instant after it, with its own offset.
        {"midnight-gap", "America/Santiago", 2026_y / 9 / 5, "2026-09-05T00:00:00-04:00",
         "2026-09-06T01:00:00-03:00"},
        // Midnight repeated by the change back: the earlier instant.
        {"midnight-twice", "America/Havana", 2026_y / 11 / 1, "2026-11-01T00:00:00-04:00",
         "2026-11-02T00:00:00-05:00"},
    };
    for (const auto& c : cases) {
        auto [start, end] = build_local_day_bounds(c.day, zone(c.zone));
        EXPECT_EQ(start, c.start) << c.id;
        EXPECT_EQ(end, c.end) << c.id;
    }
    auto [s, e] = build_local_day_bounds(2026_y / 3 / 8, zone("America/Los_Angeles"));
    // Comparing instants shows the real length: 08:00 UTC on Mar 8 to 07:00 UTC on Mar 9 is 23
    // hours.
    EXPECT_EQ(*parse_rfc3339_instant(e) - *parse_rfc3339_instant(s), std::chrono::hours(23));
    auto [s2, e2] = build_local_day_bounds(2026_y / 11 / 1, zone("America/Los_Angeles"));
    EXPECT_EQ(*parse_rfc3339_instant(e2) - *parse_rfc3339_instant(s2), std::chrono::hours(25));
}

TEST(TokenUsage, DaysStepByCalendarDateOverAChange) {
    // The 30 days span the change on Mar 8. Stepping back by a fixed 24 hours would shift the
    // earlier midnights by an hour.
    auto range = build_token_usage_range_snapshot({}, 30, at("2026-03-20T12:00:00+00:00", "America/Los_Angeles"));
    ASSERT_EQ(range.buckets.size(), 30u);
    // Each day must begin at exactly the text that ended the previous one, leaving no gap or
    // overlap.
    for (std::size_t i = 1; i < range.buckets.size(); ++i)
        EXPECT_EQ(range.buckets[i].start_at, range.buckets[i - 1].end_at) << i;
    EXPECT_EQ(range.buckets.front().date_key, "2026-02-19");
}

TEST(TokenUsage, AllRangeStartsAtTheEarliestLocalDate) {
    // 01:00 UTC on Mar 1 is Feb 28 in Los Angeles: the "all" range begins there and counts it.
    std::vector<SessionSnapshotRow> rows{row("p", "o", "2026-03-01T01:00:00+00:00", 7),
                                         row("p", "o", std::nullopt, 3, std::nullopt, "not a time")};
    auto snapshot = build_token_usage_snapshot(rows, at("2026-03-10T20:00:00+00:00", "America/Los_Angeles"));
    const auto& all = snapshot.ranges.at("all");
    EXPECT_EQ(all.start_date, "2026-02-28");
    // Feb 28 plus the ten days of Mar 1 to 10 makes 11. The second row has no usable time, so it
    // neither moves the start nor adds its 3 tokens.
    EXPECT_EQ(all.range, "11d");
    EXPECT_EQ(all.session_count, 1);
    EXPECT_EQ(all.total_tokens, 7);
    EXPECT_EQ(snapshot.ranges.at("3m").range, "90d");
}

TEST(TokenUsage, LocalZoneFollowsTzOnEveryCall) {
    const char* saved = std::getenv("TZ");
    // Copied before the first setenv, which may invalidate the text getenv returned. Afterwards
    // the pointer only tells whether TZ was set at all.
    std::string saved_value = saved ? saved : "";
    for (const char* name : {"America/Los_Angeles", "Asia/Kolkata", "Europe/Berlin", "UTC"}) {
        ::setenv("TZ", name, 1);
        ASSERT_NE(local_time_zone(), nullptr);
        EXPECT_EQ(local_time_zone()->name(), name);
    }
    ::setenv("TZ", ":Europe/Berlin", 1);
    EXPECT_EQ(local_time_zone()->name(), "Europe/Berlin");
    // An unset TZ is removed again, since setting it to an empty string would be a different
    // state.
    if (saved) ::setenv("TZ", saved_value.c_str(), 1);
    else ::unsetenv("TZ");
}

}  // namespace
}  // namespace quorvane
