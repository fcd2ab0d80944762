#include "views/dashboard.h"

#include "db/dashboard_repository.h"
#include "project_name/project_name.h"

namespace quorvane {

Result<DashboardSnapshot> build_dashboard_snapshot(const Database& db, TelemetryBootstrapState telemetry,
                                                   std::vector<ProcessSnapshot> processes,
                                                   std::optional<OrderedJson> usage_history) {
    DashboardRows rows = TRY(db.read_dashboard_rows(std::move(telemetry), std::move(processes),
                                                    std::move(usage_history)));
    project_name::ProjectNameResolver names;
    auto& sessions = rows.snapshot.recent_sessions;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (!rows.managed_project_names[i]) sessions[i].project_name = names.resolve(sessions[i].cwd);
    return std::move(rows.snapshot);
}

}  // namespace quorvane
