// Where the files shipped beside the executable live (the analysis bridge's scripts and their
// packages). Found from the running executable's real path (links resolved), never from where it
// was built or the link it was started through: an installed program, <prefix>/lib/quorvane/
// <version>/bin/quorvane, looks in share/quorvane of its own version directory; a build tree in
// share/quorvane beside its executables.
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
