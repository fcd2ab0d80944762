/*
 * Carries out Codex account changes and usage refreshes, then answers from what is stored. A
 * change runs with a newly built scope and goes through after_change, which reads a new snapshot
 * and sets the menu-bar title from it. The refresh of all accounts writes its samples first and
 * reads the snapshot afterwards, so that order must hold for the answer to include them. The title
 * comes last, and its failure is only logged.
 */
#include "app_state/codex_accounts.h"

#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "accounts/codex_switch.h"
#include "accounts/usage.h"
#include "app_state/menu_bar_status.h"
#include "app_state/process_sampler.h"
#include "core/home_dir.h"
#include "core/log.h"
#include "db/codex_usage_repository.h"
#include "db/session_repository.h"
#include "platform/process_table.h"

namespace quorvane {
namespace {

// The operation's own snapshot gives way to a fresh one with usage, and the title follows it.
Result<CodexAccountsSnapshot> after_change(const AppState& state, const Result<CodexAccountsSnapshot>& changed) {
    // A failed change ends here, so no snapshot is read and the title stays as it was.
    if (!changed) return changed.error();
    // The change has been made by now, so an error from this line means that the answer could not
    // be built, not that the change was undone.
    auto snapshot = TRY(codex_accounts_snapshot(state));
    if (auto titled = refresh_menu_bar_status_item(state, snapshot); !titled)
        log::error("app_state", fmt::format("failed to refresh the menu-bar title: {}", titled.error().message()));
    return snapshot;
}

}  // namespace

accounts::CodexAccountsScope codex_accounts_scope(const AppState& state) {
    accounts::CodexAccountsScope scope;
    scope.data_dir = state.app_data_dir;
    scope.codex_home = state.codex_home;
    scope.processes = read_processes_for_snapshot(state);
    // A captured session names its directory in the store; only one it does not hold sends the
    // label lookup through the session files.
    scope.session_directory = [database = state.database](const std::string& session_id) -> std::optional<std::string> {
        auto dir = db::sessions::session_working_directory(database, session_id);
        // A failed query and a session without a directory both come out as nullopt, so a store
        // error does not fail the label lookup.
        return dir ? std::move(*dir) : std::nullopt;
    };
    scope.process_directory = platform::process_working_directory;
    return scope;
}

Result<CodexAccountsSnapshot> codex_accounts_snapshot(const AppState& state) {
    auto snapshot = TRY(accounts::build_snapshot(codex_accounts_scope(state)));
    std::map<std::string, std::string> keys;
    for (auto& [id, key] : TRY(accounts::saved_account_usage_keys(state.app_data_dir))) keys.emplace(id, key);
    for (auto& account : snapshot.accounts) {
        // Cleared first, so an account without a usage key shows no usage instead of whatever
        // build_snapshot put there.
        account.latest_usage.reset();
        if (auto key = keys.find(account.id); key != keys.end())
            account.latest_usage = TRY(db::codex_usage::latest_codex_usage_sample(state.database, key->second));
    }
    if (!snapshot.current_auth) return snapshot;
    auto& current = *snapshot.current_auth;
    current.latest_usage.reset();
    // A live login that is also a saved account takes the sample read for that account above, so
    // the two entries cannot differ. If no account has its id, the usage stays empty.
    if (current.is_managed_match) {
        for (const auto& account : snapshot.accounts)
            if (account.id == current.id) {
                current.latest_usage = account.latest_usage;
                break;
            }
        return snapshot;
    }
    // A login that is not saved has no entry in keys, so its key comes from the Codex home;
    // without a key its usage stays empty.
    if (auto key = TRY(accounts::current_auth_usage_key(state.codex_home)))
        current.latest_usage = TRY(db::codex_usage::latest_codex_usage_sample(state.database, *key));
    return snapshot;
}

Result<CodexAccountsSnapshot> capture_current_codex_account(const AppState& state, std::string_view display_name) {
    return after_change(state, accounts::capture_current_auth_as_account(codex_accounts_scope(state), display_name));
}

Result<CodexAccountsSnapshot> import_codex_account_from_auth_file(const AppState& state, std::string_view typed,
                                                                 std::string_view display_name) {
    const std::filesystem::path path = expand_home(typed);
    // Tested before the scope is built, so a mistyped path fails without reading the process list.
    if (nothing_at(path)) return Error::format("{} does not exist", path.string());
    return after_change(state, accounts::import_account_from_auth_file(codex_accounts_scope(state), path, display_name));
}

Result<CodexAccountsSnapshot> switch_codex_account(const AppState& state, std::string_view account_id) {
    return after_change(state, accounts::switch_account(codex_accounts_scope(state), account_id));
}

Result<CodexAccountsSnapshot> rename_codex_account(const AppState& state, std::string_view account_id,
                                                  std::string_view display_name) {
    return after_change(state, accounts::rename_account(codex_accounts_scope(state), account_id, display_name));
}

Result<CodexAccountsSnapshot> delete_codex_account(const AppState& state, std::string_view account_id) {
    return after_change(state, accounts::delete_account(codex_accounts_scope(state), account_id));
}

Result<CodexAccountsSnapshot> complete_codex_oauth_login(const AppState& state) {
    // A sign-in that failed or was called off returns here, before anything is saved.
    auto completion = TRY(state.codex_oauth->complete_login());
    return after_change(state, accounts::add_oauth_account(codex_accounts_scope(state), completion.display_name,
                                                           completion.auth_json));
}

Result<CodexUsageSnapshot> refresh_codex_usage(const AppState& state) {
    auto usage = TRY(accounts::refresh_current_usage(state.codex_home, state.database, state.app_data_dir));
    // No snapshot has been built here, so the form without one is used; the fetched usage is
    // returned even if the title fails.
    if (auto titled = refresh_menu_bar_status_item(state); !titled)
        log::error("app_state", fmt::format("failed to refresh the menu-bar title: {}", titled.error().message()));
    return usage;
}

Result<CodexAccountsSnapshot> refresh_codex_accounts_usage(const AppState& state) {
    // Both lists are read before the first fetch, so a login or account store that cannot be read
    // fails the call before any new sample is stored.
    auto live = TRY(accounts::current_auth_context(state.codex_home));
    auto saved = TRY(accounts::saved_account_contexts(state.app_data_dir));
    std::set<std::string> fetched;
    if (live) {
        TRY(accounts::refresh_current_usage(state.codex_home, state.database, state.app_data_dir));
        fetched.insert(live->account_key);
    }
    for (const auto& [id, context] : saved) {
        // insert reports false for a key already present. With live key A and saved keys A, B, B,
        // the live call covers A, the first B is fetched and the second is skipped.
        if (!fetched.insert(context.account_key).second) continue;
        // Names the saved account this context came from, by data directory and id; the live login
        // above goes through refresh_current_usage and needs no such record.
        accounts::UsageWriteBack write_back;
        write_back.data_dir = state.app_data_dir;
        write_back.account_id = id;
        TRY(accounts::refresh_usage_for_context(state.database, context, write_back));
    }
    auto snapshot = TRY(codex_accounts_snapshot(state));
    if (auto titled = refresh_menu_bar_status_item(state, snapshot); !titled)
        log::error("app_state", fmt::format("failed to refresh the menu-bar title: {}", titled.error().message()));
    return snapshot;
}

}  // namespace quorvane
