#include "views/conversation.h"

#include "codex/command_intent.h"

namespace quorvane {

Result<std::vector<ConversationTurnData>> build_session_conversation(const Database& db, const std::string& session_id) {
    auto turns = TRY(db.get_session_conversation(session_id));
    for (auto& turn : turns)
        for (auto& call : turn.tool_calls)
            call.intent_category =
                infer_tool_category(call.tool_name, call.operation_intent, call.command_category, call.intent_category);
    return turns;
}

}  // namespace quorvane
