#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/unique_fd.h"
#include "core/fd_write.h"
#include "platform/directory_walk.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTempRandomDigits = 16;

Result<std::string> temp_name_for(const std::string& name) {
    return fmt::format(".{}.{}.tmp", name, TRY(random_hex(kTempRandomDigits / 2)));
}

bool is_temp_name_for(std::string_view entry, std::string_view name) {
    const std::size_t prefix = name.size() + 2;
    if (entry.size() != prefix + kTempRandomDigits + 4 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[prefix - 1] != '.' || !entry.ends_with(".tmp"))
        return false;
    const std::string_view digits = entry.substr(prefix, kTempRandomDigits);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A writer killed between its create and its rename leaves its temporary file behind, with the
// secrets it was writing; nothing else would ever remove it. Every writer holds an exclusive
// flock on its temporary file from just after creating it until after the rename, so a temporary
// that can be locked belongs to no live writer. Only regular files of the exact form are touched,
// and only while the name still names the file that was locked.
void sweep_stale_temporaries(int dir_fd, const std::string& name) {
    auto names = list_directory(dir_fd);
    if (!names) return;
    std::vector<std::string> candidates;
    for (std::string& entry : *names)
        if (is_temp_name_for(entry, name)) candidates.push_back(std::move(entry));
    for (const std::string& entry : candidates) {
        UniqueFd fd(::openat(dir_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {}, named {};
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a writer is at work on it
        if (::fstatat(dir_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            (void)::unlinkat(dir_fd, entry.c_str(), 0);
    }
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view bytes, FileMode mode) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", dir.string()));

    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode))
        return Error(fmt::format("refusing to replace {}: it is a symbolic link", path.string()));

    const std::string write_failed = fmt::format("failed to write {}", path.string());
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return os_error("open", errno).context(write_failed);

    sweep_stale_temporaries(dir_fd.get(), path.filename().string());

    // A name no one else uses, created exclusively: a planted file or link of that name fails the
    // create instead of receiving the bytes. Locked at once and until after the rename, so the
    // sweep of the file's next writer tells it from one a killed writer left.
    auto named = temp_name_for(path.filename().string());
    if (!named) return std::move(named).error().context(write_failed);
    const std::string temp_name = std::move(named).value();
    const mode_t create_mode = mode == FileMode::Private ? 0600 : 0666;
    UniqueFd fd(::openat(dir_fd.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         create_mode));
    if (fd.get() < 0) return os_error("open", errno).context(write_failed);
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    auto discard = [&](Error error) -> Status {
        fd.reset();
        ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
        return error;
    };

    std::optional<mode_t> final_mode;
    if (mode == FileMode::Private)
        final_mode = 0600;
    else if (exists)
        final_mode = existing.st_mode & 07777;
    if (final_mode && ::fchmod(fd.get(), *final_mode) != 0)
        return discard(os_error("fchmod", errno).context(fmt::format("failed to set permissions for {}", path.string())));

    if (auto written = write_all(fd.get(), bytes); !written) return discard(std::move(written).error().context(write_failed));
    if (::fsync(fd.get()) != 0) return discard(os_error("fsync", errno).context(write_failed));
    if (::renameat(dir_fd.get(), temp_name.c_str(), dir_fd.get(), path.filename().c_str()) != 0)
        return discard(os_error("rename", errno).context(write_failed));
    // The bytes are on disk already (fsync); closing now only gives up the lock.
    fd.reset();
    // The rename itself is durable only once the directory is.
    if (::fsync(dir_fd.get()) != 0) return os_error("fsync", errno).context(write_failed);
    return ok_status();
}

Result<bool> publish_file_if_absent(const fs::path& from, const fs::path& to) {
    const std::string failed = fmt::format("failed to publish {}", to.string());
    {
        UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0) return os_error("open", errno).context(failed);
        if (::fsync(fd.get()) != 0) return os_error("fsync", errno).context(failed);
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        return os_error("rename", errno).context(failed);
    }
    const fs::path dir = to.has_parent_path() ? to.parent_path() : fs::path(".");
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return os_error("open", errno).context(failed);
    if (::fsync(dir_fd.get()) != 0) return os_error("fsync", errno).context(failed);
    return true;
}

Status remove_file_if_exists(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok_status();
    return os_error("unlink", errno).context(fmt::format("failed to remove {}", path.string()));
}

Result<FileLock> FileLock::acquire(const fs::path& lock_path, std::chrono::milliseconds timeout) {
    if (lock_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(lock_path.parent_path(), ec);
        if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", lock_path.parent_path().string()));
    }
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_error("open", errno).context(fmt::format("failed to open {}", lock_path.string()));
    FileLock lock{UniqueFd(fd)};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return os_error("flock", errno).context(fmt::format("failed to lock {}", lock_path.string()));
        if (std::chrono::steady_clock::now() >= deadline)
            return Error(fmt::format("timed out after {} ms waiting for the lock {}", timeout.count(), lock_path.string()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

fs::path sidecar_lock_path(const fs::path& path) {
    fs::path lock = path;
    lock += ".lock";
    return lock;
}

std::unique_lock<std::mutex> lock_file_in_process(const fs::path& path) {
    static std::mutex registry_mutex;
    // Never shrinks: a process touches a handful of such files.
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    const std::string key = absolute.lexically_normal().string();
    std::mutex* file_mutex = nullptr;
    {
        std::lock_guard guard(registry_mutex);
        auto& slot = registry[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        file_mutex = slot.get();
    }
    return std::unique_lock<std::mutex>(*file_mutex);
}

}  // namespace quorvane::platform
