/*
 * Writes a session's rebuilt turns straight into one presized string of JSON text, while stored
 * reasoning blocks and messages go through the ordered JSON tree.
 */
#include "models/conversation.h"

#include "models/record_fields.h"

namespace quorvane {

std::string conversation_json(const std::vector<ConversationTurnData>& turns) {
    std::size_t size = 64;
    for (const auto& turn : turns) {
        // The fixed numbers are rough allowances for keys and punctuation. One turn with a single
        // 100-byte user text and nothing else gives 64 + 640 + 108 = 812.
        size += 640 + 160 * turn.activity_items.size() + 96 * turn.turn_events.size();
        for (const auto& text : turn.human_input.user_input_texts) size += text.size() + 8;
        for (const auto& text : turn.human_input.session_context_texts) size += text.size() + 8;
        for (const auto& text : turn.agent_response.output_texts) size += text.size() + 8;
        // The block is optional, so it has to be tested before its items are counted.
        if (turn.thinking_block)
            for (const auto& block : turn.thinking_block->blocks) size += block.content.size() + 96;
        for (const auto& call : turn.tool_calls) size += 560 + call.arguments.size() + call.output.size();
    }
    std::string out;
    // An eighth on top leaves room for text that grows when escaped: 812 becomes 913. A guess that
    // is still too low costs a reallocation, not lost text.
    out.reserve(size + size / 8);
    JsonTextWriter w(out);
    // The array is opened and closed outside the loop, so a session without turns still gives a
    // valid empty array.
    w.begin_array();
    for (const auto& turn : turns) records::write_record_text(w, turn);
    w.end_array();
    return out;
}

void to_json(OrderedJson& j, const SessionThinkingBlock& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionConversationMessage& v) { records::write_record(j, v); }

}  // namespace quorvane
