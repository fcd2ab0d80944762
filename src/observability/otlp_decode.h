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
#include "models/otel_event.h"

namespace quorvane::observability {

// Deeper bodies are refused: Codex's own exports nest six messages deep.
inline constexpr int kMaxOtlpMessageDepth = 32;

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
