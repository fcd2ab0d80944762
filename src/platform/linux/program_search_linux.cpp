/*
 * Finds a program by trying its name in each absolute directory of a colon-separated list, in
 * order, until one holds an executable regular file.
 */
#include "platform/program_search.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace quorvane::platform {
namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    // Directories can pass X_OK too, hence the file type check.
    return !path.empty() && fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_program_in(std::string_view search_path, std::string_view name) {
    while (true) {
        const auto colon = search_path.find(':');
        const fs::path dir = std::string(search_path.substr(0, colon));
        // Empty and relative entries are skipped, so the working directory has no say: of
        // ":bin:/usr/bin" only /usr/bin is tried.
        if (dir.is_absolute()) {
            fs::path candidate = dir / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

std::optional<fs::path> find_program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    return find_program_in(path, name);
}

}  // namespace quorvane::platform
