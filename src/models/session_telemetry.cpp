#include "models/session_telemetry.h"

namespace quorvane {

void to_json(OrderedJson& j, const SessionTelemetryEvent& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["signalType"] = v.signal_type;
    j["occurredAt"] = v.occurred_at;
    j["eventName"] = v.event_name;
    j["eventKind"] = v.event_kind;
    j["durationMs"] = v.duration_ms;
    j["metricValue"] = v.metric_value;
    j["metricUnit"] = v.metric_unit;
    j["metricType"] = v.metric_type;
    j["toolName"] = v.tool_name;
    j["callId"] = v.call_id;
    j["decision"] = v.decision;
    j["decisionSource"] = v.decision_source;
    j["mcpServer"] = v.mcp_server;
    j["mcpServerOrigin"] = v.mcp_server_origin;
    j["model"] = v.model;
    j["originator"] = v.originator;
    j["sessionSource"] = v.session_source;
    j["success"] = v.success;
}

void to_json(OrderedJson& j, const SessionTelemetrySummary& v) {
    j = OrderedJson::object();
    j["firstEventAt"] = v.first_event_at;
    j["lastEventAt"] = v.last_event_at;
    j["totalEvents"] = v.total_events;
    j["logEvents"] = v.log_events;
    j["metricEvents"] = v.metric_events;
    j["toolCallCount"] = v.tool_call_count;
    j["totalToolDurationMs"] = v.total_tool_duration_ms;
    j["mcpCallCount"] = v.mcp_call_count;
    j["totalMcpDurationMs"] = v.total_mcp_duration_ms;
    j["approvalCount"] = v.approval_count;
    j["turnCount"] = v.turn_count;
    j["totalTurnDurationMs"] = v.total_turn_duration_ms;
    j["models"] = v.models;
    j["originators"] = v.originators;
    j["sessionSources"] = v.session_sources;
}

}  // namespace quorvane
