// The display names of the working directories sessions recorded, found with git once and kept in
// the store (db/directory_name_repository.h) by the capture and a project rescan, so that the
// views that show them run no git.
#pragma once

#include <string>
#include <vector>

#include "app_state/app_state.h"

namespace quorvane {

// Finds the names of `directories` again, and of every directory a stored session names without
// a kept name, and keeps them (a few git runs at a time). Failing to keep them only costs the views
// a git run per directory; never fails.
void keep_directory_names(const AppState& state, std::vector<std::string> directories);

}  // namespace quorvane
