/*
 * Copies from one descriptor to another inside the kernel where the file pair allows it, and
 * through a user-space buffer where it does not.
 */
#include "platform/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/fd_write.h"

namespace quorvane::platform {
namespace {

// The answers of copy_file_range that mean "not between these two files", not a failed copy.
bool ranged_copy_unavailable(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
}

}  // namespace

Status copy_file_bytes(int in, int out) {
    while (true) {
        // Null offsets make the kernel use and advance both descriptors' own positions, so after a
        // short copy or EINTR the next round resumes where this one stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return ok_status();
        if (errno == EINTR) continue;
        if (!ranged_copy_unavailable(errno)) return os_error("copy_file_range", errno);
        break;
    }
    // Those positions also cover a late fallback: this loop goes on after the bytes already
    // copied.
    std::vector<char> buffer(std::size_t{1} << 17);
    while (true) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return ok_status();
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("read", errno);
        }
        TRY_STATUS(write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
}

}  // namespace quorvane::platform
