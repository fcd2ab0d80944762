// The sessions page: the store's rows with the project name of every session no managed project
// claims (from git), the two filter option lists and the token usage chart data of the same rows.
// With a limit, only the first rows of the list are made into items (for a screen that draws them
// before the rest arrive); the option lists and the chart still cover every row. Without the token
// usage, the chart's record keeps its defaults and no ranges, and a limited list reads only its own
// rows from the store (and of the others what the option lists show); a limited list shorter than
// its limit is every session, and has its chart all the same.
#pragma once

#include <cstddef>
#include <optional>

#include "core/error.h"
#include "db/database.h"
#include "models/cloud_sync_records.h"
#include "models/session_views.h"

namespace quorvane {

Result<SessionBrowserSnapshot> build_session_browser_snapshot(const Database& db,
                                                              std::optional<std::size_t> limit = std::nullopt,
                                                              bool with_token_usage = true);

// Names each listed cloud version of a session this device holds as the sessions page names it (its
// title, and its project's name), from one store query for the whole list; a version of a session
// the store does not hold gets no name.
Status name_cloud_sessions(const Database& db, CloudSessionListSnapshot& list);

}  // namespace quorvane
