// The token usage records: per local calendar day, four precomputed ranges ("7d", "30d", "3m",
// "all"), each with daily buckets and per-project and per-originator series. views/token_usage.h
// makes them of the session rows.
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
#include "models/record_fields.h"

namespace quorvane {

// One project's tokens and sessions inside a single bucket; the project's run of numbers over a
// whole range is a TokenUsageProjectSeries.
struct TokenUsageProjectValue {
    std::string project_name;
    std::int64_t tokens = 0;
    std::int64_t session_count = 0;

    static constexpr std::string_view record_name = "TokenUsageProjectValue";
    static constexpr auto record_fields() {
        using T = TokenUsageProjectValue;
        using records::field;
        return std::make_tuple(field("projectName", &T::project_name), field("tokens", &T::tokens),
                               field("sessionCount", &T::session_count));
    }
};

// Same shape as the project value, but the name goes out under "originator", so code that reads
// both lists has to pick the key by list.
struct TokenUsageOriginatorValue {
    std::string originator;
    std::int64_t tokens = 0;
    std::int64_t session_count = 0;

    static constexpr std::string_view record_name = "TokenUsageOriginatorValue";
    static constexpr auto record_fields() {
        using T = TokenUsageOriginatorValue;
        using records::field;
        return std::make_tuple(field("originator", &T::originator), field("tokens", &T::tokens),
                               field("sessionCount", &T::session_count));
    }
};

// The totals are stored, not computed from the two lists, so code that changes a list has to bring
// total_tokens and session_count along.
struct TokenUsageBucket {
    // The day and its limits are kept as text; the record checks neither their format nor that
    // start_at comes before end_at.
    std::string date_key;
    std::string label;
    std::string start_at;
    std::string end_at;
    std::int64_t total_tokens = 0;
    std::int64_t session_count = 0;
    std::vector<TokenUsageProjectValue> projects;
    std::vector<TokenUsageOriginatorValue> originators;

    static constexpr std::string_view record_name = "TokenUsageBucket";
    static constexpr auto record_fields() {
        using T = TokenUsageBucket;
        using records::field;
        return std::make_tuple(field("dateKey", &T::date_key), field("label", &T::label),
                               field("startAt", &T::start_at), field("endAt", &T::end_at),
                               field("totalTokens", &T::total_tokens), field("sessionCount", &T::session_count),
                               field("projects", &T::projects), field("originators", &T::originators));
    }
};

// One project's numbers across a range. The name is stored once and the numbers follow as a plain
// list, unlike the buckets, which repeat the name for each day it appears in.
struct TokenUsageProjectSeries {
    std::string project_name;
    std::int64_t total_tokens = 0;
    // The values carry no dates of their own, so their position is all that places them; dropping
    // an entry instead of storing a zero would shift those after it.
    std::vector<std::int64_t> values;

    static constexpr std::string_view record_name = "TokenUsageProjectSeries";
    static constexpr auto record_fields() {
        using T = TokenUsageProjectSeries;
        using records::field;
        return std::make_tuple(field("projectName", &T::project_name), field("totalTokens", &T::total_tokens),
                               field("values", &T::values));
    }
};

// The per-originator counterpart of TokenUsageProjectSeries, with the same rule that position
// gives a value its place.
struct TokenUsageOriginatorSeries {
    std::string originator;
    std::int64_t total_tokens = 0;
    std::vector<std::int64_t> values;

    static constexpr std::string_view record_name = "TokenUsageOriginatorSeries";
    static constexpr auto record_fields() {
        using T = TokenUsageOriginatorSeries;
        using records::field;
        return std::make_tuple(field("originator", &T::originator), field("totalTokens", &T::total_tokens),
                               field("values", &T::values));
    }
};

// Holds the same range from two sides: buckets go day by day with names inside, while projects and
// originators go name by name with numbers inside. A change to how one side is filled has to be
// made on the other too, since nothing here compares them.
struct TokenUsageRangeSnapshot {
    std::string range;
    // Preset to match the daily buckets, so code that builds a range need not set it.
    std::string aggregation = "daily";
    std::int64_t total_tokens = 0;
    std::int64_t session_count = 0;
    std::vector<TokenUsageBucket> buckets;
    std::vector<TokenUsageProjectSeries> projects;
    std::vector<TokenUsageOriginatorSeries> originators;
    std::string start_date;
    std::string end_date;

    // Shorter than the C++ type name, which ends in Snapshot; the two must not be taken for
    // different records.
    static constexpr std::string_view record_name = "TokenUsageRange";
    static constexpr auto record_fields() {
        using T = TokenUsageRangeSnapshot;
        using records::field;
        return std::make_tuple(field("range", &T::range), field("aggregation", &T::aggregation),
                               field("totalTokens", &T::total_tokens), field("sessionCount", &T::session_count),
                               field("buckets", &T::buckets), field("projects", &T::projects),
                               field("originators", &T::originators), field("startDate", &T::start_date),
                               field("endDate", &T::end_date));
    }
};

struct SessionTokenUsageSnapshot {
    // Nothing in the record checks that this names a key present in ranges.
    std::string default_range = "7d";
    std::vector<std::string> supported_ranges{"7d", "30d", "3m"};
    std::vector<std::string> supported_group_modes{"project", "originator", "none"};
    // "30d" therefore comes before "3m", because '0' sorts below 'm', and "7d" and "all" follow;
    // code that wants the ranges by length cannot rely on the map's order.
    std::map<std::string, TokenUsageRangeSnapshot> ranges;  // byte order of the keys

    static constexpr std::string_view record_name = "SessionTokenUsageSnapshot";
    static constexpr auto record_fields() {
        using T = SessionTokenUsageSnapshot;
        using records::field;
        return std::make_tuple(field("defaultRange", &T::default_range),
                               field("supportedRanges", &T::supported_ranges),
                               field("supportedGroupModes", &T::supported_group_modes), field("ranges", &T::ranges));
    }
};

// Has no record_name or record_fields, so the shared record writer is not used for it and its
// to_json lists the keys by hand. The total is a field of its own and is not derived here from the
// other counts.
struct TokenUsageSummary {
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t reasoning_tokens = 0;
    std::int64_t total_tokens = 0;
    std::int64_t context_window = 0;
};

// The records nested in a bucket or a range have overloads of their own, so that a whole snapshot
// can be written down to its innermost values.
void to_json(OrderedJson& j, const TokenUsageProjectValue& v);
void to_json(OrderedJson& j, const TokenUsageOriginatorValue& v);
void to_json(OrderedJson& j, const TokenUsageBucket& v);
void to_json(OrderedJson& j, const TokenUsageProjectSeries& v);
void to_json(OrderedJson& j, const TokenUsageOriginatorSeries& v);
void to_json(OrderedJson& j, const TokenUsageRangeSnapshot& v);
void to_json(OrderedJson& j, const SessionTokenUsageSnapshot& v);
void to_json(OrderedJson& j, const TokenUsageSummary& v);

}  // namespace quorvane
