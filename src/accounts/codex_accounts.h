// The saved Codex logins and the live one: which saved account the live login file is, adding
// accounts from the live login or a chosen login file, renaming and deleting them, the identity
// every other part asks for (account key, auth mode, plan, document), and the accounts snapshot
// the page shows. Making a saved account the live login is codex_switch.h. Nothing is cached:
// every call reads the store and the live file afresh. Usage readings are the caller's to fill in.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/blocking_processes.h"
#include "accounts/codex_account_store.h"
#include "accounts/codex_auth.h"
#include "core/error.h"
#include "models/account_records.h"
#include "models/process_snapshot.h"
#include "projects/editor_bridge.h"

namespace quorvane::accounts {

inline constexpr const char* kCurrentLiveAuthId = "current-live-auth";

// What every account operation is handed: the two directories, the sampled processes, and the
// quick way to a session's directory for the labels of the blocking processes.
struct CodexAccountsScope {
    std::filesystem::path data_dir;
    std::filesystem::path codex_home;
    std::vector<ProcessSnapshot> processes;
    SessionDirectoryLookup session_directory = {};
    ProcessDirectoryLookup process_directory = {};
    std::chrono::milliseconds bridge_timeout = projects::kEditorBridgeTimeout;
};

// The first saved account that is the same login; a stored document that does not parse fails.
Result<std::optional<std::size_t>> find_matching_account_index(const std::vector<SavedCodexAccount>& accounts,
                                                               const ParsedAuthDocument& login);

// The live login, or none without a live login file.
Result<std::optional<ActiveAuthContext>> current_auth_context(const std::filesystem::path& codex_home);
Result<std::optional<std::string>> current_auth_usage_key(const std::filesystem::path& codex_home);
// One entry per saved account, in store order; the first document that does not parse fails all.
Result<std::vector<std::pair<std::string, ActiveAuthContext>>> saved_account_contexts(
    const std::filesystem::path& data_dir);
Result<std::vector<std::pair<std::string, std::string>>> saved_account_usage_keys(const std::filesystem::path& data_dir);

// True when `refreshed` may replace `target`: its last_refresh is later than target's (or target
// has none), and target is still that login: the same account key, or, given the document the
// renewal started from, target still holds the very tokens that renewal spent (a renewal may
// change the account id the key is made of, and its tokens must not be thrown away for that).
bool is_later_refresh_of(const Json& refreshed, const Json& target, const Json* renewed_from = nullptr);

// Carries the tokens and last_refresh of a refreshed login back to where it came from: the saved
// account `account_id` (under the store's lock), or the live login file for kCurrentLiveAuthId
// (under its lock; with a data directory and `renewed_from`, every saved account that still holds
// the spent tokens follows). The target is read again there and written only while
// is_later_refresh_of holds; every other member stays. Returns whether it wrote. A live file or
// store that cannot be read or parsed fails and is left as it is; so does a saved account that is
// gone ("Saved Codex account not found: {}"); no live file is no write.
Result<bool> write_back_refreshed_login(const std::filesystem::path& data_dir, const std::filesystem::path& codex_home,
                                        std::string_view account_id, const Json& refreshed,
                                        const Json* renewed_from = nullptr);

// The name an unsaved live login is shown by: its claim name, else its e-mail, else "API key
// account" or "ChatGPT account".
std::string unsaved_login_name(const ParsedAuthDocument& parsed);

// What the live login is kept as when it is about to be replaced, so no account change leaves
// behind a login the user cannot get back: a login no saved account holds is saved as a new account
// named unsaved_login_name + kKeptLoginSuffix (last used now), and the saved account it is takes the
// tokens Codex renewed in the file. Returns that account's id; none when the live file is missing,
// unreadable or no login (nothing there to lose). Store failures fail, and nothing is replaced then.
inline constexpr const char* kKeptLoginSuffix = " (previous live login)";
Result<std::optional<std::string>> keep_live_login(const CodexAccountsScope& scope);

// Appends a new account: "This Codex account is already saved as "{name}".", "Account name is
// required." (in that order of checks).
Status save_account_from_auth_json(const std::filesystem::path& data_dir, std::string_view name, const Json& document,
                                   const std::optional<std::string>& last_used_at);

Result<CodexAccountsSnapshot> capture_current_auth_as_account(const CodexAccountsScope& scope, std::string_view name);
Result<CodexAccountsSnapshot> import_account_from_auth_file(const CodexAccountsScope& scope,
                                                            const std::filesystem::path& file, std::string_view name);
Result<CodexAccountsSnapshot> rename_account(const CodexAccountsScope& scope, std::string_view account_id,
                                             std::string_view name);
// Also removes the login file of every managed Codex home of the account, so a later thread run
// cannot go on with a login the user deleted. The live login file is never touched.
Result<CodexAccountsSnapshot> delete_account(const CodexAccountsScope& scope, std::string_view account_id);

// Every latestUsage is left null.
Result<CodexAccountsSnapshot> build_snapshot(const CodexAccountsScope& scope);
CodexAccountSummary saved_account_summary(const SavedCodexAccount& account, bool is_active);

// "Saved Codex account not found: {id}".
Error account_not_found(std::string_view account_id);

}  // namespace quorvane::accounts
