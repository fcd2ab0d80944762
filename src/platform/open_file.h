// Opening a path for a descriptor of one's own. The failure is the system call's own error
// ("open: No such file or directory (os error 2)"); the caller adds what it was opening.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quorvane::platform {

// `flags` and `mode` are those of open(2). On failure errno is still the one the open set, so a
// caller can tell a missing file (ENOENT) or a link (ELOOP) from other failures.
Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace quorvane::platform
