// File-change notification for directory trees. wait_next() hands the caller one message at a
// time: a batch of changed paths (each path at most once per batch), an error of the watcher
// (events may have been lost), a time-out, or the end of the stream. The Linux implementation
// uses inotify with one watch per directory; tests use tests/support/fake_file_watcher.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "core/error.h"

namespace quorvane::platform {

struct FileChangeBatch {
    // Every path reported in the batch, in order of first report; creations, modifications,
    // removals and renames alike.
    std::vector<std::filesystem::path> paths;
};

struct WatchTimedOut {};
struct WatchClosed {};

using WatchMessage = std::variant<FileChangeBatch, Error, WatchTimedOut, WatchClosed>;

class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    // Watches `directory` and every directory below it, including those created later.
    // Fails when `directory` itself cannot be watched; a subdirectory that cannot be watched
    // is reported later as an error message.
    virtual Status watch_recursive(const std::filesystem::path& directory) = 0;

    // Waits up to `timeout` for the first change; a batch then gathers the changes of a short
    // window after it, so the call may return up to that window later than `timeout`.
    virtual WatchMessage wait_next(std::chrono::milliseconds timeout) = 0;
};

// How long a batch keeps gathering changes after its first one.
inline constexpr std::chrono::milliseconds kFileChangeBatchWindow{350};

Result<std::unique_ptr<FileWatcher>> create_file_watcher();

}  // namespace quorvane::platform
