// The application data directory: where it is by default and how it comes to exist. The store,
// the analysis workspaces and every other file the application keeps live under it.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace quorvane {

inline constexpr const char* kAppDataDirName = "com.dravik.quorvane.desktop";

// ${XDG_DATA_HOME:-~/.local/share}/com.dravik.quorvane.desktop (XDG_DATA_HOME only when absolute).
Result<std::filesystem::path> default_app_data_dir();

// Creates the directory (and its parents) when missing; a directory we create is private (0700).
Status ensure_app_data_dir(const std::filesystem::path& dir);

}  // namespace quorvane
