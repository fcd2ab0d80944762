// The pieces the session views share beyond Database's own methods: the tool rows of one session
// with their intent fields resolved, turn numbering, the status guess, the three groupings, and
// the small readings of the browser and the dashboard.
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

// Every call of the session in time order (started_at, else event_time, else last), ties by call
// id; intent fields resolved from the stored columns and the classifier.
Result<std::vector<SessionToolRow>> list_session_tool_rows(db::Connection& conn, std::string_view workspace_id,
                                                           std::string_view session_id);

// Turn key (turn id, else "call-{call id}") to its number, numbered by first appearance from 1.
std::unordered_map<std::string, std::int64_t> build_turn_number_map(const std::vector<SessionToolRow>& rows);
std::int64_t turn_number_of(const std::unordered_map<std::string, std::int64_t>& turns, const SessionToolRow& row);

// "success" for exit code 0 and "error" for any other; without an exit code (older rows, a call
// still running, a tool whose output states none), "error", "success" or "unknown" from the
// words of the output text.
std::string detect_tool_call_status(std::string_view output_text, std::int64_t output_bytes,
                                    std::optional<std::int64_t> duration_ms,
                                    std::optional<std::int64_t> exit_code);

enum class ToolGrouping { Wrapper, Intent, Category };
std::vector<SessionToolsAggregate> build_tool_aggregates(const std::vector<SessionToolRow>& rows,
                                                         ToolGrouping grouping);

// ("positive" | "negative", confidence clamped to 0..1, NaN kept) from a "SENT-001" evidence text.
std::optional<std::pair<std::string, double>> parse_predicted_sentiment(std::string_view evidence);

// The same instant with seconds and sub-seconds set to zero.
SysTime floor_to_minute(SysTime time);

}  // namespace quorvane
