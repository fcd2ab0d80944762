// Writing a whole buffer to a descriptor: write(2) may take less than it is given, or be
// interrupted before it takes anything.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/error.h"

namespace quorvane {

// 0 once every byte is written, else the error number of the write that failed (EIO for a
// write that took nothing).
inline int write_all_errno(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

inline Status write_all(int fd, std::string_view bytes) {
    if (const int err = write_all_errno(fd, bytes)) return os_error("write", err);
    return ok_status();
}

// The same at a file offset (pwrite), the descriptor's own position left where it was.
inline Status write_all_at(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return os_error("pwrite", n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return ok_status();
}

}  // namespace quorvane
