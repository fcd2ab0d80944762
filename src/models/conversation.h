// Records of the conversation views: the rebuilt turns of one session and the stored
// reasoning blocks and messages as they are. Written to JSON in declaration order; never read back.
// The turns' field tables also give the page's interfaces of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// The input side of a turn. Context texts and the user's own texts are kept in separate lists, so
// the page can show what was typed without the context that came with it.
struct ConversationHumanInputData {
    // Starts empty, unlike the agent response's label, so the code that builds the turn has to set
    // it.
    std::string label;
    std::optional<std::string> timestamp;
    std::vector<std::string> session_context_texts;
    // A list, since one turn can hold several inputs. conversation_json adds the length of each
    // text, plus 8 bytes for quotes and separators, to its size guess.
    std::vector<std::string> user_input_texts;
    // A turn's token counts are spread over its parts: input here, reasoning in the thinking
    // block, output in the agent response. Whether they were measured is said once for the turn,
    // by tokens_from_telemetry, so a 0 here should be read together with that flag.
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;

    static constexpr std::string_view record_name = "ConversationHumanInputData";
    // The table drives both the JSON text and the page's interface of this record, so a changed
    // key or member type changes both. A member left out of it reaches neither.
    static constexpr auto record_fields() {
        using T = ConversationHumanInputData;
        using records::field;
        return std::make_tuple(field("label", &T::label),
                               field("timestamp", &T::timestamp),
                               field("sessionContextTexts", &T::session_context_texts),
                               field("userInputTexts", &T::user_input_texts),
                               field("inputTokens", &T::input_tokens),
                               field("cachedInputTokens", &T::cached_input_tokens));
    }
};

// One piece of reasoning inside a turn. It has no turn id, because it is written nested in its
// turn; the stored form, SessionThinkingBlock, stands alone and carries one.
struct ConversationThinkingBlockItemData {
    // Gives the order of the pieces even when event_time is absent, so ordering should not rest on
    // the time.
    std::int64_t sequence = 0;
    std::optional<std::string> event_time;
    std::string content;

    static constexpr std::string_view record_name = "ConversationThinkingBlockItemData";
    static constexpr auto record_fields() {
        using T = ConversationThinkingBlockItemData;
        using records::field;
        return std::make_tuple(field("sequence", &T::sequence),
                               field("eventTime", &T::event_time),
                               field("content", &T::content));
    }
};

// The turn's reasoning gathered into one record: a duration and token count for the whole, then
// the pieces. The item type has to be defined above it because the vector's elements are written
// through that type's field table.
struct ConversationThinkingBlockData {
    std::int64_t duration_ms = 0;
    std::int64_t reasoning_tokens = 0;
    std::vector<ConversationThinkingBlockItemData> blocks;

    static constexpr std::string_view record_name = "ConversationThinkingBlockData";
    static constexpr auto record_fields() {
        using T = ConversationThinkingBlockData;
        using records::field;
        return std::make_tuple(field("durationMs", &T::duration_ms),
                               field("reasoningTokens", &T::reasoning_tokens),
                               field("blocks", &T::blocks));
    }
};

// One step in the course of a turn, in one flat shape for different kinds of step. item_type says
// which kind it is, and the optional members that do not apply to that kind stay absent and are
// written as null.
struct ConversationTurnActivityData {
    std::string item_type;
    std::optional<std::string> timestamp;
    std::optional<std::string> assistant_output_text;
    // Names a tool call by id instead of holding it. The call's arguments and output are therefore
    // written once, in the turn's tool_calls, however large they are.
    std::optional<std::string> tool_call_id;
    // Places the step among the turn's activity. The timestamp is optional and so cannot serve as
    // the order by itself.
    std::int64_t sequence = 0;

    static constexpr std::string_view record_name = "ConversationTurnActivityData";
    static constexpr auto record_fields() {
        using T = ConversationTurnActivityData;
        using records::field;
        return std::make_tuple(field("itemType", &T::item_type),
                               field("timestamp", &T::timestamp),
                               field("assistantOutputText", &T::assistant_output_text),
                               field("toolCallId", &T::tool_call_id),
                               field("sequence", &T::sequence));
    }
};

