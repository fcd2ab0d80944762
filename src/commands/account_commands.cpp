// Codex account commands: the accounts snapshot, saving the live login or a chosen login file,
// switching, renaming and deleting saved accounts, signing a new one in through the browser, and
// refreshing their usage. Capture, import, rename, delete and the sign-in's start and cancel run
// on the main thread as they arrive; the sign-in's completion, the snapshot, the switch (which
// may wait on the editor bridge) and the usage refreshes (which wait on the network) run on the
// pool.
#include "app_state/app_state.h"
#include "app_state/codex_accounts.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "models/account_records.h"
#include "models/cloud_account.h"

namespace quorvane::commands {
namespace {

const CommandDef kAccountCommands[] = {
    {"refresh_codex_usage", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> { return answer(TRY(refresh_codex_usage(state))); });
     }},
    {"refresh_codex_accounts_usage", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work(
             [](AppState& state) -> Result<OrderedJson> { return answer(TRY(refresh_codex_accounts_usage(state))); });
     }},
    {"get_codex_accounts_snapshot", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> { return answer(TRY(codex_accounts_snapshot(state))); });
     }},
    {"capture_current_codex_account", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto name = TRY(args.text(arg::kDisplayName));
         return Work([name](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(capture_current_codex_account(state, name)));
         });
     }},
    {"import_codex_account_from_auth_file", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto path = TRY(args.text(arg::kPath));
         auto name = TRY(args.text(arg::kDisplayName));
         return Work([path, name](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(import_codex_account_from_auth_file(state, path, name)));
         });
     }},
    {"switch_codex_account", Mode::Async, ErrorForm::Plain,
     with_account_id([](AppState& state, const std::string& id) { return switch_codex_account(state, id); })},
    {"rename_codex_account", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto account_id = TRY(args.text(arg::kAccountId));
         auto name = TRY(args.text(arg::kDisplayName));
         return Work([account_id, name](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(rename_codex_account(state, account_id, name)));
         });
     }},
    {"delete_codex_account", Mode::Sync, ErrorForm::Plain,
     with_account_id([](AppState& state, const std::string& id) { return delete_codex_account(state, id); })},
    {"start_codex_oauth_login", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto name = TRY(args.text(arg::kDisplayName));
         return Work([name](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(state.codex_oauth->start_login(name)));
         });
     }},
    // Its wait for the browser, up to 300 s, keeps off the main thread.
    {"complete_codex_oauth_login", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> { return answer(TRY(complete_codex_oauth_login(state))); });
     }},
    {"cancel_codex_oauth_login", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(state.codex_oauth->cancel_login());
             return no_answer();
         });
     }},
};

}  // namespace

std::span<const CommandDef> account_commands() { return kAccountCommands; }

}  // namespace quorvane::commands
