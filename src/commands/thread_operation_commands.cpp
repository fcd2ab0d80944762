// Project-thread commands between turns: fork, rename, archive, unarchive, and the user's own
// Codex conversations listed and imported. Each may start an app-server child or copy a large
// rollout, so all run on the blocking pool.
#include "app_state/app_state.h"
#include "app_state/thread_operations.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "commands/input_records.h"
#include "models/project_thread_records.h"

namespace quorvane::commands {
namespace {

// Each entry works in two steps: the outer lambda takes the arguments from the binder, and the
// Work it returns holds the call into the application state. Work closures capture by value,
// because the locals of the outer lambda are gone once it returns.
const CommandDef kThreadOperationCommands[] = {
    {"fork_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // This TRY returns from the outer lambda, so input that does not bind gives an error in
         // place of a Work and the fork is never called.
         auto in = TRY(args.record<ForkProjectThreadInput>(arg::kInput));
         return Work([in](AppState& state) -> Result<OrderedJson> {
             // This TRY returns from the inner lambda, so a failed fork becomes the result of the
             // Work, and answer() is reached with a success value only.
             return answer(TRY(fork_project_thread(state, in.thread_id, in.title)));
         });
     }},
    {"rename_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto in = TRY(args.record<RenameProjectThreadInput>(arg::kInput));
         return Work([in](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(rename_project_thread(state, in.thread_id, in.title)));
         });
     }},
    {"archive_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // Bound as a single text argument; the commands that use arg::kInput bind a whole record
         // instead.
         auto thread_id = TRY(args.text(arg::kThreadId));
         return Work([thread_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(archive_project_thread(state, thread_id)));
         });
     }},
    {"unarchive_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto thread_id = TRY(args.text(arg::kThreadId));
         return Work([thread_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(unarchive_project_thread(state, thread_id)));
         });
     }},
    {"list_external_project_threads", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto project_id = TRY(args.text(arg::kProjectId));
         return Work([project_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(list_external_project_threads(state, project_id)));
         });
     }},
    {"import_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto in = TRY(args.record<ImportProjectThreadInput>(arg::kInput));
         // Filled by position, so the order here must match the member order of
         // ProjectThreadImport; swapping two members of the same type would still compile. The
         // fields are moved out, so `in` must not be read below this point.
         ProjectThreadImport import{std::move(in.project_id), std::move(in.worktree_id), std::move(in.account_id),
                                    std::move(in.external_thread_id), std::move(in.title)};
         return Work([import](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(import_project_thread(state, import)));
         });
     }},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid after the return, and its length
// follows the table: a new command needs only a new entry.
std::span<const CommandDef> thread_operation_commands() { return kThreadOperationCommands; }

}  // namespace quorvane::commands
