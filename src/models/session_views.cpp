#include "models/session_views.h"

#include "core/json_text.h"
#include "models/view_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const SessionSentimentVote& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionSentimentPrompt& v) {
    j = OrderedJson::object();
    j["sessionId"] = v.session_id;
    j["projectName"] = v.project_name;
    j["title"] = v.title;
    j["detectedAt"] = v.detected_at;
}

void to_json(OrderedJson& j, const FilterOption& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionBrowserItem& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionBrowserSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionToolsSummary& v) {
    j = OrderedJson::object();
    j["totalToolCalls"] = v.total_tool_calls;
    j["uniqueIntents"] = v.unique_intents;
    j["mostUsedIntent"] = v.most_used_intent;
    j["longestRunningIntent"] = v.longest_running_intent;
}

void to_json(OrderedJson& j, const SessionToolsAggregate& v) {
    j = OrderedJson::object();
    j["key"] = v.key;
    j["label"] = v.label;
    j["category"] = v.category;
    j["callCount"] = v.call_count;
    j["totalDurationMs"] = v.total_duration_ms;
    j["avgDurationMs"] = finite_or_null(v.avg_duration_ms);
    j["totalOutputBytes"] = v.total_output_bytes;
    j["avgOutputBytes"] = finite_or_null(v.avg_output_bytes);
    j["successCount"] = v.success_count;
    j["errorCount"] = v.error_count;
    j["unknownCount"] = v.unknown_count;
}

std::string session_tools_snapshot_json(const SessionToolsSnapshot& v) {
    std::size_t size = 4096;
    for (const auto& call : v.tool_calls)
        size += 420 + call.call_id.size() + call.arguments_preview.size() + call.output_preview.size() +
                (call.raw_command ? call.raw_command->size() : 0);
    std::string out;
    out.reserve(size);
    JsonTextWriter w(out);
    w.begin_object();
    w.key("summary");
    w.raw(compact_json(OrderedJson(v.summary)));
    w.key("wrapperAggregates");
    w.raw(compact_json(OrderedJson(v.wrapper_aggregates)));
    w.key("intentAggregates");
    w.raw(compact_json(OrderedJson(v.intent_aggregates)));
    w.key("categoryAggregates");
    w.raw(compact_json(OrderedJson(v.category_aggregates)));
    w.key("toolCalls");
    w.begin_array();
    for (const auto& call : v.tool_calls) {
        w.begin_object();
        w.member("callId", call.call_id);
        w.member("turnId", call.turn_id);
        w.member("turnNumber", call.turn_number);
        w.member("timestamp", call.timestamp);
        w.member("wrapperTool", call.wrapper_tool);
        w.member("rawCommand", call.raw_command);
        w.member("operationIntent", call.operation_intent);
        w.member("intentCategory", call.intent_category);
        w.member("durationMs", call.duration_ms);
        w.member("outputBytes", call.output_bytes);
        w.member("status", call.status);
        w.member("argumentsPreview", call.arguments_preview);
        w.member("outputPreview", call.output_preview);
        w.member("continuesCallId", call.continues_call_id);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

void to_json(OrderedJson& j, const SessionToolCallDetail& v) {
    j = OrderedJson::object();
    j["callId"] = v.call_id;
    j["sessionId"] = v.session_id;
    j["turnId"] = v.turn_id;
    j["turnNumber"] = v.turn_number;
    j["timestamp"] = v.timestamp;
    j["wrapperTool"] = v.wrapper_tool;
    j["rawCommand"] = v.raw_command;
    j["operationIntent"] = v.operation_intent;
    j["intentCategory"] = v.intent_category;
    j["durationMs"] = v.duration_ms;
    j["outputBytes"] = v.output_bytes;
    j["status"] = v.status;
    j["arguments"] = v.arguments;
    j["output"] = v.output;
    j["previousCallId"] = v.previous_call_id;
    j["nextCallId"] = v.next_call_id;
    j["continuesCallId"] = v.continues_call_id;
}

}  // namespace quorvane
