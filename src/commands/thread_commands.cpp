// Project-thread commands: listing and reading threads, the project's thread defaults, creating
// a thread and sending it a message, and acting on a running turn (approvals, steering,
// interruption) or compacting a thread. Sending runs on the main thread: it only writes the store
// and starts the turn's worker.
#include "app_state/app_state.h"
#include "app_state/project_thread_controls.h"
#include "app_state/project_threads.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "commands/input_records.h"
#include "db/project_thread_repository.h"
#include "models/project_thread_records.h"

namespace quorvane::commands {
namespace {

// Each binder reads its arguments first and returns a Work that owns copies of them, so bad
// arguments fail before any thread is touched. Sending and interrupting are the two Sync rows; the
// others run on the pool and can overlap with them, so the operations must expect the same thread
// to be used from both sides.
const CommandDef kThreadCommands[] = {
    {"list_project_threads", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // Absence is passed on as none, not as an empty id, so the listing can tell "no project
         // given" from a given one.
         auto project_id = TRY(args.optional_text(arg::kProjectId));
         // Archived threads are listed only on request: an absent flag counts as false, while a
         // failed read is still reported as an error.
         auto include_archived = TRY(args.optional_boolean(arg::kIncludeArchived)).value_or(false);
         return Work([project_id, include_archived](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(db::project_threads::list_project_threads(state.database, project_id,
                                                                         include_archived)));
         });
     }},
    {"get_project_thread_detail", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto thread_id = TRY(args.text(arg::kThreadId));
         return Work([thread_id](AppState& state) -> Result<OrderedJson> {
             // The detail is already serialised to JSON text by project_thread_detail_json, so it
             // goes out through answer_text instead of answer. The inner TRY leaves first on
             // failure, and nothing is serialised then.
             return answer_text(project_thread_detail_json(TRY(get_project_thread_detail(state, thread_id))));
         });
     }},
    {"get_project_thread_defaults", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto project_id = TRY(args.text(arg::kProjectId));
         return Work([project_id](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(db::project_threads::get_project_thread_defaults(state.database, project_id)));
         });
     }},
    {"set_project_thread_defaults", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // No separate project id is bound here; the record is handed to the store whole and
         // unchanged.
         auto defaults = TRY(args.record<ProjectThreadDefaultsInput>(arg::kDefaults));
         return Work([defaults](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(db::project_threads::set_project_thread_defaults(state.database, defaults)));
         });
     }},
    {"create_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto in = TRY(args.record<CreateProjectThreadInput>(arg::kInput));
         // The work keeps the converted creation and not the decoded input, which has been moved
         // from and must not be read after this line.
         ProjectThreadCreation creation = std::move(in);
         return Work([creation](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(create_project_thread(state, creation)));
         });
     }},
    {"send_project_thread_message", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto in = TRY(args.record<SendProjectThreadMessageInput>(arg::kInput));
         // The whole record is captured by copy and is const inside the work, so its members can
         // be passed on but not moved out. This is a Sync row, so anything slow added here would
         // hold up the main thread.
         return Work([in](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(send_project_thread_message(state, in.thread_id, in.message)));
         });
     }},
    {"respond_project_thread_approval", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto in = TRY(args.record<RespondProjectThreadApprovalInput>(arg::kInput));
         return Work([in](AppState& state) -> Result<OrderedJson> {
             // The decision and the scope are passed on without being interpreted here. Keep the
             // order of thread, approval, decision and scope, since mixed-up texts would not be
             // caught by the compiler.
             return answer(TRY(respond_project_thread_approval(state, in.thread_id, in.approval_id, in.decision,
                                                               in.scope)));
         });
     }},
    {"steer_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto in = TRY(args.record<SteerProjectThreadInput>(arg::kInput));
         return Work([in](AppState& state) -> Result<OrderedJson> {
             // Takes the same thread and message as sending, but waits on the pool, so the main
             // thread stays free to run an interruption meanwhile.
             return answer(TRY(steer_project_thread(state, in.thread_id, in.message)));
         });
     }},
    // On the main thread: it only kills and writes, so it answers while the turn is stuck.
    {"interrupt_project_thread", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto thread_id = TRY(args.text(arg::kThreadId));
         return Work([thread_id](AppState& state) -> Result<OrderedJson> {
             // The operation's result is answered, not just a status, so the page gets what the
             // interruption returned in the same reply.
             return answer(TRY(interrupt_project_thread(state, thread_id)));
         });
     }},
    {"compact_project_thread", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto thread_id = TRY(args.text(arg::kThreadId));
         return Work([thread_id](AppState& state) -> Result<OrderedJson> {
             // Only the thread id is bound: the page has no say in how the compaction is done.
             return answer(TRY(compact_project_thread(state, thread_id)));
         });
     }},
};

}  // namespace

// Gives a view of the static table without copying it. The rows are built during static
// initialisation, so ask for them only after start-up has reached main.
std::span<const CommandDef> thread_commands() { return kThreadCommands; }

}  // namespace quorvane::commands
