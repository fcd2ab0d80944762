#include "views/conversation.h"

#include <algorithm>

#include "codex/command_intent.h"
#include "codex/tool_call_display.h"
#include "db/conversation_repository.h"
#include "views/conversation_rebuild.h"

namespace quorvane {

Result<std::vector<ConversationTurnData>> build_session_conversation(const Database& db, const std::string& session_id) {
    auto turns =
        conversation::rebuild_turns(TRY(db::conversation::read_session_conversation_rows(
            db, session_id, ConversationRowsScope::whole)));
    std::vector<ConversationToolCallData*> calls;
    for (auto& turn : turns) {
        for (auto& call : turn.tool_calls) {
            call.intent_category =
                infer_tool_category(call.tool_name, call.operation_intent, call.command_category, call.intent_category);
            // The page shows the shape of the shell command beside the labels; it does not read
            // the command itself.
            const auto derived = derive_tool_command_intent(call.tool_name, call.arguments);
            if (derived) call.command_shape = derived->command_shape;
            // A shell command's line is the text its intent was derived from: the arguments are
            // read once, not again for the line.
            if (call.tool_name == "exec_command" || runs_argv_commands(call.tool_name))
                call.raw_command = derived ? std::optional<std::string>(derived->command_text) : std::nullopt;
            else
                call.raw_command = tool_call_command_line(call.tool_name, call.arguments);
            calls.push_back(&call);
        }
    }
    // Polls continue the command before them in time, whichever turn holds each.
    std::stable_sort(calls.begin(), calls.end(), [](const ConversationToolCallData* a, const ConversationToolCallData* b) {
        const std::string_view ta = a->started_at ? std::string_view(*a->started_at) : std::string_view("9999-12-31");
        const std::string_view tb = b->started_at ? std::string_view(*b->started_at) : std::string_view("9999-12-31");
        return ta != tb ? ta < tb : a->call_id < b->call_id;
    });
    std::vector<StoredCallText> texts;
    texts.reserve(calls.size());
    for (const auto* call : calls) texts.push_back({call->tool_name, call->arguments, call->output});
    const auto links = link_stdin_polls(texts);
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (links[i]) calls[i]->continues_call_id = calls[*links[i]]->call_id;
    return turns;
}

Result<std::unordered_map<std::string, std::int64_t>> session_call_turn_numbers(const Database& db,
                                                                               const std::string& session_id) {
    return conversation::call_turn_numbers(
        TRY(db::conversation::read_session_conversation_rows(db, session_id, ConversationRowsScope::numbering)));
}

}  // namespace quorvane
