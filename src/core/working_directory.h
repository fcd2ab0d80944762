// Whether a working directory that came from a stored row (a captured session, possibly restored
// from the cloud) may be acted on: git run in it, its files shown or copied. Only a plain
// directory of this machine's user qualifies, the rule git's own safe.directory check applies.
#pragma once

#include <string_view>

namespace quorvane {

// An absolute path without "." or ".." steps or NUL, valid UTF-8, naming an existing directory
// that is not a symbolic link and is owned by the current user.
bool is_trusted_working_directory(std::string_view path);

}  // namespace quorvane
