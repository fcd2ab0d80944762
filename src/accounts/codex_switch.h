// Making a saved Codex account the live login. With no Codex process running that is a write of
// the login file and of the account's last-used time. While Codex CLI sessions run, the switch
// goes through the editor bridge: it picks the session of a running terminal, writes the login,
// records the use and asks the bridge to resume that session under the new login; when any of
// that fails, the previous login file and the account's previous last-used time are put back.
// Before the live login is replaced it is kept (keep_live_login): saved under a name of its own when
// no saved account holds it, so a switch never destroys a login the user could not get back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/codex_accounts.h"

namespace quorvane::accounts {

inline constexpr std::string_view kAccountSwitchReason = "account_switch";

Result<CodexAccountsSnapshot> switch_account(const CodexAccountsScope& scope, std::string_view account_id);

// The working directory recorded in the session's file, as written; none when no file holds it.
std::optional<std::string> resolve_session_workspace_folder(const std::filesystem::path& codex_home,
                                                            std::string_view session_id);

// The session the bridge should resume, or none: the newest CLI process whose session a terminal
// tracks; else, when some CLI process names no session, the newest CLI session in a terminal's
// folder; else the terminal that saw a Codex command last.
std::optional<std::string> choose_target_session(const std::vector<ProcessSnapshot>& processes,
                                                 const VscodeBridgeSnapshot& status,
                                                 const std::filesystem::path& codex_home);

// Saves a completed sign-in's login; makes it the live login when the Codex home had none.
Result<CodexAccountsSnapshot> add_oauth_account(const CodexAccountsScope& scope, std::string_view name,
                                                const Json& document);

}  // namespace quorvane::accounts
