// The sessions page's rows: every session of the active workspace, newest activity first, with
// the user's vote and the sentiment the newest analysis predicted.
#pragma once

#include <cstddef>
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

// What a session shows in the page's filter options: its folder and managed project name (if any
// claims it), its provider and plan.
struct SessionFilterFacts {
    std::string cwd;
    std::optional<std::string> managed_project_name;
    std::string model_provider;
    std::string plan_type;
};

// The first rows of the same list (and the predictions of those alone), and the distinct filter
// facts of every session of the workspace: what a screen draws before the whole list arrives.
struct SessionBrowserHeadRows {
    SessionBrowserRows rows;
    std::vector<SessionFilterFacts> filter_facts;
};

namespace db::session_browser {

Result<SessionBrowserRows> list_session_browser_rows(const Database& store);
Result<SessionBrowserHeadRows> list_session_browser_head_rows(const Database& store, std::size_t limit);

}  // namespace db::session_browser

}  // namespace quorvane
