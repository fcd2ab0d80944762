// The sessions page's rows: every session of the active workspace, newest activity first, with
// the user's vote and the sentiment the newest analysis predicted.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "models/session_views.h"

namespace quorvane {

struct SessionBrowserRows {
    // A session no managed project claims has an empty project_name; views/session_browser names it.
    std::vector<SessionSnapshotRow> sessions;
    // Beside each session: the name its managed project gives it, if any.
    std::vector<std::optional<std::string>> managed_project_names;
    // By session id: the sentiment ("positive" | "negative") and confidence of its newest analysis.
    std::unordered_map<std::string, std::pair<std::string, double>> predictions;
};

namespace db::session_browser {

Result<SessionBrowserRows> list_session_browser_rows(const Database& store);

}  // namespace db::session_browser

}  // namespace quorvane
