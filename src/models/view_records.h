// Small records that several session views share (per-tool and per-command totals, one
// instruction file, one running agent runtime) and the two helpers every view uses for
// durations and previews. Which values a view puts into them is the view's own business.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// Reals sent to the page are null when not finite.
inline OrderedJson finite_or_null(double value) {
    if (!std::isfinite(value)) return OrderedJson(nullptr);
    return OrderedJson(value);
}

struct ToolAggregate {
    std::string tool_name;
    std::int64_t calls = 0;
    std::int64_t output_bytes = 0;

    static constexpr std::string_view record_name = "ToolAggregate";
    static constexpr auto record_fields() {
        using T = ToolAggregate;
        using records::field;
        return std::make_tuple(field("toolName", &T::tool_name), field("calls", &T::calls),
                               field("outputBytes", &T::output_bytes));
    }
};

struct CommandAggregate {
    std::string command;
    std::string category;
    std::int64_t call_count = 0;
    double avg_duration_ms = 0;
    std::int64_t total_duration_ms = 0;
    double avg_output_bytes = 0;
    std::int64_t total_output_bytes = 0;
    std::int64_t total_output_tokens = 0;
    double avg_output_tokens = 0;
    std::int64_t calls_with_output_tokens = 0;
    std::int64_t calls_without_output_tokens = 0;
    std::string sample_signature;

    static constexpr std::string_view record_name = "CommandAggregate";
    static constexpr auto record_fields() {
        using T = CommandAggregate;
        using records::field;
        return std::make_tuple(field("command", &T::command), field("category", &T::category),
                               field("callCount", &T::call_count),
                               records::finite_field("avgDurationMs", &T::avg_duration_ms),
                               field("totalDurationMs", &T::total_duration_ms),
                               records::finite_field("avgOutputBytes", &T::avg_output_bytes),
                               field("totalOutputBytes", &T::total_output_bytes),
                               field("totalOutputTokens", &T::total_output_tokens),
                               records::finite_field("avgOutputTokens", &T::avg_output_tokens),
                               field("callsWithOutputTokens", &T::calls_with_output_tokens),
                               field("callsWithoutOutputTokens", &T::calls_without_output_tokens),
                               field("sampleSignature", &T::sample_signature));
    }
};

struct MemoryArtifactSummary {
    std::string scope;
    std::string path;
    std::int64_t byte_count = 0;
    std::int64_t line_count = 0;
    std::optional<std::string> content;

    static constexpr std::string_view record_name = "MemoryArtifactSummary";
    static constexpr auto record_fields() {
        using T = MemoryArtifactSummary;
        using records::field;
        return std::make_tuple(field("scope", &T::scope), field("path", &T::path), field("byteCount", &T::byte_count),
                               field("lineCount", &T::line_count), field("content", &T::content));
    }
};

struct LiveRuntimeGroup {
    std::string runtime_type;
    std::string label;
    std::int64_t running_sessions = 0;
    std::int64_t memory_bytes = 0;

    static constexpr std::string_view record_name = "LiveRuntimeGroup";
    static constexpr auto record_fields() {
        using T = LiveRuntimeGroup;
        using records::field;
        return std::make_tuple(field("runtimeType", &T::runtime_type), field("label", &T::label),
                               field("runningSessions", &T::running_sessions),
                               field("memoryBytes", &T::memory_bytes));
    }
};

void to_json(OrderedJson& j, const ToolAggregate& v);
void to_json(OrderedJson& j, const CommandAggregate& v);
void to_json(OrderedJson& j, const MemoryArtifactSummary& v);
void to_json(OrderedJson& j, const LiveRuntimeGroup& v);

// Whole seconds from start to end, truncated toward zero; 0 when either is absent, does not
// parse as RFC 3339 with an offset, or the span is negative.
std::int64_t calculate_duration_seconds(const std::optional<std::string>& start,
                                        const std::optional<std::string>& end);
// The same span in whole milliseconds, on the same terms.
std::int64_t calculate_duration_millis(const std::optional<std::string>& start, const std::optional<std::string>& end);

// The text trimmed; longer than `maximum` characters, its first `maximum` characters and "…".
std::string clip_preview(std::string_view text, std::size_t maximum);

}  // namespace quorvane
