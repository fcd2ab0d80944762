// One telemetry event decoded from an OTLP export: produced by the decoder, stored by the
// collector's side of the store. Plain values; never serialised to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace quorvane {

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

}  // namespace quorvane
