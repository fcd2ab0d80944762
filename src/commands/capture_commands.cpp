// Capture commands: a full capture of every session file, and the re-import of one session.
#include "app_state/app_state.h"
#include "commands/arg_binder.h"
#include "commands/families.h"

namespace quorvane::commands {
namespace {

const CommandDef kCaptureCommands[] = {
    {"sync_codex_capture", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState&) -> Result<OrderedJson> { return Error("session capture is not available yet"); });
     }},
    {"sync_session_capture", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text("sessionId"));
         return Work([session_id](AppState&) -> Result<OrderedJson> {
             return Error("session capture is not available yet");
         });
     }},
};

}  // namespace

std::span<const CommandDef> capture_commands() { return kCaptureCommands; }

}  // namespace quorvane::commands
