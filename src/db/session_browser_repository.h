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

// What names a stored session: its title, its folder and the name its managed project gives it
// (none outside a managed project).
struct StoredSessionName {
    std::string id;
    std::string title;
    std::string cwd;
    std::optional<std::string> managed_project_name;
};

namespace db::session_browser {

Result<SessionBrowserRows> list_session_browser_rows(const Database& store);
Result<SessionBrowserHeadRows> list_session_browser_head_rows(const Database& store, std::size_t limit);
// The names of those of `ids` the active workspace holds, in one query; ids it does not hold are
// left out.
Result<std::vector<StoredSessionName>> stored_session_names(const Database& store, const std::vector<std::string>& ids);

}  // namespace db::session_browser

}  // namespace quorvane
