// Telemetry records of one session: its decoded events and their totals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// One record for all kinds of event. Four members are plain and always written; the rest are
// optional because an event may carry only some of them, so a reader must test each one before
// use.
struct SessionTelemetryEvent {
    std::int64_t id = 0;
    std::string signal_type;
    std::string occurred_at;
    std::string event_name;
    std::optional<std::string> event_kind;
    // Fractional milliseconds. Empty means no duration is known, which is not the same as 0.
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
    // Three states: true, false and not stated. `if (success)` only asks whether a value is there
    // and holds for a stored false too; read `*success` for the outcome.
    std::optional<bool> success;

    static constexpr std::string_view record_name = "SessionTelemetryEvent";
    static constexpr auto record_fields() {
        using T = SessionTelemetryEvent;
        using records::field;
        // The key strings are what readers depend on. Each must be unique within the table, as two
        // entries with one key would clash in a single JSON object.
        return std::make_tuple(field("id", &T::id), field("signalType", &T::signal_type),
                               field("occurredAt", &T::occurred_at), field("eventName", &T::event_name),
                               field("eventKind", &T::event_kind), field("durationMs", &T::duration_ms),
                               field("metricValue", &T::metric_value), field("metricUnit", &T::metric_unit),
                               field("metricType", &T::metric_type), field("toolName", &T::tool_name),
                               field("callId", &T::call_id), field("decision", &T::decision),
                               field("decisionSource", &T::decision_source), field("mcpServer", &T::mcp_server),
                               field("mcpServerOrigin", &T::mcp_server_origin), field("model", &T::model),
                               field("originator", &T::originator), field("sessionSource", &T::session_source),
                               field("success", &T::success));
    }
};

// Totals are stored, not computed here: the code that fills the record has to keep them in step
// with the events. A fresh summary is a valid one for a session with no events, with counts of 0,
// empty lists and no first or last time.
struct SessionTelemetrySummary {
    std::optional<std::string> first_event_at;
    std::optional<std::string> last_event_at;
    std::int64_t total_events = 0;
    std::int64_t log_events = 0;
    std::int64_t metric_events = 0;
    std::int64_t tool_call_count = 0;
    // A double like the duration_ms of an event, so short spans are not lost in the sum: two
    // events of 0.4 ms add up to 0.8, where whole numbers would give 0.
    double total_tool_duration_ms = 0;
    std::int64_t mcp_call_count = 0;
    double total_mcp_duration_ms = 0;
    std::int64_t approval_count = 0;
    std::int64_t turn_count = 0;
    double total_turn_duration_ms = 0;
    // An event names at most one model, originator and source, but a session's events may name
    // several, hence the lists here.
    std::vector<std::string> models;
    std::vector<std::string> originators;
    std::vector<std::string> session_sources;

    static constexpr std::string_view record_name = "SessionTelemetrySummary";
    static constexpr auto record_fields() {
        using T = SessionTelemetrySummary;
        using records::field;
        return std::make_tuple(field("firstEventAt", &T::first_event_at), field("lastEventAt", &T::last_event_at),
                               field("totalEvents", &T::total_events), field("logEvents", &T::log_events),
                               field("metricEvents", &T::metric_events), field("toolCallCount", &T::tool_call_count),
                               field("totalToolDurationMs", &T::total_tool_duration_ms),
                               field("mcpCallCount", &T::mcp_call_count),
                               field("totalMcpDurationMs", &T::total_mcp_duration_ms),
                               field("approvalCount", &T::approval_count), field("turnCount", &T::turn_count),
                               field("totalTurnDurationMs", &T::total_turn_duration_ms), field("models", &T::models),
                               field("originators", &T::originators), field("sessionSources", &T::session_sources));
    }
};

void to_json(OrderedJson& j, const SessionTelemetryEvent& v);
void to_json(OrderedJson& j, const SessionTelemetrySummary& v);

}  // namespace quorvane