// One tool call in full, with its arguments and output as text. These two strings can outweigh the
// rest of a turn, which is why conversation_json adds their real lengths to its guess on top of
// 560 bytes for the other members.
struct ConversationToolCallData {
    std::string call_id;
    std::string tool_name;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    // Optional so that an unknown duration stays apart from a very short one: null means none is
    // known, 0 means under a millisecond or none measured as longer.
    std::optional<std::int64_t> duration_ms;
    std::string arguments;
    // A number of its own, not computed from arguments here; the code that fills the record sets
    // it. The same holds for output_byte_size. It counts bytes, so text outside ASCII gives a
    // higher number than its count of characters.
    std::int64_t arguments_byte_size = 0;
    std::string output;
    std::int64_t output_byte_size = 0;
    std::optional<std::string> command_category;
    std::optional<std::string> extracted_command;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    // As the tools tab shows the same call: the command line it ran (a search's query), its
    // status, and the command a write_stdin poll continues.
    std::optional<std::string> raw_command;
    // The shape of its shell command (simple, piped, chained, subshell); none for other tools.
    std::optional<std::string> command_shape;
    // A call whose status was not set says so in a word, so the page does not have to handle an
    // empty string.
    std::string status = "unknown";
    std::optional<std::string> continues_call_id;

    static constexpr std::string_view record_name = "ConversationToolCallData";
    static constexpr auto record_fields() {
        using T = ConversationToolCallData;
        using records::field;
        return std::make_tuple(field("callId", &T::call_id),
                               field("toolName", &T::tool_name),
                               field("startedAt", &T::started_at),
                               field("completedAt", &T::completed_at),
                               field("durationMs", &T::duration_ms),
                               field("arguments", &T::arguments),
                               field("argumentsByteSize", &T::arguments_byte_size),
                               field("output", &T::output),
                               field("outputByteSize", &T::output_byte_size),
                               field("commandCategory", &T::command_category),
                               field("extractedCommand", &T::extracted_command),
                               field("operationIntent", &T::operation_intent),
                               field("intentCategory", &T::intent_category),
                               field("rawCommand", &T::raw_command),
                               field("commandShape", &T::command_shape),
                               field("status", &T::status),
                               field("continuesCallId", &T::continues_call_id));
    }
};

// A notable event within a turn. As with the activity items, one shape serves several kinds:
// event_type and title are present in each, and the rest depends on the kind.
struct ConversationTurnEventData {
    std::string event_type;
    std::optional<std::string> timestamp;
    std::string title;
    std::optional<std::string> details;
    // These two form a pair for a change of model. Both are optional, so an event of another kind,
    // or a change with only one side known, can still be written.
    std::optional<std::string> from_model;
    std::optional<std::string> to_model;
    std::optional<std::string> reason;
    std::optional<std::string> message;

    static constexpr std::string_view record_name = "ConversationTurnEventData";
    static constexpr auto record_fields() {
        using T = ConversationTurnEventData;
        using records::field;
        return std::make_tuple(field("eventType", &T::event_type),
                               field("timestamp", &T::timestamp),
                               field("title", &T::title),
                               field("details", &T::details),
                               field("fromModel", &T::from_model),
                               field("toModel", &T::to_model),
                               field("reason", &T::reason),
                               field("message", &T::message));
    }
};

// The output side of a turn, the counterpart of ConversationHumanInputData. It is a plain member
// of the turn, so a turn without an answer still writes this object, with its label and an empty
// list of texts.
struct ConversationAgentResponseData {
    std::string label = "Response";
    std::optional<std::string> timestamp;
    std::vector<std::string> output_texts;
    std::int64_t output_tokens = 0;

    static constexpr std::string_view record_name = "ConversationAgentResponseData";
    static constexpr auto record_fields() {
        using T = ConversationAgentResponseData;
        using records::field;
        return std::make_tuple(field("label", &T::label),
                               field("timestamp", &T::timestamp),
                               field("outputTexts", &T::output_texts),
                               field("outputTokens", &T::output_tokens));
    }
};

