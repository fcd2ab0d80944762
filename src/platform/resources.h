// Where the files shipped beside the executable live (the analysis bridge's scripts and their
// packages). Found from the running executable, never from where it was built: an installed
// program looks in <prefix>/share/quorvane next to <prefix>/bin, a build tree in share/quorvane
// beside its executables.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvane {

// The running executable's own path.
std::optional<std::filesystem::path> executable_path();

// The first of <exe dir>/../share/quorvane and <exe dir>/share/quorvane that is a directory; the
// installed location when neither is (so a message can name where the files are expected).
std::optional<std::filesystem::path> shipped_resource_dir();

}  // namespace quorvane
