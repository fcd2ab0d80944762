// Analysis commands: the stored state of a session's AI analysis, the turns that run it and the
// instructions file of its workspace. Starting, following up and interrupting run on the main
// thread: a first turn copies the repository before the command answers.
#include "app_state/analysis_runs.h"
#include "app_state/app_state.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "views/analysis.h"

namespace quorvane::commands {
namespace {

const CommandDef kAnalysisCommands[] = {
    {"get_session_analysis_state", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         return Work([session_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(build_session_analysis_state(state.database, session_id)));
         });
     }},
    {"get_session_analysis_agents_file", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         return Work([session_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(session_analysis_agents_file(state, session_id)));
         });
     }},
    {"start_session_analysis", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         return Work([session_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(start_session_analysis(state, session_id)));
         });
     }},
    {"send_session_analysis_message", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         auto message = TRY(args.text(arg::kMessage));
         return Work([session_id, message](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(send_session_analysis_message(state, session_id, message)));
         });
     }},
    {"interrupt_session_analysis", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         return Work([session_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(interrupt_session_analysis(state, session_id)));
         });
     }},
};

}  // namespace

std::span<const CommandDef> analysis_commands() { return kAnalysisCommands; }

}  // namespace quorvane::commands
