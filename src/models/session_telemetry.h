// Telemetry records of one session: its decoded events and their totals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quorvane {

struct SessionTelemetryEvent {
    std::int64_t id = 0;
    std::string signal_type;
    std::string occurred_at;
    std::string event_name;
    std::optional<std::string> event_kind;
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
    std::optional<bool> success;
};

struct SessionTelemetrySummary {
    std::optional<std::string> first_event_at;
    std::optional<std::string> last_event_at;
    std::int64_t total_events = 0;
    std::int64_t log_events = 0;
    std::int64_t metric_events = 0;
    std::int64_t tool_call_count = 0;
    double total_tool_duration_ms = 0;
    std::int64_t mcp_call_count = 0;
    double total_mcp_duration_ms = 0;
    std::int64_t approval_count = 0;
    std::int64_t turn_count = 0;
    double total_turn_duration_ms = 0;
    std::vector<std::string> models;
    std::vector<std::string> originators;
    std::vector<std::string> session_sources;
};

void to_json(OrderedJson& j, const SessionTelemetryEvent& v);
void to_json(OrderedJson& j, const SessionTelemetrySummary& v);

}  // namespace quorvane
