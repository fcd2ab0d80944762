// One telemetry event decoded from an OTLP export: produced by the decoder, stored by the
// collector's side of the store. Plain values; never serialised to the page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorvane {

// An event's attributes: its own over those of its resource. Every event of one resource shares
// the resource's map instead of a copy, so an export's memory grows with what it holds, not with
// its resource attributes times its records.
struct OtelAttributes {
    std::shared_ptr<const Json> resource = std::make_shared<const Json>(Json::object());
    Json own = Json::object();

    // The value under `key`, its own first; null when neither has it.
    const Json* find(std::string_view key) const {
        for (const Json* map : {&own, resource.get()}) {
            const auto it = map->find(key);
            if (it != map->end()) return &*it;
        }
        return nullptr;
    }
    // The merged object, keys in byte order.
    Json merged() const {
        Json out = *resource;
        for (const auto& [key, value] : own.items()) out[key] = value;
        return out;
    }
};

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
    OtelAttributes attributes;
};

}  // namespace quorvane
