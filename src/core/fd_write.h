// Writing a whole buffer to a descriptor: write(2) may take less than it is given, or be
// interrupted before it takes anything.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/error.h"

namespace quorvane {

inline Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return os_error("write", n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

}  // namespace quorvane
