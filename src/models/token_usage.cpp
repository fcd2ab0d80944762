#include "models/token_usage.h"


namespace quorvane {

void to_json(OrderedJson& j, const TokenUsageProjectValue& v) {
    j = OrderedJson::object();
    j["projectName"] = v.project_name;
    j["tokens"] = v.tokens;
    j["sessionCount"] = v.session_count;
}

void to_json(OrderedJson& j, const TokenUsageOriginatorValue& v) {
    j = OrderedJson::object();
    j["originator"] = v.originator;
    j["tokens"] = v.tokens;
    j["sessionCount"] = v.session_count;
}

void to_json(OrderedJson& j, const TokenUsageBucket& v) {
    j = OrderedJson::object();
    j["dateKey"] = v.date_key;
    j["label"] = v.label;
    j["startAt"] = v.start_at;
    j["endAt"] = v.end_at;
    j["totalTokens"] = v.total_tokens;
    j["sessionCount"] = v.session_count;
    j["projects"] = v.projects;
    j["originators"] = v.originators;
}

void to_json(OrderedJson& j, const TokenUsageProjectSeries& v) {
    j = OrderedJson::object();
    j["projectName"] = v.project_name;
    j["totalTokens"] = v.total_tokens;
    j["values"] = v.values;
}

void to_json(OrderedJson& j, const TokenUsageOriginatorSeries& v) {
    j = OrderedJson::object();
    j["originator"] = v.originator;
    j["totalTokens"] = v.total_tokens;
    j["values"] = v.values;
}

void to_json(OrderedJson& j, const TokenUsageRangeSnapshot& v) {
    j = OrderedJson::object();
    j["range"] = v.range;
    j["aggregation"] = v.aggregation;
    j["totalTokens"] = v.total_tokens;
    j["sessionCount"] = v.session_count;
    j["buckets"] = v.buckets;
    j["projects"] = v.projects;
    j["originators"] = v.originators;
    j["startDate"] = v.start_date;
    j["endDate"] = v.end_date;
}

void to_json(OrderedJson& j, const SessionTokenUsageSnapshot& v) {
    j = OrderedJson::object();
    j["defaultRange"] = v.default_range;
    j["supportedRanges"] = v.supported_ranges;
    j["supportedGroupModes"] = v.supported_group_modes;
    OrderedJson ranges = OrderedJson::object();
    for (const auto& [key, range] : v.ranges) ranges[key] = range;
    j["ranges"] = std::move(ranges);
}

void to_json(OrderedJson& j, const TokenUsageSummary& v) {
    j = OrderedJson::object();
    j["inputTokens"] = v.input_tokens;
    j["cachedInputTokens"] = v.cached_input_tokens;
    j["outputTokens"] = v.output_tokens;
    j["reasoningTokens"] = v.reasoning_tokens;
    j["totalTokens"] = v.total_tokens;
    j["contextWindow"] = v.context_window;
}

}  // namespace quorvane
