#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace quorvane::platform {

namespace {

Error call_failed(const char* call) {
    const int failed = errno;
    Error error = os_error(call, failed);
    errno = failed;
    return error;
}

}  // namespace

Result<UniqueFd> open_at(int dir, const std::string& name, int flags, mode_t mode) {
    UniqueFd fd(::openat(dir, name.c_str(), flags, mode));
    if (fd.valid()) return fd;
    return call_failed("openat");
}

Result<UniqueFd> open_directory_at(int dir, const std::string& name) {
    return open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Result<std::vector<std::string>> list_directory(int dir) {
    // The listing reads through a descriptor of its own, which closedir closes; the caller's
    // stays open.
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return call_failed("fcntl");
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
    if (!listing) {
        const UniqueFd unused(listed);  // closed after the error is taken
        return call_failed("fdopendir");
    }
    // The descriptor may have been read before: start from the top.
    ::rewinddir(listing.get());
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0) return call_failed("readdir");
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
}

}  // namespace quorvane::platform
