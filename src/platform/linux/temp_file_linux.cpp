/*
 * Creates uniquely named files and renames files into place, turning errno into an error Result
 * when the system call fails.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace quorvane::platform {

Result<TempFile> create_temp_file(const std::filesystem::path& dir, std::string_view prefix) {
    // mkostemp overwrites the six X's in this buffer, so afterwards name holds the real path.
    std::string name = (dir / (std::string(prefix) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return os_error("mkostemp", errno);
    return TempFile{std::move(fd), std::move(name)};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error("rename", errno);
    return ok_status();
}

}  // namespace quorvane::platform
