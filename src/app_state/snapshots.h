// The application state's composite records that the store alone cannot build: the start-up
// record, the dashboard (store read model + sampled processes + usage history + telemetry state),
// the telemetry record both carry, and the storage figures of the settings screen. Each is built
// from scratch per call.
#pragma once

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/bootstrap_state.h"
#include "models/dashboard.h"
#include "models/store_status.h"

namespace quorvane {

Result<TelemetryBootstrapState> telemetry_bootstrap_state(const AppState& state);
// Its parts are read in a fixed order, which decides the error the page sees when several fail.
Result<BootstrapState> bootstrap_state(const AppState& state);
Result<DashboardSnapshot> dashboard_snapshot(const AppState& state);
// Points Codex's configuration at the collector, then the fresh start-up record.
Result<BootstrapState> enable_codex_telemetry(const AppState& state);
Result<StorageStats> get_storage_stats(const AppState& state);

}  // namespace quorvane
