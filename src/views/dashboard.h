// The dashboard: the store's rows with the project name of every recent session no managed
// project claims (from git); the three values the application state owns are passed in and
// handed back inside the result.
#pragma once

#include <optional>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"
#include "models/dashboard.h"
#include "models/process_snapshot.h"
#include "models/store_status.h"

namespace quorvane {

Result<DashboardSnapshot> build_dashboard_snapshot(const Database& db, TelemetryBootstrapState telemetry,
                                                   std::vector<ProcessSnapshot> processes,
                                                   std::optional<OrderedJson> usage_history);

}  // namespace quorvane
