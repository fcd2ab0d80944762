// The dashboard: the store's rows with the running agent runtimes (from the sampled processes and
// the sessions that sent telemetry in the last five minutes) and the project name of every recent
// session no managed project claims (from git); the three values the application state owns are
// passed in and handed back inside the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The dashboard's runtime for one recent telemetry session: "claude_cli", "codex_cli",
// "codex_app", or none when neither originator nor source says.
std::optional<std::string> classify_telemetry_runtime(std::string_view originator, std::string_view session_source);

}  // namespace quorvane
