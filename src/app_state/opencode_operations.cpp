/*
 * Runs the saved-account operations on the OpenCode store and keeps the bridge server in step with
 * them. An account change is written to the store first, then a helper starts or stops the bridge
 * by what the store now holds, and the answer is a snapshot built afresh from disk and database.
 * Settings live in the database while the running server lives in the shared controller, and the
 * controller is used here only with its mutex held. The two helpers lock it themselves, so they
 * are called without it.
 */
#include "app_state/opencode_operations.h"

#include <map>

#include <fmt/format.h>

#include "core/log.h"
#include "db/opencode_repository.h"
#include "opencode/accounts.h"
#include "opencode/bridge.h"
#include "opencode/bridge_handlers.h"
#include "opencode/usage.h"

namespace quorvane {
namespace {

constexpr std::string_view kLogTarget = "quorvane::app_state::opencode";

void log_failed_start(const Status& started) {
    if (!started)
        log::error(kLogTarget, fmt::format("Failed to start OpenCode bridge server: {}", started.error().message()));
}

// Called after an account has been added or switched. It returns nothing because the account
// change is already saved by then; problems with the bridge go to the log only.
void start_opencode_bridge_if_needed(const AppState& state) {
    std::lock_guard lock(state.opencode_bridge->mutex);
    auto settings = db::opencode::get_bridge_settings(state.database);
    if (!settings) {
        log::error(kLogTarget, fmt::format("Failed to read OpenCode bridge settings: {}", settings.error().message()));
        return;
    }
    if (!settings->enabled || state.opencode_bridge->value.running()) return;
    // A delete running beside this call may have emptied the store since the change was saved.
    auto store = opencode::load_store(state.app_data_dir);
    // Only a store that was read and found empty prevents the start. If the read fails, the start
    // goes ahead, since the account change just before it succeeded.
    if (store && store->accounts.empty()) return;
    log_failed_start(state.opencode_bridge->value.start(state.database, state.opencode_home));
}

// The store is read again under the mutex instead of relying on the delete that led here, so an
// account added in the meantime keeps the bridge running. If the store cannot be read, the bridge
// is left as it is.
void stop_opencode_bridge_if_no_active_accounts(const AppState& state) {
    std::lock_guard lock(state.opencode_bridge->mutex);
    auto store = opencode::load_store(state.app_data_dir);
    if (!store) {
        log::error(kLogTarget, fmt::format("Failed to read saved OpenCode accounts: {}", store.error().message()));
        return;
    }
    if (store->accounts.empty()) state.opencode_bridge->value.stop();
}

}  // namespace

// Usage is filled in two passes. The first gives each account the latest row stored under its key;
// the second handles the live login, whose refreshed usage replaces the stored one both there and
// on the saved account it matches.
Result<OpenCodeAccountsSnapshot> opencode_accounts_snapshot(const AppState& state) {
    auto snapshot = TRY(opencode::build_snapshot(state.app_data_dir, state.opencode_home));
    std::map<std::string, std::string> keys;
    for (auto& [id, key] : TRY(opencode::saved_account_usage_keys(state.app_data_dir))) keys.emplace(id, key);
    for (auto& account : snapshot.accounts) {
        const auto key = keys.find(account.id);
        // An account without a saved key keeps whatever build_snapshot put in it.
        if (key == keys.end()) continue;
        if (const auto row = TRY(db::opencode::get_latest_opencode_extension_usage(state.database, key->second)))
            account.latest_usage = opencode::extension_usage_to_snapshot(*row, key->second);
    }
    if (!snapshot.current_auth) return snapshot;
    auto& current = *snapshot.current_auth;
    // The iterator points into snapshot.accounts and is written through below, so the vector must
    // not grow or be reordered after this.
    auto match = std::find_if(snapshot.accounts.begin(), snapshot.accounts.end(),
                              [&](const OpenCodeAccountSummary& a) { return a.id == current.id; });
    if (auto usage = opencode::refresh_current_usage(state.opencode_home, state.database)) {
        // The copy has to come before the move in the next statement, which empties the source.
        current.latest_usage = *usage;
        if (current.is_managed_match && match != snapshot.accounts.end()) match->latest_usage = std::move(*usage);
    } else if (current.is_managed_match) {
        // Without refreshed usage, a live login that matches a saved account shows that account's
        // stored usage, so the two entries agree.
        current.latest_usage = match != snapshot.accounts.end() ? match->latest_usage : std::nullopt;
    }
    return snapshot;
}

Result<OpenCodeAccountsSnapshot> add_opencode_account(const AppState& state, const std::string& display_name,
                                                      const std::string& api_key) {
    TRY(opencode::add_account(state.app_data_dir, state.opencode_home, display_name, api_key));
    start_opencode_bridge_if_needed(state);
    return opencode_accounts_snapshot(state);
}

Result<OpenCodeAccountsSnapshot> switch_opencode_account(const AppState& state, const std::string& account_id) {
    TRY(opencode::switch_account(state.app_data_dir, state.opencode_home, account_id));
    start_opencode_bridge_if_needed(state);
    return opencode_accounts_snapshot(state);
}

Result<OpenCodeAccountsSnapshot> delete_opencode_account(const AppState& state, const std::string& account_id) {
    // A failed delete returns here, before the bridge is touched.
    TRY(opencode::delete_account(state.app_data_dir, state.opencode_home, account_id));
    stop_opencode_bridge_if_no_active_accounts(state);
    return opencode_accounts_snapshot(state);
}

Result<OpenCodeAccountsSnapshot> rename_opencode_account(const AppState& state, const std::string& account_id,
                                                         const std::string& display_name) {
    TRY(opencode::rename_account(state.app_data_dir, state.opencode_home, account_id, display_name));
    return opencode_accounts_snapshot(state);
}

Result<BridgeStatus> get_opencode_bridge_status(const AppState& state) {
    const auto settings = TRY(db::opencode::get_bridge_settings(state.database));
    const auto last_push = TRY(db::opencode::get_last_extension_push(state.database));
    const auto refresh = TRY(db::opencode::get_bridge_setting(state.database, "refresh_requested"));
    BridgeStatus status;
    SysTime now;
    {
        std::lock_guard lock(state.opencode_bridge->mutex);
        const auto& bridge = state.opencode_bridge->value;
        // Reported as enabled only when the setting is on and the server is really running, so a
        // bridge whose start failed shows as off.
        status.enabled = settings.enabled && bridge.running();
        status.endpoint = opencode::bridge_endpoint(bridge.port());
        // The connection check below compares the last push with the bridge's own clock, read
        // while the mutex is held.
        now = bridge.now();
    }
    if (last_push) status.last_push_at = format_stored_timestamp(*last_push);
    status.extension_connected = opencode::extension_connected(last_push, now);
    // A setting that was never stored, or holds any other text, compares unequal and reads as
    // false.
    status.refresh_requested = refresh == std::optional<std::string>("true");
    return status;
}

Status set_opencode_bridge_enabled(const AppState& state, bool enabled) {
    std::lock_guard lock(state.opencode_bridge->mutex);
    // The mutex is already held here, so the stored switch and the start or stop that follows
    // cannot interleave with another caller's.
    TRY_STATUS(db::opencode::set_bridge_setting(state.database, "enabled", enabled ? "true" : "false"));
    auto& bridge = state.opencode_bridge->value;
    if (!enabled) {
        bridge.stop();
        return ok_status();
    }
    const auto store = TRY(opencode::load_store(state.app_data_dir));
    // Enabling with no saved account succeeds without starting anything; the next added account
    // starts the bridge through start_opencode_bridge_if_needed.
    if (store.accounts.empty() || bridge.running()) return ok_status();
    return bridge.start(state.database, state.opencode_home);
}

Result<std::string> set_opencode_bridge_port(const AppState& state, std::uint16_t port) {
    // Binding to port 0 asks the system to choose a port, so it cannot serve as a fixed endpoint.
    if (port == 0) return Error("Port 0 is not a valid bridge port");
    std::lock_guard lock(state.opencode_bridge->mutex);
    auto& bridge = state.opencode_bridge->value;
    // The running bridge already serving this port is the wanted state, not a conflict.
    if (bridge.running() && bridge.port() == port) {
        TRY_STATUS(db::opencode::set_bridge_setting(state.database, "port", std::to_string(port)));
        return opencode::bridge_endpoint(port);
    }
    // Checked before anything is stored or stopped, so a refused port leaves the setting and a
    // running bridge untouched. Moving from 4000 to a busy 4001 returns the error with 4000 still
    // served.
    if (!opencode::loopback_port_free(port)) return Error::format("Port {} is already in use", port);
    TRY_STATUS(db::opencode::set_bridge_setting(state.database, "port", std::to_string(port)));
    // Has to be read before the stop below, after which running() no longer tells whether the
    // bridge was in use.
    const bool was_running = bridge.running();
    bridge.stop();
    bridge.set_port(port);
    // A bridge that was stopped is started as well, so that a failure to serve on the new port
    // reaches the caller; the next line then stops it again.
    TRY_STATUS(bridge.start(state.database, state.opencode_home));
    if (!was_running) bridge.stop();
    return opencode::bridge_endpoint(port);
}

// Only leaves a flag in the database, the same one get_opencode_bridge_status reports back.
Status request_opencode_extension_refresh(const AppState& state) {
    return db::opencode::set_bridge_setting(state.database, "refresh_requested", "true");
}

Status auto_start_opencode_bridge(const AppState& state) {
    const auto settings = TRY(db::opencode::get_bridge_settings(state.database));
    std::lock_guard lock(state.opencode_bridge->mutex);
    auto& bridge = state.opencode_bridge->value;
    // The port is set even when the bridge will not start now, because
    // start_opencode_bridge_if_needed and set_opencode_bridge_enabled later start it without
    // setting a port.
    bridge.set_port(settings.port);
    if (!settings.enabled || !settings.auto_start) return ok_status();
    const auto store = TRY(opencode::load_store(state.app_data_dir));
    if (store.accounts.empty()) {
        log::info(kLogTarget, "OpenCode bridge server not started (no active accounts)");
        return ok_status();
    }
    if (auto started = bridge.start(state.database, state.opencode_home); !started)
        log::error(kLogTarget, fmt::format("Failed to auto-start OpenCode bridge server: {}", started.error().message()));
    else
        log::info(kLogTarget, "OpenCode bridge server auto-started (active accounts found)");
    return ok_status();
}

}  // namespace quorvane
