// Project commands: the managed projects of the active workspace, their worktrees (listed,
// created, archived, restored, deleted) and archive snapshots (listed, restored, deleted), opening a folder in an editor or the file manager, the
// repositories offered for adding, the project-manager settings and the project links of one
// captured session. Arguments reach the operations as they arrive: not trimmed, not resolved (the
// operations read typed paths and folders themselves).
#include "app_state/app_state.h"
#include "app_state/archive_snapshots.h"
#include "app_state/project_operations.h"
#include "app_state/worktree_operations.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "commands/input_records.h"
#include "db/project_repository.h"
#include "models/project_records.h"
#include "projects/path_opener.h"
#include "projects/project_detail.h"

namespace quorvane::commands {
namespace {

// A command taking one text argument, `key`.
template <typename F>
Binder with_text(std::string_view key, F operation) {
    // Binding and running are two stages. The outer lambda reads the argument, so a failed read
    // ends in TRY and no Work exists to run. The inner one runs later with the state, and
    // therefore holds its own copies of the operation and the value instead of references into
    // args.
    return [key, operation](ArgBinder& args) -> Result<Work> {
        // The binder keeps only the view of the key, not its characters, so the key's text must
        // live as long as the command table. The arg constants do; a temporary string would not.
        auto value = TRY(args.text(key));
        return Work([operation, value](AppState& state) -> Result<OrderedJson> { return operation(state, value); });
    };
}

// The operation is called with the state and the id as a const string reference and must give a
// Result<OrderedJson>, so each user of this wrapper chooses between answer and no_answer itself.
template <typename F>
Binder with_project_id(F operation) {
    return with_text(arg::kProjectId, operation);
}

// Differs from with_project_id only in the argument name. Binding a worktree command with the
// wrong one of the two still compiles, since both ids are plain text, and fails only when the
// command is called.
template <typename F>
Binder with_worktree_id(F operation) {
    return with_text(arg::kWorktreeId, operation);
}

// Each row pairs the name the page calls with the mode, the error form and the binder. Every row
// here is Async, so these operations run on the pool and may overlap with main-thread commands on
// the same AppState. The wrappers are called at run time to fill the table, so static initialisers
// of other files must not read it.
const CommandDef kProjectCommands[] = {
    {"list_managed_projects", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(db::projects::list_managed_projects(
         state.database))); })},
    {"get_managed_project_detail", Mode::Async, ErrorForm::Plain,
     with_project_id([](AppState& state, const std::string& id) -> Result<OrderedJson> {
         // TRY leaves with the error before answer is reached, so only a detail that was read
         // successfully is turned into JSON.
         return answer(TRY(projects::get_managed_project_detail(state.database, id)));
     })},
    {"add_managed_project", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto path = TRY(args.text(arg::kPath));
         return Work([path](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(add_managed_project(state, path)));
         });
     }},
    {"remove_managed_project", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto id = TRY(args.text(arg::kProjectId));
         // Without the choice the snapshots stay, as they always did.
         const auto snapshots =
             TRY(args.optional_boolean(arg::kDeleteSnapshots)).value_or(false) ? ProjectSnapshots::Delete : ProjectSnapshots::Keep;
         // The work captures the enum, not the flag. An absent flag and false both give Keep, and
         // only true gives Delete. An error while reading the flag has already left through TRY,
         // so it is never taken for Keep.
         return Work([id, snapshots](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(remove_managed_project(state, id, snapshots));
             return no_answer();
         });
     }},
    {"rescan_managed_project", Mode::Async, ErrorForm::Plain,
     with_project_id([](AppState& state, const std::string& id) -> Result<OrderedJson> {
         return answer(TRY(rescan_managed_project(state, id)));
     })},
    {"list_project_candidates", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(list_project_candidates(state))); })},
    {"get_project_manager_settings", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> {
         return answer(TRY(db::projects::get_project_manager_settings(state.database)));
     })},
    {"set_project_manager_settings", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto input = TRY(args.record<ProjectManagerSettingsInput>(arg::kSettings));
         // The members are matched by position, so this order must follow the declaration of
         // ProjectManagerSettings. Two neighbours of the same type could be swapped without a
         // compile error. The input is emptied by the moves and must not be read below.
         ProjectManagerSettings settings{std::move(input.scan_roots), std::move(input.active_worktrees_root),
                                         std::move(input.archive_root), std::move(input.default_editor),
                                         std::move(input.custom_editor_command)};
         return Work([settings](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(set_project_manager_settings(state, settings)));
         });
     }},
    {"open_project_path_in_editor", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto path = TRY(args.text(arg::kPath));
         // An absent override travels on as none. It is not replaced by the stored default editor
         // here, so the operation can still tell the two cases apart.
         auto editor = TRY(args.optional_text(arg::kEditorOverride));
         return Work([path, editor](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(open_project_path_in_editor(state, path, editor));
             return no_answer();
         });
     }},
    {"reveal_project_path_in_finder", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto path = TRY(args.text(arg::kPath));
         // Work is always called with the state, so the parameter stays although revealing a path
         // needs nothing from it.
         return Work([path](AppState&) -> Result<OrderedJson> {
             TRY_STATUS(projects::reveal_path_in_finder(path));
             return no_answer();
         });
     }},
    {"list_project_worktrees", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(db::projects::list_project_worktrees(
         state.database))); })},
    {"create_project_worktree", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto input = TRY(args.record<CreateProjectWorktreeInput>(arg::kInput));
         // Positional as well: the project, the name and the branch name come in a row, then the
         // flag, then the base ref. A member added to CreateWorktreeRequest anywhere but at the
         // end shifts the values after it.
         CreateWorktreeRequest request{std::move(input.project_id), std::move(input.name), std::move(input.branch_name),
                                       input.create_branch, std::move(input.base_ref)};
         return Work([request](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(create_project_worktree(state, request)));
         });
     }},
    {"delete_project_worktree", Mode::Async, ErrorForm::Plain,
     with_worktree_id([](AppState& state, const std::string& id) -> Result<OrderedJson> {
         // Deleting has only a status to report, so success is an empty answer, while archiving
         // and restoring pass on the record their operation returns.
         TRY_STATUS(delete_project_worktree(state, id));
         return no_answer();
     })},
    {"archive_project_worktree", Mode::Async, ErrorForm::Plain,
     with_worktree_id([](AppState& state, const std::string& id) -> Result<OrderedJson> {
         return answer(TRY(archive_project_worktree(state, id)));
     })},
    {"restore_archived_project_worktree", Mode::Async, ErrorForm::Plain,
     with_worktree_id([](AppState& state, const std::string& id) -> Result<OrderedJson> {
         return answer(TRY(restore_archived_project_worktree(state, id)));
     })},
    {"list_archive_snapshots", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(list_archive_snapshots(state))); })},
    {"restore_archive_snapshot", Mode::Async, ErrorForm::Plain,
     with_text(arg::kPath, [](AppState& state, const std::string& path) -> Result<OrderedJson> {
         // A snapshot is addressed by its path and not by an id, which is why this row uses
         // with_text directly. The path arrives as the page sent it.
         return answer(TRY(restore_archive_snapshot(state, path)));
     })},
    {"delete_archive_snapshot", Mode::Async, ErrorForm::Plain,
     with_text(arg::kPath, [](AppState& state, const std::string& path) -> Result<OrderedJson> {
         TRY_STATUS(delete_archive_snapshot(state, path));
         return no_answer();
     })},
    {"relink_session_project", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto input = TRY(args.record<RelinkSessionProjectInput>(arg::kInput));
         // Three ids in a row: session, project, worktree. Keep the order, because a swapped pair
         // may compile and would link the session to the wrong place.
         SessionProjectLink link{std::move(input.session_id), std::move(input.project_id), std::move(input.worktree_id)};
         return Work([link](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(relink_session_project(state, link));
             return no_answer();
         });
     }},
};

}  // namespace

// The span looks at the table in place and takes its length from the array, so a new row needs no
// count changed here, and the view stays valid for the life of the program.
std::span<const CommandDef> project_commands() { return kProjectCommands; }

}  // namespace quorvane::commands
