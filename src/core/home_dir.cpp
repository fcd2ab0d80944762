#include "core/home_dir.h"

#include <cstdlib>

namespace quorvane {

std::optional<std::filesystem::path> home_directory() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

}  // namespace quorvane
