// A session's conversation as stored: the rows its turns are rebuilt from (views/conversation
// makes the turns), and its reasoning blocks and messages as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"
#include "models/conversation.h"

namespace quorvane {

// One stored tool call, in the order the rebuild reads them: by its start (else event) time,
// then its id.
struct StoredConversationCall {
    std::string call_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::string tool_name;
    std::string arguments;  // empty when read without texts
    std::string output;     // empty when read without texts
    std::int64_t output_bytes = 0;
    std::optional<std::string> command_category;
    std::optional<std::string> extracted_command;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::int64_t> exit_code;
};

// The turn id and time of one message, reasoning block or turn event; only messages and events
// make a turn of their id (reasoning only widens one).
struct StoredTurnMark {
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    bool makes_turn = false;
};

// One stored message content item, in sequence then id order.
struct StoredConversationText {
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::string content_type;
    std::string content;
    std::int64_t sequence = 0;
};

// One stored turn event, in sequence then id order.
struct StoredTurnEvent {
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::string event_type;
    std::optional<std::string> message;
    std::optional<std::string> reason;
    std::optional<std::string> from_model;
    std::optional<std::string> to_model;
};

// One stored reasoning block, in sequence then id order.
struct StoredReasoning {
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::int64_t sequence = 0;
    std::string content;
};

// One completed response's token counts from telemetry, in time order.
struct StoredResponseTokens {
    std::string occurred_at;
    std::optional<std::int64_t> input, cached, output, reasoning;
};

struct ConversationRows {
    std::vector<StoredConversationCall> calls;
    std::vector<StoredTurnMark> marks;
    std::vector<StoredConversationText> messages;
    std::vector<StoredTurnEvent> events;
    std::vector<StoredReasoning> reasoning;
    std::vector<StoredResponseTokens> responses;
};

// What a read of the conversation rows takes: everything, or only what numbers the turns (the
// calls without their texts, and the marks).
enum class ConversationRowsScope { whole, numbering };

namespace db::conversation {

// The session's conversation rows on one connection, from one snapshot of the store.
Result<ConversationRows> read_session_conversation_rows(const Database& store, const std::string& session_id,
                                                        ConversationRowsScope scope);

// Every stored reasoning block of a session, in sequence then id order, on the caller's connection.
Result<std::vector<SessionThinkingBlock>> read_session_thinking_blocks(db::Connection& conn,
                                                                      const std::string& session_id);

// A session's stored reasoning blocks and messages as they are.
Result<std::vector<SessionThinkingBlock>> list_session_thinking_blocks(const Database& store,
                                                                       const std::string& session_id);
Result<std::vector<SessionConversationMessage>> list_session_conversation_messages(const Database& store,
                                                                                   const std::string& session_id);
Result<std::optional<std::string>> get_session_source_path(const Database& store, const std::string& session_id);

}  // namespace db::conversation

}  // namespace quorvane
