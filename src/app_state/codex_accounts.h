// The Codex account operations of the application state: each hands the accounts room the sampled
// processes and the store's quick way to a session's directory, then answers a fresh accounts
// snapshot with every account's newest stored usage, and re-titles the menu-bar item. A title
// that cannot be set after a change that was saved is logged; the change's answer still goes out.
#pragma once

#include <string>
#include <string_view>

#include "accounts/codex_accounts.h"
#include "app_state/app_state.h"
#include "core/error.h"
#include "models/account_records.h"

namespace quorvane {

// The directories, the processes of read_processes_for_snapshot and the store lookup.
accounts::CodexAccountsScope codex_accounts_scope(const AppState& state);

// build_snapshot with latestUsage filled from the stored samples; any failure fails the whole call.
Result<CodexAccountsSnapshot> codex_accounts_snapshot(const AppState& state);

Result<CodexAccountsSnapshot> capture_current_codex_account(const AppState& state, std::string_view display_name);
// `path` as typed: a leading "~" is the home; "{} does not exist" names the path read (a link to
// nothing among them: the file is read through a link).
Result<CodexAccountsSnapshot> import_codex_account_from_auth_file(const AppState& state, std::string_view path,
                                                                 std::string_view display_name);
Result<CodexAccountsSnapshot> switch_codex_account(const AppState& state, std::string_view account_id);
Result<CodexAccountsSnapshot> rename_codex_account(const AppState& state, std::string_view account_id,
                                                  std::string_view display_name);
Result<CodexAccountsSnapshot> delete_codex_account(const AppState& state, std::string_view account_id);

// Waits for the pending sign-in's outcome, saves its login under its name (the live login too when
// the Codex home has none) and answers the fresh snapshot.
Result<CodexAccountsSnapshot> complete_codex_oauth_login(const AppState& state);

// The live login's usage fetched and stored (tokens renewed when due), then the title re-set.
Result<CodexUsageSnapshot> refresh_codex_usage(const AppState& state);
// The live login's usage and then every saved account's, each account key fetched once (the live
// login's first); the first failure ends the call, samples stored before it stay.
Result<CodexAccountsSnapshot> refresh_codex_accounts_usage(const AppState& state);

}  // namespace quorvane
