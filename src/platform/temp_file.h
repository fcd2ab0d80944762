// Files written under a name of their own before they take their place: a private temporary
// file created exclusively under a fresh name, and the rename that moves a file over another
// (a link at the target is replaced, never followed).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quorvane::platform {

struct TempFile {
    UniqueFd fd;
    std::filesystem::path path;
};

// A new file of mode 0600 in `dir`, named `prefix` and six random characters, open for writing;
// "mkostemp: {reason}" when it cannot be made.
Result<TempFile> create_temp_file(const std::filesystem::path& dir, std::string_view prefix);

// Renames `from` to `to`, replacing what `to` names; "rename: {reason}".
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvane::platform
