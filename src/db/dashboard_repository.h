// The dashboard's rows: workspace totals, the sessions that sent telemetry lately, recent token
// use and the bounded top lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "models/dashboard.h"

namespace quorvane {

// A session that sent a telemetry log in the last five minutes, as its log rows name it.
struct RecentTelemetrySession {
    std::string session_id;
    std::optional<std::string> originator;
    std::optional<std::string> session_source;
};

struct DashboardRows {
    // Without the running runtimes and the three values the application state owns; the recent
    // sessions no managed project claims have an empty project_name, and none has its duration
    // yet. views/dashboard adds them.
    DashboardSnapshot snapshot;
    // Beside each recent session: the name its managed project gives it, if any, and its start.
    std::vector<std::optional<std::string>> managed_project_names;
    std::vector<std::optional<std::string>> started_at;
    std::vector<RecentTelemetrySession> recent_telemetry_sessions;
};

struct CommandAggregate;

namespace db::dashboard {

Result<DashboardRows> read_dashboard_rows(const Database& store);
Result<std::vector<CommandAggregate>> build_top_commands_snapshot(const Database& store);

}  // namespace db::dashboard

}  // namespace quorvane
