// The user's home directory, the root of every per-user default path (the Codex home, the data
// directory, the OpenCode home). An empty HOME counts as unset: an empty path would make every
// later lookup relative to the working directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

std::optional<std::filesystem::path> home_directory();

// A path as a person types it into a field, read the way their shell would: a leading "~" alone
// or followed by "/" is the home directory. Every other text ("~user/x", "a/~/b", an absolute
// path) comes back as it is, and so does every text while the home is unknown.
std::string expand_home(std::string_view typed);

// A path typed into a field: the text trimmed, then read as expand_home reads it.
std::string typed_path(std::string_view typed);

// Whether nothing is at `path` for a reader that follows links, as git and the file readers do:
// a link to nothing names nothing there.
bool nothing_at(const std::filesystem::path& path);

}  // namespace quorvane
