// OTLP/HTTP export bodies (protobuf ExportLogsServiceRequest / ExportMetricsServiceRequest) turned
// into decoded telemetry events: one per log record, one per gauge or sum data point. A pure
// function of its inputs; the store decides what to keep. Bodies are read exactly as stored, so a
// compressed or JSON-encoded body is a decoding failure, and message nesting is bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quorvane::observability {

// Deeper bodies are refused: Codex's own exports nest six messages deep.
inline constexpr int kMaxOtlpMessageDepth = 32;

struct DecodedOtelEvent {
    std::string signal_type;
    std::optional<std::string> session_id;
    std::optional<std::string> conversation_id;
    std::optional<std::string> event_timestamp;
    std::string occurred_at;
    std::string event_name;
    std::optional<std::string> event_kind;
    std::optional<std::int64_t> input_token_count;
    std::optional<std::int64_t> output_token_count;
    std::optional<std::int64_t> cached_token_count;
    std::optional<std::int64_t> reasoning_token_count;
    std::optional<std::int64_t> tool_token_count;
    std::optional<double> duration_ms;
    std::optional<double> metric_value;
    std::optional<std::string> metric_unit;
    std::optional<std::string> metric_type;
    std::optional<std::string> tool_name;
    std::optional<std::string> call_id;
    std::optional<std::string> decision;
    std::optional<std::string> decision_source;
    std::optional<std::string> mcp_server;
    std::optional<std::string> mcp_server_origin;
    std::optional<std::string> model;
    std::optional<std::string> originator;
    std::optional<std::string> session_source;
    std::optional<std::string> auth_mode;
    std::optional<std::string> sandbox;
    std::optional<std::string> sandbox_policy;
    std::optional<std::string> app_version;
    std::optional<bool> success;
    std::string correlation_source;
    Json attributes = Json::object();  // merged resource and own attributes, keys in byte order
};

// signal_type is "logs" or "metrics"; received_at is the export's receipt time, the last fallback
// for an event's time. Events come in body order.
Result<std::vector<DecodedOtelEvent>> decode_otlp_export(std::string_view signal_type, std::string_view received_at,
                                                         std::string_view body);

// A boolean attribute: a boolean, or a string that reads "true" / "false" once trimmed and
// lower-cased; absent otherwise.
std::optional<bool> attribute_bool(const Json& attributes, std::string_view key);

// Nanoseconds since the epoch as RFC 3339 UTC with three fraction digits and "Z".
std::string format_unix_nanos(std::uint64_t nanos);

}  // namespace quorvane::observability
