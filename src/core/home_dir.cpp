#include "core/home_dir.h"

#include <cstdlib>

namespace quorvane {

std::optional<std::filesystem::path> home_directory() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

std::string expand_home(std::string_view typed) {
    if (typed.empty() || typed.front() != '~' || (typed.size() > 1 && typed[1] != '/')) return std::string(typed);
    const auto home = home_directory();
    if (!home) return std::string(typed);
    std::string out = home->string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    const std::string_view rest = typed.substr(1);
    if (out == "/" && !rest.empty()) out.clear();  // a home of "/" and "~/x" make "/x"
    out += rest;
    return out;
}

}  // namespace quorvane
