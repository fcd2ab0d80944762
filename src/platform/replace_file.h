// Files that hold credentials, and files a peer reads while this program changes them (Codex's
// auth.json and config.toml): each is replaced whole by a rename, never truncated and rewritten in
// place, so a reader, a crash or a killed process leaves the old content or the new, never a mix.
// Beside that, the two locks a read-modify-write of such a file needs: the sidecar lock a peer
// honours across processes, and one mutex per file within this process.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quorvane::platform {

enum class FileMode {
    Private,       // 0600 from the moment the file exists, whatever mode an earlier file had
    KeepExisting,  // the replaced file's permission bits; a new file gets the default a plain create gives
};

// Makes `bytes` the content of `path`: a temporary file in the same directory (created exclusively,
// never through a link), written, flushed to disk, renamed over `path`, then the directory flushed.
// The directory and its missing ancestors are created first ("failed to create {dir}"). A `path`
// that is a symbolic link is refused ("refusing to replace {path}: it is a symbolic link"): a rename
// would put a file where the link was and leave whatever it points at stale. Other failures:
// "failed to set permissions for {path}", "failed to write {path}"; `path` is then unchanged and no
// temporary file is left behind. A temporary file of `path` that a killed writer left (".{name}.
// {16 hex digits}.tmp", held by no live writer) is removed first; callers write under the file's
// lock, so this is the moment nothing else writes it.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, FileMode mode = FileMode::Private);

// Publishes a file written beside `to` under another name: flushes `from` to disk, renames it to
// `to` unless `to` exists, then flushes the directory. False, with `from` left where it is, when
// `to` already exists; "failed to publish {to}" on other failures.
Result<bool> publish_file_if_absent(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` when it exists (a link itself, never its target); "failed to remove {path}".
Status remove_file_if_exists(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on a lock file, held until the object is destroyed.
class FileLock {
public:
    // Closing the descriptor releases the flock.
    FileLock(FileLock&& other) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on `lock_path` (created 0600 when missing), waiting at most `timeout` for
    // another holder: "timed out after {n} ms waiting for the lock {lock_path}".
    static Result<FileLock> acquire(const std::filesystem::path& lock_path, std::chrono::milliseconds timeout);

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The lock beside a file that the file's other writers take too: `path` + ".lock".
std::filesystem::path sidecar_lock_path(const std::filesystem::path& path);

// The one mutex of this process for the file at `path` (compared as absolute, normalised paths):
// held across a read-modify-write, it keeps two threads from each writing back what they read.
std::unique_lock<std::mutex> lock_file_in_process(const std::filesystem::path& path);

}  // namespace quorvane::platform
