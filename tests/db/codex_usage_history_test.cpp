// A day of one Codex login's usage, hour by hour: its samples and every session's tokens, with
// the hour edges independent of the local time zone.
#include <ctime>

#include <gtest/gtest.h>

#include "db/codex_usage_repository.h"
#include "db/database.h"
#include "models/account_records.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

// The account whose history the tests ask for; samples of any other key must not show in it.
constexpr const char* kKey = "key-a";

// The text must be a valid RFC 3339 time, since the parsed optional is dereferenced unchecked.
SysTime at(const char* text) { return *parse_rfc3339_instant(text); }

// GoogleTest builds a new fixture for each test, so no samples or events carry over. Samples are
// written through the repository, events by raw SQL, and history() reads both back as one
// snapshot.
struct UsageHistory : ::testing::Test {
    testing::TempStore store;

    void sample(const char* account, const std::string& fetched_at, std::optional<double> primary,
                std::optional<double> secondary, std::optional<std::string> error = std::nullopt) {
        CodexUsageSnapshot s;
        s.account_key = account;
        s.fetched_at = fetched_at;
        s.auth_mode = "chat_gpt";
        s.primary_used_percent = primary;
        s.secondary_used_percent = secondary;
        s.error_message = error;
        ASSERT_TRUE(db::codex_usage::insert_codex_usage_sample(store.db(), s).ok());
    }
    // A null session stores NULL. With an input count the output count is 5, so 100 stands for 105
    // tokens. Without one both columns are NULL, and the tokens can come only from the attributes.
    void event(const char* session, const char* occurred_at, std::optional<std::int64_t> input, const char* attributes = "{}",
               const char* kind = "response.completed", const char* signal = "logs") {
        auto conn = store.connect();
        ASSERT_TRUE(conn.execute("INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, "
                                 "event_name, event_kind, input_token_count, output_token_count, correlation_source, "
                                 "attributes_json) VALUES (1, ?1, ?2, ?3, 'codex.sse_event', ?4, ?5, ?6, 'test', ?7)",
                                 std::optional<std::string>(session ? std::optional<std::string>(session) : std::nullopt),
                                 signal, occurred_at, kind, input, input ? std::optional<std::int64_t>(5) : std::nullopt,
                                 attributes)
                        .ok());
    }
    // A failure is recorded and gives an empty snapshot, whose missing points then stop the test
    // at its size check.
    CodexUsageHistorySnapshot history(SysTime now) {
        auto built = db::codex_usage::build_codex_usage_history_snapshot(store.db(), kKey, now);
        EXPECT_TRUE(built.ok()) << built.error().full();
        return built.ok() ? *built : CodexUsageHistorySnapshot{};
    }
};

TEST_F(UsageHistory, WithoutSamplesOrTelemetryTheDayIsEmptyHours) {
    // The last bucket is the hour that holds this moment, 10:00, and the first starts 23 hours
    // earlier, at 11:00 the day before.
    const auto h = history(at("2026-12-16T10:30:15.5Z"));
    EXPECT_EQ(h.status, "available");
    EXPECT_FALSE(h.latest_sample);
    ASSERT_EQ(h.points.size(), 24u);
    EXPECT_EQ(h.points.front().bucket_start_at, "2026-12-15T11:00:00+00:00");
    EXPECT_EQ(h.points.back().bucket_start_at, "2026-12-16T10:00:00+00:00");
    for (const auto& p : h.points) {
        // Counts are not negative, so a sum of zero means that all three are zero.
        EXPECT_EQ(p.total_tokens + p.session_count + p.sample_count, 0);
        EXPECT_FALSE(p.primary_used_percent_max || p.secondary_used_percent_max);
    }
    const OrderedJson j = h;
    // The keys are compared as a list because their order is part of the expected output.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"accountKey", "rangeHours", "bucketMinutes", "status", "latestSample", "points"}));
    EXPECT_EQ(j["points"][0].dump(), R"({"bucketStartAt":"2026-12-15T11:00:00+00:00","totalTokens":0,"sessionCount":0,)"
                                     R"("sampleCount":0,"primaryUsedPercentMax":null,"secondaryUsedPercentMax":null})");
}

