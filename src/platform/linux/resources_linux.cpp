/*
 * Reads the /proc/self/exe link to learn where the running program lies, then derives its resource
 * directory from that folder; a failed read of the link yields nullopt in both lookups.
 */
#include "platform/resources.h"

#include <system_error>

namespace quorvane {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::optional<fs::path> shipped_resource_dir() {
    const auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    const fs::path dir = exe->parent_path();
    // For /opt/q/bin/app this is /opt/q/share/quorvane.
    const fs::path installed = (dir.parent_path() / "share" / "quorvane").lexically_normal();
    const fs::path build_tree = dir / "share" / "quorvane";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
    if (fs::is_directory(build_tree, ec)) return build_tree;
    return installed;
}

}  // namespace quorvane
