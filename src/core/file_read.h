// Reading a file whose path the program did not choose itself (a stored row, a configuration
// value): such a path may meanwhile name a FIFO, a device or a huge file, and a read of it must
// neither block nor load without bound.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

// The bytes of the regular file at path when it holds at most max_bytes; anything else (missing,
// unreadable, not a regular file, larger) gives nothing. The open never waits for a peer.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace quorvane
