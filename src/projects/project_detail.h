// A managed project as its detail screen shows it: the project, its worktrees and the sessions
// linked to it, each named by its project or, when it has none, by its directory's repository.
#pragma once

#include <string_view>

#include "core/error.h"
#include "db/database.h"
#include "models/project_records.h"

namespace quorvane::projects {

// "managed project not found: {}" for an id the active workspace does not hold.
Result<ManagedProjectDetail> get_managed_project_detail(const Database& db, std::string_view project_id);

}  // namespace quorvane::projects
