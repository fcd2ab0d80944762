// The user's home directory, the root of every per-user default path (the Codex home, the data
// directory, the OpenCode home). An empty HOME counts as unset: an empty path would make every
// later lookup relative to the working directory.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvane {

std::optional<std::filesystem::path> home_directory();

}  // namespace quorvane
