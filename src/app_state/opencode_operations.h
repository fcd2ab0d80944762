// The OpenCode operations the page drives: the saved API keys with their latest pushed usage, the
// account changes, and the bridge's status, switch and port. Whether the bridge runs follows the
// settings and the saved accounts: each rule reads what it decides on and acts on the controller
// under one hold of the controller's mutex, so concurrent callers leave it as the last of them
// found things.
#pragma once

#include <cstdint>
#include <string>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/opencode_records.h"

namespace quorvane {

// The accounts with the usage stored under each one's key; the live key gets its current usage.
Result<OpenCodeAccountsSnapshot> opencode_accounts_snapshot(const AppState& state);

// Each runs the store operation, then starts the bridge (add, switch: when enabled) or stops it
// (delete: when no account is left), and answers a fresh snapshot. A failed bridge rule is logged
// and does not fail the change.
Result<OpenCodeAccountsSnapshot> add_opencode_account(const AppState& state, const std::string& display_name,
                                                      const std::string& api_key);
Result<OpenCodeAccountsSnapshot> switch_opencode_account(const AppState& state, const std::string& account_id);
Result<OpenCodeAccountsSnapshot> delete_opencode_account(const AppState& state, const std::string& account_id);
Result<OpenCodeAccountsSnapshot> rename_opencode_account(const AppState& state, const std::string& account_id,
                                                         const std::string& display_name);

Result<BridgeStatus> get_opencode_bridge_status(const AppState& state);
// Stores the setting; enabling starts the bridge when an account is saved (a failed start is the
// call's failure, the setting stays stored), disabling stops it.
Status set_opencode_bridge_enabled(const AppState& state, bool enabled);
// The new port must be bindable now, unless the running bridge already serves it; a running
// bridge moves to it, a stopped one stays stopped. Answers the new usage endpoint.
Result<std::string> set_opencode_bridge_port(const AppState& state, std::uint16_t port);
// The extension learns of it at its next status poll.
Status request_opencode_extension_refresh(const AppState& state);

// At start-up: starts the bridge when enabled, set to start automatically and an account is
// saved. A failed start is logged and leaves it stopped; only unreadable settings or accounts fail.
Status auto_start_opencode_bridge(const AppState& state);

}  // namespace quorvane