// Hour 0 starts 2026-12-15T11:00Z, hour 22 is 09:00 and hour 23 is 10:00 on the 16th.
TEST_F(UsageHistory, SamplesAndTokensFallInTheirUtcHourWhateverTheLocalZone) {
    sample(kKey, "2026-12-15T10:59:59.999999+00:00", 99, 99);  // a moment before the first hour
    sample(kKey, format_fixed_timestamp(at("2026-12-15T11:00:00Z")), 10, 20);
    // The later sample of this hour has the lower primary value and no secondary one. The expected
    // 35 and 5 are therefore maxima taken for each column, not the last sample's values.
    sample(kKey, format_fixed_timestamp(at("2026-12-16T09:59:59Z")), 30, std::nullopt);
    sample(kKey, format_fixed_timestamp(at("2026-12-16T09:15:00Z")), 35, 5);
    sample(kKey, "2026-12-16T10:00:00+00:00", std::nullopt, std::nullopt);  // fewer digits, same hour key
    sample(kKey, format_fixed_timestamp(at("2026-12-16T10:05:00Z")), std::nullopt, std::nullopt, "Usage request failed");
    // Newer than all samples of key-a: if accounts were mixed, this would become the latest sample
    // and hide the error.
    sample("key-b", format_fixed_timestamp(at("2026-12-16T10:06:00Z")), 80, 80);

    event("s1", "2026-12-16T09:10:00.000Z", 100);                           // 100 + 5 output
    event("s2", "2026-12-16T09:20:00.000Z", std::nullopt,
          R"({"input_token_count":40,"output_token_count":"2","reasoning_token_count":3})");  // 45
    event(nullptr, "2026-12-16T09:30:00.000Z", 10);                         // tokens, no session
    event("s3", "2026-12-16T14:45:00+05:30", 1);                            // 09:15Z: the exporter's own offset
    event("s4", "2026-12-15T10:59:59.999Z", 1000);                          // before the first hour
    // This event and the next lie in a counted hour but have the wrong kind or the wrong signal,
    // so their 1000 tokens must not appear.
    event("s5", "2026-12-16T09:40:00.000Z", 1000, "{}", "response.created");
    event("s6", "2026-12-16T09:40:00.000Z", 1000, "{}", "response.completed", "metrics");
    // Attributes that can't be parsed must not cost the event its column counts, 7 + 5 = 12.
    event("s7", "2026-12-15T11:00:00.000Z", 7, "not json");

    // Both zones are half an hour off the full UTC hours, so buckets cut at local hours would
    // split the samples differently.
    for (const char* zone : {"Asia/Kolkata", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        // Changing TZ is not enough by itself: tzset() makes the C library take up the new zone.
        testing::ScopedEnv tz("TZ", zone);
        ::tzset();
        const auto h = history(at("2026-12-16T10:30:00Z"));
        ::tzset();
        ASSERT_EQ(h.points.size(), 24u);
        // The newest sample of the account holds an error message, and that decides the status of
        // the whole day.
        EXPECT_EQ(h.status, "error");
        ASSERT_TRUE(h.latest_sample);
        EXPECT_EQ(h.latest_sample->error_message, "Usage request failed");

        const auto& first = h.points[0];
        EXPECT_EQ(first.bucket_start_at, "2026-12-15T11:00:00+00:00");
        EXPECT_EQ(first.sample_count, 1);
        EXPECT_EQ(first.primary_used_percent_max, 10);
        EXPECT_EQ(first.secondary_used_percent_max, 20);
        EXPECT_EQ(first.total_tokens, 12);
        EXPECT_EQ(first.session_count, 1);

        const auto& nine = h.points[22];
        EXPECT_EQ(nine.bucket_start_at, "2026-12-16T09:00:00+00:00");
        EXPECT_EQ(nine.sample_count, 2);
        EXPECT_EQ(nine.primary_used_percent_max, 35);
        EXPECT_EQ(nine.secondary_used_percent_max, 5);
        // In order: s1 with 100 + 5, s2 from its attributes with 40 + 2 + 3, where the 2 is a
        // string, the event without a session with 10 + 5, and s3 with 1 + 5.
        EXPECT_EQ(nine.total_tokens, 105 + 45 + 15 + 6);
        // s1, s2 and s3. The event without a session adds its tokens but no session.
        EXPECT_EQ(nine.session_count, 3);

        const auto& ten = h.points[23];
        // Samples without percentages, the failed one included, still count as samples.
        EXPECT_EQ(ten.sample_count, 2);
        EXPECT_FALSE(ten.primary_used_percent_max || ten.secondary_used_percent_max);
        EXPECT_EQ(ten.total_tokens, 0);
        for (std::size_t i = 1; i < 22; ++i) EXPECT_EQ(h.points[i].sample_count + h.points[i].total_tokens, 0) << i;
    }
}

}  // namespace
}  // namespace quorvane
