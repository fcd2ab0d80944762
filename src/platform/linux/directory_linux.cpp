/*
 * Reads, writes and removes single entries of one folder through a descriptor held open on it, so
 * the folder's path is resolved only once, in open(). Names are checked to be plain entries before
 * they reach a system call. Both ways of writing go through write_with(), which fills a temporary
 * file beside the target and renames it into place only when every step has succeeded. Reading
 * accepts only regular files within a size limit.
 */
#include "platform/directory.h"

#include "core/fd_write.h"
#include "core/unique_fd.h"
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace quorvane::platform {
namespace fs = std::filesystem;
namespace {

// One entry of this directory: a name that could reach elsewhere is refused.
bool plain_name(std::string_view name) {
    // The zero byte is refused because system calls stop at it: "a\0b" would pass as one name here
    // and open "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A temporary name nobody else predicts; another entry under it is never reused.
std::string temporary_name(std::string_view name) {
    // The counter separates calls that fall on the same clock reading. For the name "a", process
    // 12, a counter of 0 and a clock of 255 the result is ".a.12-0-ff.tmp".
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format(".{}.{}-{}-{:x}.tmp", name, ::getpid(), counter.fetch_add(1), static_cast<unsigned long long>(now));
}

}  // namespace

Result<Directory> Directory::open(const fs::path& path) {
    // O_NOFOLLOW applies to the last component only; links earlier in the path are still followed.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return os_error("open", errno).context(fmt::format("failed to open directory {}", path.string()));
    return Directory(std::move(fd), path);
}

// `fill` writes to a descriptor it only borrows and must leave open. The first failure is the one
// returned, and an existing entry under `name` stays untouched until the rename.
Status Directory::write_with(std::string_view name, mode_t mode, const std::function<Status(int)>& fill) const {
    if (!plain_name(name)) return Error::format("not a file name: {}", name);
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
        temp = temporary_name(name);
        // O_EXCL makes an existing name fail with EEXIST, the one error that is tried again, up to
        // eight times. Mode 0600 keeps other users out while the content is incomplete.
        fd = UniqueFd(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST) break;
    }
    if (!fd.valid()) return os_error("openat", errno);
    Status written = fill(fd.get());
    // The mode is the file's own: the process umask does not narrow it, nor an earlier file widen it.
    if (written && ::fchmod(fd.get(), mode) != 0) written = os_error("fchmod", errno);
    // Closed before the rename because some file systems report a failed write only at close. It
    // is closed after an earlier failure too, but then that first error is kept.
    if (fd.close_now() != 0 && written) written = os_error("close", errno);
    // Both names are in the same folder, so the rename replaces the target in one step and a
    // reader opening it finds either the old content or the new.
    if (written && ::renameat(fd_.get(), temp.c_str(), fd_.get(), std::string(name).c_str()) != 0)
        written = os_error("renameat", errno);
    if (!written) (void)::unlinkat(fd_.get(), temp.c_str(), 0);
    return written;
}

Status Directory::write_file(std::string_view name, std::string_view bytes, mode_t mode) const {
    return write_with(name, mode, [&](int fd) { return write_all(fd, bytes); });
}

Status Directory::copy_file(std::string_view name, const fs::path& source, mode_t mode) const {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type could be
    // checked. A link as the source is followed.
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return os_error("open", errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return os_error("fstat", errno);
    if (!S_ISREG(st.st_mode)) return Error::format("{} is not a regular file", source.string());
    return write_with(name, mode, [&](int out) { return copy_file_bytes(in.get(), out); });
}

Status Directory::remove(std::string_view name) const {
    if (!plain_name(name)) return Error::format("not a file name: {}", name);
    const std::string entry(name);
    // An entry that is already gone counts as removed, so removing twice succeeds.
    if (::unlinkat(fd_.get(), entry.c_str(), 0) == 0 || errno == ENOENT) return ok_status();
    // Linux answers EISDIR for a folder and POSIX allows EPERM. The second call removes only an
    // empty folder; if it fails, its own errno is the one reported.
    if ((errno == EISDIR || errno == EPERM) && ::unlinkat(fd_.get(), entry.c_str(), AT_REMOVEDIR) == 0) return ok_status();
    return os_error("unlinkat", errno);
}

bool Directory::has(std::string_view name) const {
    if (!plain_name(name)) return false;
    struct stat st {};
    // A link counts as present even when its target is missing. Any failure of the call, not only
    // a missing entry, gives false.
    return ::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<std::optional<std::string>> Directory::read_file(std::string_view name, std::size_t max_bytes) const {
    if (!plain_name(name)) return Error::format("not a file name: {}", name);
    UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // Only a missing entry gives the empty optional; a link in its place fails at O_NOFOLLOW
        // and is an error.
        if (errno == ENOENT) return std::optional<std::string>();
        return os_error("openat", errno);
    }
    struct stat st {};
    Status checked = ok_status();
    if (::fstat(fd.get(), &st) != 0)
        checked = os_error("fstat", errno);
    else if (!S_ISREG(st.st_mode))
        checked = Error("not a regular file");
    else if (st.st_nlink != 1)
        checked = Error("a file with another name elsewhere");
    else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        checked = Error::format("larger than {} bytes", max_bytes);
    std::string bytes;
    if (checked) {
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                checked = os_error("read", errno);
                break;
            }
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            // Checked again while reading, since the file can grow after fstat. With a limit of
            // 10, ten bytes are returned and an eleventh makes the read fail; partial content is
            // not handed out.
            if (bytes.size() > max_bytes) {
                checked = Error::format("larger than {} bytes", max_bytes);
                break;
            }
        }
    }
    fd.reset();
    if (!checked) return std::move(checked).error();
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace quorvane::platform
