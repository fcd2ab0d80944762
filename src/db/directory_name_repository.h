// The display names of the working directories sessions recorded, found by the capture (from git,
// see project_name/) and kept, so that a view names a session's project without running git.
// A directory the store keeps no name for is named by the view itself, as before it was kept.
// Beside them, the repository identity of each directory git was asked about (found by the same
// git run), which the project candidates and rescans read instead of asking again.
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

// What git said of a directory when it was last asked: the repository it belongs to, or none.
struct KeptRepositoryIdentity {
    std::string directory;
    bool in_repository = false;
    std::string canonical_repo_root;
    std::string canonical_git_common_dir;
    std::string display_name;
};

Result<std::vector<KeptRepositoryIdentity>> kept_repository_identities(const Database& store);
// Keeps (or replaces) each directory's identity, in one transaction.
Status keep_repository_identities(db::Connection& conn, const std::vector<KeptRepositoryIdentity>& identities);

}  // namespace quorvane::db::directory_names
