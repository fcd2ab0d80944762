// inotify behind FileWatcher. inotify is not recursive: every directory of a watched tree gets
// a watch of its own, and a directory that appears later is added when its creation (or move
// into the tree) is read. Files that land in such a directory before its watch exists are
// found by walking it once and reported in the same batch.
//
// Batches: the first event starts a window of kFileChangeBatchWindow; everything read until it
// closes is merged, one entry per path. Events already waiting when the caller asks (they came
// while it was busy with the previous batch) form a batch at once. A newly created file that is still empty is not
// reported: writers create first and write afterwards, and the first write reports it.
// A queue overflow (IN_Q_OVERFLOW) means events were dropped; it is reported as an error so
// the caller can rescan.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/unique_fd.h"
#include "platform/file_watcher.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Below a watched root a link is not followed, as the full capture's listing follows none; the
// root itself may be one.
constexpr std::uint32_t kWatchBelowMask = kWatchMask | IN_DONT_FOLLOW;

Error watch_error(const fs::path& dir, int errnum) {
    if (errnum == ENOSPC)
        return Error::format("inotify watch limit reached (fs.inotify.max_user_watches) while watching {}",
                             dir.string());
    return os_error("inotify_add_watch", errnum).context(fmt::format("failed to watch {}", dir.string()));
}

bool is_empty_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

class Batch {
public:
    void add(fs::path path) {
        if (seen_.insert(path.native()).second) paths_.push_back(std::move(path));
    }
    bool empty() const { return paths_.empty(); }
    FileChangeBatch take() {
        seen_.clear();
        return FileChangeBatch{std::move(paths_)};
    }

private:
    std::vector<fs::path> paths_;
    std::unordered_set<std::string> seen_;
};

class InotifyFileWatcher final : public FileWatcher {
public:
    explicit InotifyFileWatcher(int fd) : fd_(fd) {}

    Status watch_recursive(const fs::path& directory) override {
        int wd = ::inotify_add_watch(fd_.get(), directory.c_str(), kWatchMask);
        if (wd < 0) return watch_error(directory, errno);
        directories_[wd] = directory;
        watch_below(directory, nullptr);
        return ok_status();
    }

    WatchMessage wait_next(std::chrono::milliseconds timeout) override {
        if (!errors_.empty()) return pop_error();
        // Changes that piled up while the caller was busy have had their window already.
        Batch batch;
        if (wait_readable(0)) {
            read_events(batch);
            if (!batch.empty()) return batch.take();
            if (!errors_.empty()) return pop_error();
        }
        if (!wait_readable(static_cast<int>(timeout.count()))) {
            if (closed_) return WatchClosed{};
            return WatchTimedOut{};
        }
        const auto window_end = Clock::now() + kFileChangeBatchWindow;
        read_events(batch);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window_end - Clock::now());
            if (left.count() <= 0 || closed_) break;
            if (wait_readable(static_cast<int>(left.count()))) read_events(batch);
        }
        if (!batch.empty()) return batch.take();
        if (!errors_.empty()) return pop_error();
        if (closed_) return WatchClosed{};
        return WatchTimedOut{};
    }

private:
    Error pop_error() {
        Error e = std::move(errors_.front());
        errors_.pop_front();
        return e;
    }

    bool wait_readable(int timeout_ms) {
        pollfd p{fd_.get(), POLLIN, 0};
        for (;;) {
            int r = ::poll(&p, 1, timeout_ms);
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno == EINTR) continue;
            closed_ = true;
            return false;
        }
    }

    // Watches every directory strictly below `root`; with `batch`, reports the non-empty files
    // found there (they may predate the watch of their directory).
    void watch_below(const fs::path& root, Batch* batch) {
        std::error_code ec;
        fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        if (ec) return;  // removed again already, or unreadable: nothing to watch
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            std::error_code type_ec;
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
                int wd = ::inotify_add_watch(fd_.get(), path.c_str(), kWatchBelowMask);
                if (wd < 0) {
                    errors_.push_back(watch_error(path, errno));
                    continue;
                }
                directories_[wd] = path;
                if (batch) batch->add(path);
                watch_below(path, batch);
            } else if (batch && !is_empty_regular_file(path)) {
                batch->add(path);
            }
        }
    }

    void read_events(Batch& batch) {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) {
                    errors_.push_back(os_error("read", errno).context("failed to read inotify events"));
                    closed_ = true;
                }
                return;
            }
            if (n == 0) return;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + ev->len;
                handle_event(*ev, batch);
            }
        }
    }

    void handle_event(const inotify_event& ev, Batch& batch) {
        if (ev.mask & IN_Q_OVERFLOW) {
            errors_.push_back(Error("inotify event queue overflowed; file changes were missed"));
            return;
        }
        auto dir = directories_.find(ev.wd);
        if (dir == directories_.end()) return;
        if (ev.mask & IN_IGNORED) {
            directories_.erase(dir);
            return;
        }
        fs::path path = ev.len > 0 ? dir->second / ev.name : dir->second;
        if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
            batch.add(path);
            int wd = ::inotify_add_watch(fd_.get(), path.c_str(), kWatchBelowMask);
            if (wd < 0) {
                if (errno != ENOENT && errno != ENOTDIR) errors_.push_back(watch_error(path, errno));
                return;
            }
            directories_[wd] = path;  // a moved directory keeps its wd; this renames it
            watch_below(path, &batch);
            return;
        }
        if ((ev.mask & IN_CREATE) && is_empty_regular_file(path)) return;
        batch.add(std::move(path));
    }

    UniqueFd fd_;
    bool closed_ = false;
    std::unordered_map<int, fs::path> directories_;
    std::deque<Error> errors_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> create_file_watcher() {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE)
            return Error("inotify instance limit reached (fs.inotify.max_user_instances)");
        return os_error("inotify_init1", errno);
    }
    return std::unique_ptr<FileWatcher>(std::make_unique<InotifyFileWatcher>(fd));
}

}  // namespace quorvane::platform
