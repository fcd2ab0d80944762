// Capture commands: a full capture of every session file, and the re-import of one session.
#include "app_state/app_state.h"
#include "app_state/capture.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"

namespace quorvane::commands {
namespace {

// Both entries are Async.
const CommandDef kCaptureCommands[] = {
    {"sync_codex_capture", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> { return answer(TRY(sync_all(state))); });
     }},
    {"sync_session_capture", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // Read while binding, so a missing or non-string session id fails before any Work exists.
         auto session_id = TRY(args.text(arg::kSessionId));
         // The Work owns its copy of the id, since it can run after the binder and the arguments
         // are gone.
         return Work([session_id = std::move(session_id)](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(sync_session_capture(state, session_id)));
         });
     }},
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run.
std::span<const CommandDef> capture_commands() { return kCaptureCommands; }

}  // namespace quorvane::commands