// One rebuilt turn, and the unit conversation_json writes: the vector's order becomes the order of
// the array. It holds its parts by value, so their definitions have to come before it. There is no
// to_json for it or its parts below; they are written as text through their field tables.
struct ConversationTurnData {
    std::string turn_id;
    std::int64_t turn_index = 0;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    ConversationHumanInputData human_input;
    // Absent when the turn has no reasoning to show, which gives null and not an object with
    // zeros. Code that reads it has to test it first, as the size guess in conversation_json does.
    std::optional<ConversationThinkingBlockData> thinking_block;
    std::vector<ConversationTurnActivityData> activity_items;
    // The calls themselves, which activity items refer to by id. Dropping a call here while
    // keeping its activity item would leave that item pointing at nothing.
    std::vector<ConversationToolCallData> tool_calls;
    std::vector<ConversationTurnEventData> turn_events;
    ConversationAgentResponseData agent_response;
    // Whether a telemetry row gave the turn's token counts; without one they are no measurement.
    bool tokens_from_telemetry = false;

    static constexpr std::string_view record_name = "ConversationTurnData";
    static constexpr auto record_fields() {
        using T = ConversationTurnData;
        using records::field;
        // This table nests the others: an entry such as humanInput becomes an object written by
        // that record's own table, so the depth of the answer follows from the types.
        return std::make_tuple(field("turnId", &T::turn_id),
                               field("turnIndex", &T::turn_index),
                               field("startedAt", &T::started_at),
                               field("completedAt", &T::completed_at),
                               field("humanInput", &T::human_input),
                               field("thinkingBlock", &T::thinking_block),
                               field("activityItems", &T::activity_items),
                               field("toolCalls", &T::tool_calls),
                               field("turnEvents", &T::turn_events),
                               field("agentResponse", &T::agent_response),
                               field("tokensFromTelemetry", &T::tokens_from_telemetry));
    }
};

// One stored reasoning block (also listed by the session detail).
struct SessionThinkingBlock {
    std::int64_t id = 0;
    // Optional because a stored block may belong to no known turn; it is then listed with a null
    // turnId instead of being dropped.
    std::optional<std::string> turn_id;
    std::int64_t sequence = 0;
    std::optional<std::string> event_time;
    std::string content;
    // Stored beside the text and not recomputed here, so changing content does not update it.
    std::int64_t content_length = 0;

    static constexpr std::string_view record_name = "SessionThinkingBlock";
    static constexpr auto record_fields() {
        using T = SessionThinkingBlock;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("turnId", &T::turn_id), field("sequence", &T::sequence),
                               field("eventTime", &T::event_time), field("content", &T::content),
                               field("contentLength", &T::content_length));
    }
};

// One stored message content item.
struct SessionConversationMessage {
    std::int64_t id = 0;
    std::optional<std::string> turn_id;
    std::int64_t sequence = 0;
    std::optional<std::string> event_time;
    std::string role;
    // Says what kind of item the content is, apart from role, which says who it came from; two
    // items can share a role and differ here.
    std::string content_type;
    std::string content;
    std::int64_t content_length = 0;
    // Tells the page that content is not the whole text, so it should not be taken as complete.
    bool is_truncated = false;

    static constexpr std::string_view record_name = "SessionConversationMessage";
    static constexpr auto record_fields() {
        using T = SessionConversationMessage;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("turnId", &T::turn_id), field("sequence", &T::sequence),
                               field("eventTime", &T::event_time), field("role", &T::role),
                               field("contentType", &T::content_type), field("content", &T::content),
                               field("contentLength", &T::content_length), field("isTruncated", &T::is_truncated));
    }
};

// The turns as the page reads them, written as compact JSON text (a long session's answer is too
// large to build as a tree first).
std::string conversation_json(const std::vector<ConversationTurnData>& turns);
// Only the two stored records have a tree form, so they can be placed inside other JSON answers.
// The rebuilt turns go through conversation_json instead.
void to_json(OrderedJson& j, const SessionThinkingBlock& v);
void to_json(OrderedJson& j, const SessionConversationMessage& v);

}  // namespace quorvane
