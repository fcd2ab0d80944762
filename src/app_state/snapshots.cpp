/*
 * Assembles records for the page from the store, the live Codex login, the telemetry manager and
 * the analysis runner. The start-up record and the dashboard first test whether the login can be
 * read and, if it cannot, go on without the account and usage parts; a failed store read ends the
 * call with its error. Both carry the same telemetry record, built by one function. Nothing is
 * kept here between calls, so a record built after a configuration change reflects it.
 */
#include "app_state/snapshots.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <fmt/format.h>

#include "accounts/codex_accounts.h"
#include "accounts/usage.h"
#include "app_state/codex_accounts.h"
#include "app_state/process_sampler.h"
#include "core/home_dir.h"
#include "core/log.h"
#include "db/settings_repository.h"
#include "db/telemetry_status_repository.h"
#include "db/workspace_repository.h"
#include "views/dashboard.h"

namespace quorvane {
namespace {

// A live login file that cannot be read or parsed is no reason to fail the whole start-up record
// or dashboard: the page loads without a Codex login, and the reason is logged.
bool live_login_readable(const AppState& state, std::string_view what) {
    // The login read here is dropped: this is a test ahead of the calls that need the login, whose
    // errors would end the whole record.
    auto live = accounts::current_auth_context(state.codex_home);
    if (live) return true;
    log::error("app_state", fmt::format("{} without the Codex login: {}", what, live.error().message()));
    return false;
}

}  // namespace

Result<TelemetryBootstrapState> telemetry_bootstrap_state(const AppState& state) {
    // One copy of the runtime state supplies status, endpoint, backfill status and last error, so
    // they belong together. The configuration file is then checked against that same endpoint.
    const auto runtime = state.telemetry.state();
    const std::string config_path = (state.codex_home / "config.toml").string();
    const bool config_enabled =
        observability::TelemetryManager::telemetry_config_enabled(state.codex_home, runtime.endpoint);
    return db::telemetry_status::build_telemetry_bootstrap_state(state.database, runtime.status, runtime.endpoint,
                                                                 config_path, config_enabled, runtime.backfill_status,
                                                                 runtime.last_error);
}

Result<BootstrapState> bootstrap_state(const AppState& state) {
    std::optional<CodexAccountSummary> account;
    std::optional<CodexUsageSnapshot> usage;
    // Without a readable login both values stay empty. Once the test has passed, a failure in
    // either call becomes the error of the whole record.
    if (live_login_readable(state, "start-up record")) {
        account = TRY(codex_accounts_snapshot(state)).current_auth;
        usage = TRY(accounts::current_usage_snapshot(state.codex_home, state.database));
    }
    auto workspace = TRY(db::workspaces::active_workspace_summary(state.database));
    auto telemetry = TRY(telemetry_bootstrap_state(state));

    BootstrapState record;
    record.app_name = state.app_name;
    record.app_version = state.app_version;
    record.codex_home = state.codex_home.string();
    record.data_dir = state.app_data_dir.string();
    record.database_path = state.database.path().string();
    // Left unset when no home directory can be determined.
    if (auto home = home_directory()) record.home_dir = home->string();
    record.active_workspace = std::move(workspace);
    record.can_analyze = state.analysis_runner.is_available();
    record.analysis_backend = "Codex SDK";
    record.analysis_status = state.analysis_runner.status_message();
    // Label and program together, in the form "label (/path/to/program)"; unset when the runner
    // has no runtime.
    if (const auto& runtime = state.analysis_runner.runtime())
        record.analysis_runtime = fmt::format("{} ({})", runtime->label, runtime->program.string());
    // These fields are copied from the account, so they must be filled before it is moved into the
    // record below.
    if (account) {
        record.analysis_account_email = account->email;
        record.analysis_account_name = account->display_name;
        record.analysis_account_plan_type = account->plan_type;
    }
    record.analysis_event_budget_mb = TRY(db::settings::analysis_event_budget_mb(state.database));
    record.conversation_output_char_cap = TRY(db::settings::conversation_output_char_cap(state.database));
    record.active_codex_account = std::move(account);
    record.active_codex_usage = std::move(usage);
    record.telemetry = std::move(telemetry);
    return record;
}

Result<DashboardSnapshot> dashboard_snapshot(const AppState& state) {
    std::vector<ProcessSnapshot> processes = read_processes_for_snapshot(state);
    // Stays unset both without a readable login and when the login has no history;
    // build_dashboard_snapshot() receives the two cases alike.
    std::optional<OrderedJson> usage_history;
    if (live_login_readable(state, "dashboard"))
        if (auto history = TRY(accounts::current_usage_history(state.codex_home, state.database, now())))
            usage_history = OrderedJson(*history);
    auto telemetry = TRY(telemetry_bootstrap_state(state));
    return build_dashboard_snapshot(state.database, std::move(telemetry), std::move(processes),
                                                   std::move(usage_history));
}

Result<BootstrapState> enable_codex_telemetry(const AppState& state) {
    const auto runtime = state.telemetry.state();
    // The configuration is written before the record is built, so the record's enabled flag is
    // read from the changed file. If the write fails, its error is returned and no record is
    // built.
    TRY_STATUS(observability::TelemetryManager::enable_codex_otel(state.codex_home, runtime.endpoint));
    return bootstrap_state(state);
}

Result<StorageStats> get_storage_stats(const AppState& state) {
    const std::string path = state.database.path().string();
    struct stat info {};
    // The size reported is that of the database file itself. errno is turned into text at once,
    // before another call can replace it.
    if (::stat(path.c_str(), &info) != 0) return Error(std::strerror(errno));
    StorageStats stats;
    stats.data_dir = state.app_data_dir.string();
    stats.database.path = path;
    stats.database.size_bytes = static_cast<std::uint64_t>(info.st_size);
    stats.database.size_human = format_size_human(stats.database.size_bytes);
    return stats;
}

}  // namespace quorvane
