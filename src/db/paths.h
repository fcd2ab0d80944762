// Where the store lives: the database file inside the application data directory.
#pragma once

#include <filesystem>

#include "core/app_data_dir.h"

namespace quorvane {

inline constexpr const char* kDatabaseFileName = "quorvane.sqlite";

inline std::filesystem::path database_file_path(const std::filesystem::path& app_data_dir) {
    return app_data_dir / kDatabaseFileName;
}

}  // namespace quorvane
