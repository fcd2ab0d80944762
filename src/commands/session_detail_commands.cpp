// Commands of one opened session: its detail snapshot, its rebuilt conversation, and its stored
// messages and reasoning blocks as they are.
#include "app_state/app_state.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "db/conversation_repository.h"
#include "views/conversation.h"
#include "views/session_detail.h"

namespace quorvane::commands {
namespace {

// A command taking `sessionId` whose work is one Database read.
template <typename F>
Binder session_read(F read) {
    return [read](ArgBinder& args) -> Result<Work> {
        auto session_id = TRY(args.text(arg::kSessionId));
        return Work([read, session_id](AppState& state) -> Result<OrderedJson> {
            return answer(TRY(read(state.database, session_id)));
        });
    };
}

const CommandDef kSessionDetailCommands[] = {
    {"get_session_detail_snapshot", Mode::Async, ErrorForm::Plain,
     session_read([](const Database& db, const std::string& id) { return build_session_detail_snapshot(db, id); })},
    {"get_session_conversation", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         // With a limit, only the first turns, numbered and linked as in the whole conversation.
         auto limit = TRY(args.optional_count(arg::kLimit));
         return Work([session_id, limit](AppState& state) -> Result<OrderedJson> {
             auto turns = TRY(build_session_conversation(state.database, session_id));
             if (limit && *limit < turns.size()) turns.resize(*limit);
             return answer_text(conversation_json(turns));
         });
     }},
    {"get_session_conversation_messages", Mode::Async, ErrorForm::Plain,
     session_read([](const Database& db, const std::string& id) {
         return db::conversation::list_session_conversation_messages(db, id);
     })},
    {"get_session_thinking_blocks", Mode::Async, ErrorForm::Plain,
     session_read([](const Database& db, const std::string& id) {
         return db::conversation::list_session_thinking_blocks(db, id);
     })},
};

}  // namespace

std::span<const CommandDef> session_detail_commands() { return kSessionDetailCommands; }

}  // namespace quorvane::commands
