/*
 * Gives the token usage records their JSON form: those with a field list go through the shared
 * record writer, while the summary, which has none, is written key by key.
 */
#include "models/token_usage.h"


namespace quorvane {

void to_json(OrderedJson& j, const TokenUsageProjectValue& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const TokenUsageOriginatorValue& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const TokenUsageBucket& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const TokenUsageProjectSeries& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const TokenUsageOriginatorSeries& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const TokenUsageRangeSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionTokenUsageSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const TokenUsageSummary& v) {
    // A fresh object replaces whatever j held before; a member added to the struct also needs its
    // own line below.
    j = OrderedJson::object();
    j["inputTokens"] = v.input_tokens;
    j["cachedInputTokens"] = v.cached_input_tokens;
    j["outputTokens"] = v.output_tokens;
    j["reasoningTokens"] = v.reasoning_tokens;
    j["totalTokens"] = v.total_tokens;
    j["contextWindow"] = v.context_window;
}

}  // namespace quorvane
