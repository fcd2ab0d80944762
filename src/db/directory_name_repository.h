// The display names of the working directories sessions recorded, found by the capture (from git,
// see project_name/) and kept, so that a view names a session's project without running git.
// A directory the store keeps no name for is named by the view itself, as before it was kept.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"

namespace quorvane::db::directory_names {

// Every kept name by directory text.
Result<std::unordered_map<std::string, std::string>> kept_project_names(const Database& store);
Result<std::optional<std::string>> kept_project_name(const Database& store, const std::string& directory);

// The distinct working directories of stored sessions that have no kept name, in text order.
Result<std::vector<std::string>> unnamed_directories(db::Connection& conn);
Result<bool> has_kept_name(db::Connection& conn, const std::string& directory);

// Keeps (or replaces) each directory's name, in one transaction.
Status keep_project_names(db::Connection& conn, const std::vector<std::pair<std::string, std::string>>& names);

}  // namespace quorvane::db::directory_names
