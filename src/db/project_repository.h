// Managed projects, their worktree rows, the project links of captured sessions and the
// project-manager settings, always within the active workspace. The Database methods are declared
// in database.h; this header holds the ids, keys and defaults the project rooms share with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane {

// "project-" + 20 hex digits of SHA-256 over "{workspace}:{common dir}".
std::string build_project_id(std::string_view workspace_id, std::string_view canonical_git_common_dir);
// "worktree-" + 20 hex digits of SHA-256 over "{workspace}:{project}:{path}:{name}".
std::string build_worktree_id(std::string_view workspace_id, std::string_view project_id, std::string_view path,
                              std::string_view name);

// "{setting name}:{workspace id}".
std::string project_manager_setting_key(std::string_view workspace_id, std::string_view setting_name);

// The home directory joined with "worktrees"; "failed to resolve home directory" without one.
Result<std::filesystem::path> default_active_worktrees_root();

}  // namespace quorvane
