// The dashboard's rows: workspace totals, running agent runtimes, recent token use and the
// bounded top lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/dashboard.h"

namespace quorvane {

struct DashboardRows {
    // The recent sessions no managed project claims have an empty project_name; views/dashboard
    // names them.
    DashboardSnapshot snapshot;
    // Beside each recent session: the name its managed project gives it, if any.
    std::vector<std::optional<std::string>> managed_project_names;
};

}  // namespace quorvane
