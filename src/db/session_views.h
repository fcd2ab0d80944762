// The pieces the session views share beyond the repositories' own operations: the status guess of a tool
// call, and the small readings of the browser and the dashboard.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "db/connection.h"
#include "models/session_views.h"

namespace quorvane {

// "success" for exit code 0 and "error" for any other; without an exit code (older rows, a call
// still running, a tool whose output states none), "error", "success" or "unknown" from the
// words of the output text.
std::string detect_tool_call_status(std::string_view output_text, std::int64_t output_bytes,
                                    std::optional<std::int64_t> duration_ms,
                                    std::optional<std::int64_t> exit_code);

// ("positive" | "negative", confidence clamped to 0..1, NaN kept) from a "SENT-001" evidence text.
std::optional<std::pair<std::string, double>> parse_predicted_sentiment(std::string_view evidence);

// The same instant with seconds and sub-seconds set to zero.
SysTime floor_to_minute(SysTime time);

}  // namespace quorvane
