// Walking folder trees through descriptors: each entry is opened relative to its folder's
// descriptor, so a path swapped for a link while the walk runs leads nowhere else. Failures are
// the system call's own error ("openat: Not a directory (os error 20)"); the caller adds what it
// was doing. On failure errno is still the one the call set.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quorvane::platform {

// The entry `name` of the open folder `dir`, with the flags and mode of openat(2).
Result<UniqueFd> open_at(int dir, const std::string& name, int flags, mode_t mode = 0);

// The entry `name` of the open folder `dir` as a folder, never through a link.
Result<UniqueFd> open_directory_at(int dir, const std::string& name);

// The names in the open folder `dir` from its first entry on, without "." and "..". The
// descriptor stays the caller's and is not moved.
Result<std::vector<std::string>> list_directory(int dir);

}  // namespace quorvane::platform
