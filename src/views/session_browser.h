// The sessions page: the store's rows with the project name of every session no managed project
// claims (from git), the two filter option lists and the token usage chart data of the same rows.
#pragma once

#include "core/error.h"
#include "db/database.h"
#include "models/session_views.h"

namespace quorvane {

Result<SessionBrowserSnapshot> build_session_browser_snapshot(const Database& db);

}  // namespace quorvane
