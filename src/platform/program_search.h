// Finding a program by name on PATH. Only absolute entries count: an empty or relative entry
// resolves against wherever the process happens to stand, so a `codex` dropped in the working
// directory would run. Only a regular file (after links) this user may execute is taken.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::platform {

// A regular file (after links) that this user may execute.
bool is_executable_file(const std::filesystem::path& path);

// The first absolute entry of `search_path` (a PATH value, entries joined by ':') holding an
// executable file `name`.
std::optional<std::filesystem::path> find_program_in(std::string_view search_path, std::string_view name);

// The same over the process's PATH; none when PATH is unset.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace quorvane::platform
