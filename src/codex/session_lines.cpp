#include "codex/session_lines.h"

#include <fcntl.h>

#include <functional>

#include "platform/open_file.h"

namespace quorvane::session_file {
namespace fs = std::filesystem;

// Opens a session file for reading without waiting: a FIFO or device named like a session file
// would block the reader until someone writes to it, so only regular files are read, and never
// through a link.
Result<UniqueFd> open_session_file(const fs::path& file, const std::string& display, struct stat& st) {
    // Nor a link: the full capture lists none, so neither does any other path read one.
    UniqueFd fd = TRY(platform::open_file(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)
                          .context(fmt::format("failed to open {}", display)));
    if (::fstat(fd.get(), &st) != 0) return os_error("stat", errno).context(fmt::format("failed to open {}", display));
    if (!S_ISREG(st.st_mode)) return Error("not a regular file").context(fmt::format("failed to open {}", display));
    return fd;
}

// A digest of the bytes [from, to) of the file, read with pread.
std::optional<std::size_t> range_digest(int fd, std::uint64_t from, std::uint64_t to) {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return std::hash<std::string_view>{}(bytes);
}

}  // namespace quorvane::session_file
