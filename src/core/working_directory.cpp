/*
 * Decides first from the text of a path and then from one lstat call whether it names a real
 * directory owned by the effective user; any failure counts as no.
 */
#include "core/working_directory.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"

namespace quorvane {

bool is_trusted_working_directory(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos || !is_valid_utf8(path))
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view step = path.substr(start, slash - start);
        // Empty steps from doubled slashes pass, while "/a/../b" stops at its second step.
        if (step == "." || step == "..") return false;
        start = slash + 1;
    }
    // A trailing separator would make lstat follow a link in the last step.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    struct stat st {};
    const std::string text(path);
    if (::lstat(text.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace quorvane
