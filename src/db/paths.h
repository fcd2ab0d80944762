// Where the store lives: the application data directory and the database file inside it.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace quorvane {

inline constexpr const char* kAppDataDirName = "com.dravik.quorvane.desktop";
inline constexpr const char* kDatabaseFileName = "quorvane.sqlite";

// ${XDG_DATA_HOME:-~/.local/share}/com.dravik.quorvane.desktop (XDG_DATA_HOME only when absolute).
Result<std::filesystem::path> default_app_data_dir();

// Creates the directory (and its parents) when missing; a directory we create is private (0700).
Status ensure_app_data_dir(const std::filesystem::path& dir);

inline std::filesystem::path database_file_path(const std::filesystem::path& app_data_dir) {
    return app_data_dir / kDatabaseFileName;
}

}  // namespace quorvane
