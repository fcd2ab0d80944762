// Analysis commands: the stored state of a session's AI analysis.
#include "app_state/app_state.h"
#include "commands/arg_binder.h"
#include "commands/families.h"

namespace quorvane::commands {
namespace {

const CommandDef kAnalysisCommands[] = {
    {"get_session_analysis_state", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text("sessionId"));
         return Work([session_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(state.database.build_session_analysis_state(session_id)));
         });
     }},
};

}  // namespace

std::span<const CommandDef> analysis_commands() { return kAnalysisCommands; }

}  // namespace quorvane::commands
