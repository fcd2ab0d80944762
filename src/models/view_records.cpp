#include "models/view_records.h"

#include "core/text.h"
#include "core/time.h"

namespace quorvane {

void to_json(OrderedJson& j, const ToolAggregate& v) {
    j = OrderedJson::object();
    j["toolName"] = v.tool_name;
    j["calls"] = v.calls;
    j["outputBytes"] = v.output_bytes;
}

void to_json(OrderedJson& j, const CommandAggregate& v) {
    j = OrderedJson::object();
    j["command"] = v.command;
    j["category"] = v.category;
    j["callCount"] = v.call_count;
    j["avgDurationMs"] = finite_or_null(v.avg_duration_ms);
    j["totalDurationMs"] = v.total_duration_ms;
    j["avgOutputBytes"] = finite_or_null(v.avg_output_bytes);
    j["totalOutputBytes"] = v.total_output_bytes;
    j["totalOutputTokens"] = v.total_output_tokens;
    j["avgOutputTokens"] = finite_or_null(v.avg_output_tokens);
    j["callsWithOutputTokens"] = v.calls_with_output_tokens;
    j["callsWithoutOutputTokens"] = v.calls_without_output_tokens;
    j["sampleSignature"] = v.sample_signature;
}

void to_json(OrderedJson& j, const MemoryArtifactSummary& v) {
    j = OrderedJson::object();
    j["scope"] = v.scope;
    j["path"] = v.path;
    j["byteCount"] = v.byte_count;
    j["lineCount"] = v.line_count;
    j["content"] = v.content;
}

void to_json(OrderedJson& j, const LiveRuntimeGroup& v) {
    j = OrderedJson::object();
    j["runtimeType"] = v.runtime_type;
    j["label"] = v.label;
    j["runningSessions"] = v.running_sessions;
    j["memoryBytes"] = v.memory_bytes;
}

std::int64_t calculate_duration_seconds(const std::optional<std::string>& start,
                                        const std::optional<std::string>& end) {
    if (!start || !end) return 0;
    auto a = parse_rfc3339_instant(*start);
    auto b = parse_rfc3339_instant(*end);
    if (!a || !b) return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count();
    return seconds < 0 ? 0 : seconds;
}

std::int64_t calculate_duration_millis(const std::optional<std::string>& start, const std::optional<std::string>& end) {
    if (!start || !end) return 0;
    auto a = parse_rfc3339_instant(*start);
    auto b = parse_rfc3339_instant(*end);
    if (!a || !b) return 0;
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*b - *a).count();
    return millis < 0 ? 0 : millis;
}

std::string clip_preview(std::string_view text, std::size_t maximum) {
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    return preview_with_ellipsis(trimmed, maximum);
}

}  // namespace quorvane
