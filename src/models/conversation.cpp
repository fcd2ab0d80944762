#include "models/conversation.h"

#include "core/json_text.h"

namespace quorvane {

namespace {

void write_human_input(JsonTextWriter& w, const ConversationHumanInputData& v) {
    w.begin_object();
    w.member("label", v.label);
    w.member("timestamp", v.timestamp);
    w.key("sessionContextTexts");
    w.strings(v.session_context_texts);
    w.key("userInputTexts");
    w.strings(v.user_input_texts);
    w.member("inputTokens", v.input_tokens);
    w.member("cachedInputTokens", v.cached_input_tokens);
    w.end_object();
}

void write_thinking_block(JsonTextWriter& w, const std::optional<ConversationThinkingBlockData>& v) {
    if (!v) return w.null();
    w.begin_object();
    w.member("durationMs", v->duration_ms);
    w.member("reasoningTokens", v->reasoning_tokens);
    w.key("blocks");
    w.begin_array();
    for (const auto& block : v->blocks) {
        w.begin_object();
        w.member("sequence", block.sequence);
        w.member("eventTime", block.event_time);
        w.member("content", block.content);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

void write_activity_item(JsonTextWriter& w, const ConversationTurnActivityData& v) {
    w.begin_object();
    w.member("itemType", v.item_type);
    w.member("timestamp", v.timestamp);
    w.member("assistantOutputText", v.assistant_output_text);
    w.member("toolCallId", v.tool_call_id);
    w.member("sequence", v.sequence);
    w.end_object();
}

void write_tool_call(JsonTextWriter& w, const ConversationToolCallData& v) {
    w.begin_object();
    w.member("callId", v.call_id);
    w.member("toolName", v.tool_name);
    w.member("startedAt", v.started_at);
    w.member("completedAt", v.completed_at);
    w.member("durationMs", v.duration_ms);
    w.member("arguments", v.arguments);
    w.member("argumentsByteSize", v.arguments_byte_size);
    w.member("output", v.output);
    w.member("outputByteSize", v.output_byte_size);
    w.member("commandCategory", v.command_category);
    w.member("extractedCommand", v.extracted_command);
    w.member("operationIntent", v.operation_intent);
    w.member("intentCategory", v.intent_category);
    w.member("rawCommand", v.raw_command);
    w.member("commandShape", v.command_shape);
    w.member("status", v.status);
    w.member("continuesCallId", v.continues_call_id);
    w.end_object();
}

void write_turn_event(JsonTextWriter& w, const ConversationTurnEventData& v) {
    w.begin_object();
    w.member("eventType", v.event_type);
    w.member("timestamp", v.timestamp);
    w.member("title", v.title);
    w.member("details", v.details);
    w.member("fromModel", v.from_model);
    w.member("toModel", v.to_model);
    w.member("reason", v.reason);
    w.member("message", v.message);
    w.end_object();
}

void write_agent_response(JsonTextWriter& w, const ConversationAgentResponseData& v) {
    w.begin_object();
    w.member("label", v.label);
    w.member("timestamp", v.timestamp);
    w.key("outputTexts");
    w.strings(v.output_texts);
    w.member("outputTokens", v.output_tokens);
    w.end_object();
}

template <typename T, typename Write>
void write_array(JsonTextWriter& w, std::string_view name, const std::vector<T>& items, Write write) {
    w.key(name);
    w.begin_array();
    for (const auto& item : items) write(w, item);
    w.end_array();
}

void write_turn(JsonTextWriter& w, const ConversationTurnData& v) {
    w.begin_object();
    w.member("turnId", v.turn_id);
    w.member("turnIndex", v.turn_index);
    w.member("startedAt", v.started_at);
    w.member("completedAt", v.completed_at);
    w.key("humanInput");
    write_human_input(w, v.human_input);
    w.key("thinkingBlock");
    write_thinking_block(w, v.thinking_block);
    write_array(w, "activityItems", v.activity_items, write_activity_item);
    write_array(w, "toolCalls", v.tool_calls, write_tool_call);
    write_array(w, "turnEvents", v.turn_events, write_turn_event);
    w.key("agentResponse");
    write_agent_response(w, v.agent_response);
    w.member("tokensFromTelemetry", v.tokens_from_telemetry);
    w.end_object();
}

}  // namespace

std::string conversation_json(const std::vector<ConversationTurnData>& turns) {
    std::size_t size = 64;
    for (const auto& turn : turns) {
        size += 640 + 160 * turn.activity_items.size() + 96 * turn.turn_events.size();
        for (const auto& text : turn.human_input.user_input_texts) size += text.size() + 8;
        for (const auto& text : turn.human_input.session_context_texts) size += text.size() + 8;
        for (const auto& text : turn.agent_response.output_texts) size += text.size() + 8;
        if (turn.thinking_block)
            for (const auto& block : turn.thinking_block->blocks) size += block.content.size() + 96;
        for (const auto& call : turn.tool_calls) size += 560 + call.arguments.size() + call.output.size();
    }
    std::string out;
    out.reserve(size + size / 8);
    JsonTextWriter w(out);
    w.begin_array();
    for (const auto& turn : turns) write_turn(w, turn);
    w.end_array();
    return out;
}

void to_json(OrderedJson& j, const SessionThinkingBlock& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["turnId"] = v.turn_id;
    j["sequence"] = v.sequence;
    j["eventTime"] = v.event_time;
    j["content"] = v.content;
    j["contentLength"] = v.content_length;
}

void to_json(OrderedJson& j, const SessionConversationMessage& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["turnId"] = v.turn_id;
    j["sequence"] = v.sequence;
    j["eventTime"] = v.event_time;
    j["role"] = v.role;
    j["contentType"] = v.content_type;
    j["content"] = v.content;
    j["contentLength"] = v.content_length;
    j["isTruncated"] = v.is_truncated;
}

}  // namespace quorvane
