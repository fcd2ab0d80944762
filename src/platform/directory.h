// A directory held open by its descriptor, for the places another program may also write (the
// analysis agent's inputs/ and out/). Its files are named relative to the descriptor and never
// opened through a link: a file is written to a fresh temporary name and renamed over whatever
// entry held its name (a link, or a hard link to a file elsewhere, is replaced, not written
// through), and a file is read only when it is a regular file with no other name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quorvane::platform {

class Directory {
public:
    // The directory at `path`, whose last component must not be a link.
    static Result<Directory> open(const std::filesystem::path& path);

    Directory(Directory&& other) noexcept = default;
    Directory& operator=(Directory&& other) noexcept = default;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Replaces the entry `name` with a regular file holding `bytes`, its mode set on the file.
    Status write_file(std::string_view name, std::string_view bytes, mode_t mode) const;
    // The same with the bytes of the regular file `source` (opened without waiting for a peer).
    Status copy_file(std::string_view name, const std::filesystem::path& source, mode_t mode) const;
    // Removes the entry `name` itself, whatever it is; an entry already gone is no failure.
    Status remove(std::string_view name) const;
    // Whether the directory has an entry `name` of any kind, a link not followed.
    bool has(std::string_view name) const;
    // The bytes of `name`; none when there is no such entry. A link, a file with a second name,
    // anything but a regular file, or one larger than `max_bytes` is an error.
    Result<std::optional<std::string>> read_file(std::string_view name, std::size_t max_bytes) const;

private:
    Directory(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    Status write_with(std::string_view name, mode_t mode, const std::function<Status(int)>& fill) const;

    UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace quorvane::platform
