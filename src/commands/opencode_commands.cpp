// OpenCode commands: the saved API keys with their pushed usage, adding, switching, renaming and
// deleting them, and the extension bridge's status, switch, port and refresh request. Add, rename
// and delete run on the main thread as they arrive; the rest run on the pool.
#include "app_state/app_state.h"
#include "app_state/opencode_operations.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "models/opencode_records.h"
#include "opencode/usage.h"

namespace quorvane::commands {
namespace {

const CommandDef kOpenCodeCommands[] = {
    {"get_open_code_accounts_snapshot", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(opencode_accounts_snapshot(state))); })},
    {"refresh_open_code_accounts_usage", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> {
         // Usage is only what the extension pushed: the snapshot reads it afresh, the live key's included.
         return answer(TRY(opencode_accounts_snapshot(state)));
     })},
    {"refresh_open_code_usage", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> {
         return answer(TRY(opencode::refresh_current_usage(state.opencode_home, state.database)));
     })},
    {"add_open_code_account", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto name = TRY(args.text(arg::kDisplayName));
         auto key = TRY(args.text(arg::kApiKey));
         return Work([name, key](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(add_opencode_account(state, name, key)));
         });
     }},
    {"switch_open_code_account", Mode::Async, ErrorForm::Plain, with_account_id(switch_opencode_account)},
    {"rename_open_code_account", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto account_id = TRY(args.text(arg::kAccountId));
         auto name = TRY(args.text(arg::kDisplayName));
         return Work([account_id, name](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(rename_opencode_account(state, account_id, name)));
         });
     }},
    {"delete_open_code_account", Mode::Sync, ErrorForm::Plain, with_account_id(delete_opencode_account)},
    {"get_opencode_bridge_status", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(get_opencode_bridge_status(state))); })},
    {"set_opencode_bridge_enabled", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto enabled = TRY(args.boolean(arg::kEnabled));
         return Work([enabled](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(set_opencode_bridge_enabled(state, enabled));
             return no_answer();
         });
     }},
    {"set_opencode_bridge_port", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto port = TRY(args.port(arg::kPort));
         return Work([port](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(set_opencode_bridge_port(state, port)));
         });
     }},
    {"request_opencode_extension_refresh", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> {
         TRY_STATUS(request_opencode_extension_refresh(state));
         return no_answer();
     })},
};

}  // namespace

std::span<const CommandDef> opencode_commands() { return kOpenCodeCommands; }

}  // namespace quorvane::commands
