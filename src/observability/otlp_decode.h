// OTLP/HTTP export bodies (protobuf ExportLogsServiceRequest / ExportMetricsServiceRequest) turned
// into decoded telemetry events: one per log record, one per gauge or sum data point. A pure
// function of its inputs; the store decides what to keep. Bodies are read exactly as stored, so a
// compressed or JSON-encoded body is a decoding failure, and message nesting is bounded.
#pragma once

#include <cstddef>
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
// What one export may hold; Codex's carry a few hundred records or points with a few dozen
// attributes each. An export past a limit is refused whole, before its messages are built, and
// the store keeps its body and marks it 'error'.
inline constexpr std::size_t kMaxOtlpEvents = 20'000;   // log records and number data points
// Every message of the body read: room for the events above with fifty attributes each.
inline constexpr std::size_t kMaxOtlpMessages = 1'000'000;
// Attributes over all events, each event counting its resource's as well as its own: what the
// stored events' attribute objects hold together.
inline constexpr std::size_t kMaxOtlpMergedAttributes = 1'000'000;

// signal_type is "logs" or "metrics"; received_at is the export's receipt time, the last fallback
// for an event's time. Events come in body order.
Result<std::vector<DecodedOtelEvent>> decode_otlp_export(std::string_view signal_type, std::string_view received_at,
                                                         std::string_view body);

// A boolean attribute value: a boolean, or a string that reads "true" / "false" once trimmed and
// lower-cased; absent otherwise (also for no value).
std::optional<bool> attribute_bool(const Json* value);

// Nanoseconds since the epoch as RFC 3339 UTC with three fraction digits and "Z".
std::string format_unix_nanos(std::uint64_t nanos);

}  // namespace quorvane::observability
