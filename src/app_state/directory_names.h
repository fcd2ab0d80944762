// The display names of the working directories sessions recorded, and the repositories they
// belong to, found with git once (one run answers both) and kept in the store
// (db/directory_name_repository.h) by the capture and a project rescan, so that the views that
// show them, the project candidates and the rescans' links run no git for them again.
#pragma once

#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "db/directory_name_repository.h"
#include "projects/git_repository.h"

namespace quorvane {

// Finds the names and repositories of `directories` again, and of every directory a stored session
// names without a kept name, and keeps them (a few git runs at a time). Returns the repositories
// git was asked for (the directories that may be acted on). Failing to keep them only costs the
// views a git run per directory; never fails.
projects::KnownIdentities keep_directory_names(const AppState& state, std::vector<std::string> directories);

// Keeps what git said of these directories; a failure is logged, never returned.
void keep_repository_identities(const AppState& state,
                                const std::vector<db::directory_names::KeptRepositoryIdentity>& identities);

}  // namespace quorvane
