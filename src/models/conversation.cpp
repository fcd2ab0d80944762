#include "models/conversation.h"

namespace quorvane {

void to_json(OrderedJson& j, const ConversationHumanInputData& v) {
    j = OrderedJson::object();
    j["label"] = v.label;
    j["timestamp"] = v.timestamp;
    j["sessionContextTexts"] = v.session_context_texts;
    j["userInputTexts"] = v.user_input_texts;
    j["inputTokens"] = v.input_tokens;
    j["cachedInputTokens"] = v.cached_input_tokens;
}

void to_json(OrderedJson& j, const ConversationThinkingBlockItemData& v) {
    j = OrderedJson::object();
    j["sequence"] = v.sequence;
    j["eventTime"] = v.event_time;
    j["content"] = v.content;
}

void to_json(OrderedJson& j, const ConversationThinkingBlockData& v) {
    j = OrderedJson::object();
    j["durationMs"] = v.duration_ms;
    j["reasoningTokens"] = v.reasoning_tokens;
    j["blocks"] = v.blocks;
}

void to_json(OrderedJson& j, const ConversationTurnActivityData& v) {
    j = OrderedJson::object();
    j["itemType"] = v.item_type;
    j["timestamp"] = v.timestamp;
    j["assistantOutputText"] = v.assistant_output_text;
    j["toolCallId"] = v.tool_call_id;
    j["sequence"] = v.sequence;
}

void to_json(OrderedJson& j, const ConversationToolCallData& v) {
    j = OrderedJson::object();
    j["callId"] = v.call_id;
    j["toolName"] = v.tool_name;
    j["startedAt"] = v.started_at;
    j["completedAt"] = v.completed_at;
    j["durationMs"] = v.duration_ms;
    j["arguments"] = v.arguments;
    j["argumentsByteSize"] = v.arguments_byte_size;
    j["output"] = v.output;
    j["outputByteSize"] = v.output_byte_size;
    j["commandCategory"] = v.command_category;
    j["extractedCommand"] = v.extracted_command;
    j["operationIntent"] = v.operation_intent;
    j["intentCategory"] = v.intent_category;
    j["rawCommand"] = v.raw_command;
    j["status"] = v.status;
    j["continuesCallId"] = v.continues_call_id;
}

void to_json(OrderedJson& j, const ConversationTurnEventData& v) {
    j = OrderedJson::object();
    j["eventType"] = v.event_type;
    j["timestamp"] = v.timestamp;
    j["title"] = v.title;
    j["details"] = v.details;
    j["fromModel"] = v.from_model;
    j["toModel"] = v.to_model;
    j["reason"] = v.reason;
    j["message"] = v.message;
}

void to_json(OrderedJson& j, const ConversationAgentResponseData& v) {
    j = OrderedJson::object();
    j["label"] = v.label;
    j["timestamp"] = v.timestamp;
    j["outputTexts"] = v.output_texts;
    j["outputTokens"] = v.output_tokens;
}

void to_json(OrderedJson& j, const ConversationTurnData& v) {
    j = OrderedJson::object();
    j["turnId"] = v.turn_id;
    j["turnIndex"] = v.turn_index;
    j["startedAt"] = v.started_at;
    j["completedAt"] = v.completed_at;
    j["humanInput"] = v.human_input;
    j["thinkingBlock"] = v.thinking_block;
    j["activityItems"] = v.activity_items;
    j["toolCalls"] = v.tool_calls;
    j["turnEvents"] = v.turn_events;
    j["agentResponse"] = v.agent_response;
    j["tokensFromTelemetry"] = v.tokens_from_telemetry;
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
