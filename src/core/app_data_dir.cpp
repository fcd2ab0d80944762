#include "core/app_data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "core/home_dir.h"

namespace quorvane {

Result<std::filesystem::path> default_app_data_dir() {
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / kAppDataDirName;
    const auto home = home_directory();
    if (!home) return Error("HOME is not set");
    return *home / ".local" / "share" / kAppDataDirName;
}

Status ensure_app_data_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        // The directory asked for is what the user knows; the failing parent shows in the cause.
        if (ec)
            return Error(fmt::format("{}: {}", dir.parent_path().string(), ec.message()))
                .context(fmt::format("failed to create {}", dir.string()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error("mkdir", errno).context(fmt::format("failed to create {}", dir.string()));
    return {};
}

}  // namespace quorvane
