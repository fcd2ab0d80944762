// Token usage per local calendar day, over the session rows the session browser read:
// four precomputed ranges ("7d", "30d", "3m", "all"), each with daily buckets and per-project
// and per-originator series. Pure functions of the rows, a "now" and a time zone; nothing here
// touches the store. Also the one place that decides which zone is "local" (local_time_zone).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "core/json.h"
#include "core/time.h"

namespace quorvane {

struct SessionSnapshotRow;

struct TokenUsageProjectValue {
    std::string project_name;
    std::int64_t tokens = 0;
    std::int64_t session_count = 0;
};

struct TokenUsageOriginatorValue {
    std::string originator;
    std::int64_t tokens = 0;
    std::int64_t session_count = 0;
};

struct TokenUsageBucket {
    std::string date_key;
    std::string label;
    std::string start_at;
    std::string end_at;
    std::int64_t total_tokens = 0;
    std::int64_t session_count = 0;
    std::vector<TokenUsageProjectValue> projects;
    std::vector<TokenUsageOriginatorValue> originators;
};

struct TokenUsageProjectSeries {
    std::string project_name;
    std::int64_t total_tokens = 0;
    std::vector<std::int64_t> values;
};

struct TokenUsageOriginatorSeries {
    std::string originator;
    std::int64_t total_tokens = 0;
    std::vector<std::int64_t> values;
};

struct TokenUsageRangeSnapshot {
    std::string range;
    std::string aggregation = "daily";
    std::int64_t total_tokens = 0;
    std::int64_t session_count = 0;
    std::vector<TokenUsageBucket> buckets;
    std::vector<TokenUsageProjectSeries> projects;
    std::vector<TokenUsageOriginatorSeries> originators;
    std::string start_date;
    std::string end_date;
};

struct SessionTokenUsageSnapshot {
    std::string default_range = "7d";
    std::vector<std::string> supported_ranges{"7d", "30d", "3m"};
    std::vector<std::string> supported_group_modes{"project", "originator", "none"};
    std::map<std::string, TokenUsageRangeSnapshot> ranges;  // byte order of the keys
};

struct TokenUsageSummary {
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t reasoning_tokens = 0;
    std::int64_t total_tokens = 0;
    std::int64_t context_window = 0;
};

void to_json(OrderedJson& j, const TokenUsageProjectValue& v);
void to_json(OrderedJson& j, const TokenUsageOriginatorValue& v);
void to_json(OrderedJson& j, const TokenUsageBucket& v);
void to_json(OrderedJson& j, const TokenUsageProjectSeries& v);
void to_json(OrderedJson& j, const TokenUsageOriginatorSeries& v);
void to_json(OrderedJson& j, const TokenUsageRangeSnapshot& v);
void to_json(OrderedJson& j, const SessionTokenUsageSnapshot& v);
void to_json(OrderedJson& j, const TokenUsageSummary& v);

// The system's local zone, read afresh on every call: $TZ when it names a zone (a leading ':'
// allowed), else the zone database's idea of the machine's zone, else UTC (null means UTC).
// date::current_zone() caches its answer for the process, so it is never the first choice.
const date::time_zone* local_time_zone();

// An instant seen in one zone: the "now" of a token usage snapshot.
struct LocalNow {
    SysTime instant;
    const date::time_zone* zone = nullptr;  // null: UTC
};
LocalNow local_now();

// Midnight of `day` and of the next day in `zone`, as RFC 3339 with seconds and the local offset.
// A midnight repeated by a backward change is its earlier instant; a midnight inside a forward
// gap is the first instant after the gap, written with that instant's offset.
std::pair<std::string, std::string> build_local_day_bounds(date::year_month_day day,
                                                           const date::time_zone* zone);

TokenUsageRangeSnapshot build_token_usage_range_snapshot(std::span<const SessionSnapshotRow> rows,
                                                         std::int64_t days, const LocalNow& now);
SessionTokenUsageSnapshot build_token_usage_snapshot(std::span<const SessionSnapshotRow> rows,
                                                     const LocalNow& now);

}  // namespace quorvane
