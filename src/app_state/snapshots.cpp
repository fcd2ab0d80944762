#include "app_state/snapshots.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "accounts/usage_history.h"
#include "app_state/process_sampler.h"

namespace quorvane {

Result<TelemetryBootstrapState> telemetry_bootstrap_state(const AppState& state) {
    const auto runtime = state.telemetry.state();
    const std::string config_path = (state.codex_home / "config.toml").string();
    // Whether Codex's configuration exports to the collector is the collector's to answer; until it
    // can, the configuration is reported as not wired.
    const bool config_enabled = false;
    return state.database.build_telemetry_bootstrap_state(runtime.status, runtime.endpoint, config_path,
                                                          config_enabled, runtime.backfill_status, runtime.last_error);
}

Result<DashboardSnapshot> dashboard_snapshot(const AppState& state) {
    std::vector<ProcessSnapshot> processes = read_processes_for_snapshot(state);
    auto usage_history = TRY(accounts::current_usage_history(state.codex_home, state.database, now()));
    auto telemetry = TRY(telemetry_bootstrap_state(state));
    return state.database.build_dashboard_snapshot(std::move(telemetry), std::move(processes),
                                                   std::move(usage_history));
}

Result<StorageStats> get_storage_stats(const AppState& state) {
    const std::string path = state.database.path().string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Error(std::strerror(errno));
    StorageStats stats;
    stats.data_dir = state.app_data_dir.string();
    stats.database.path = path;
    stats.database.size_bytes = static_cast<std::uint64_t>(info.st_size);
    stats.database.size_human = format_size_human(stats.database.size_bytes);
    return stats;
}

}  // namespace quorvane
