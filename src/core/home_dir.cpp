/*
 * Finds the home directory from HOME and expands a leading "~" by plain text replacement, without
 * checking that the resulting path exists.
 */
#include "core/home_dir.h"

#include <cstdlib>

#include "core/text.h"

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
    // Trailing slashes are dropped because the rest brings its own: "/home/u/" and "~/x" make
    // "/home/u/x".
    std::string out = home->string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    const std::string_view rest = typed.substr(1);
    if (out == "/" && !rest.empty()) out.clear();  // a home of "/" and "~/x" make "/x"
    out += rest;
    return out;
}

std::string typed_path(std::string_view typed) { return expand_home(trim(typed)); }

bool nothing_at(const std::filesystem::path& path) {
    std::error_code ec;
    // A status that cannot be read, as when permission is denied, does not count as not_found, so
    // the answer is then false.
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace quorvane
