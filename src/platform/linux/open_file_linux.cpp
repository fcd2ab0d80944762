/*
 * Opens a path as an owned descriptor, or returns the failure as an Error.
 */
#include "platform/open_file.h"

#include <fcntl.h>

#include <cerrno>

namespace quorvane::platform {

Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (fd.valid()) return fd;
    // Building the error may change errno, so it is saved here and put back for the caller.
    const int failed = errno;
    Error error = os_error("open", failed);
    errno = failed;
    return error;
}

}  // namespace quorvane::platform
