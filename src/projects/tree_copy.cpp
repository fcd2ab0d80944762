// Every folder below the starting one is reached with openat(O_NOFOLLOW | O_DIRECTORY) from its
// parent's descriptor, so a path swapped for a link halfway through a copy or a removal leads
// nowhere else. Files are opened O_NOFOLLOW | O_NONBLOCK: a FIFO put in place of a file cannot
// hold the copy. What is copied is never open to more users than in the source, not even halfway:
// a file is 0600 until its bytes are in, a folder 0700 until everything below it is, and each then
// takes its own mode.
#include "projects/tree_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/directory_walk.h"
#include "platform/file_copy.h"
#include "platform/open_file.h"

namespace quorvane::projects {

namespace fs = std::filesystem;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error failed(const char* call, int errnum, std::string message) { return os_error(call, errnum).context(std::move(message)); }
Error read_failure(const char* call, const fs::path& path) {
    return failed(call, errno, fmt::format("failed to read {}", path.string()));
}
Error create_failure(const char* call, const fs::path& path) {
    return failed(call, errno, fmt::format("failed to create {}", path.string()));
}
std::string copying(const fs::path& from, const fs::path& to) {
    return fmt::format("failed to copy {} to {}", from.string(), to.string());
}
Error copy_failure(const char* call, int errnum, const fs::path& from, const fs::path& to) {
    return failed(call, errnum, copying(from, to));
}
Error remove_failure(const char* call, const fs::path& path) {
    return failed(call, errno, fmt::format("failed to remove {}", path.string()));
}

// What sits at `name` in `dir` without following a link; nullopt when nothing does.
std::optional<struct stat> entry_at(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

// The names in the open folder `dir`, without "." and "..".
Result<std::vector<std::string>> list_names(int dir, const fs::path& shown) {
    auto names = platform::list_directory(dir);
    if (!names) return std::move(names).error().context(fmt::format("failed to read {}", shown.string()));
    return std::move(names).value();
}

Status remove_below(int dir, const fs::path& shown) {
    for (const std::string& name : TRY(list_names(dir, shown))) TRY_STATUS(remove_tree_at(dir, name, shown / name));
    return ok_status();
}

// Makes room at `name` for a file or a link: what is there goes, a folder with all it holds
// (never followed). A regular file stays when `keep_regular`: it is written over in place.
Status clear_for_non_directory(int dir, const char* name, const fs::path& to, bool keep_regular) {
    const auto there = entry_at(dir, name);
    if (!there) return ok_status();
    if (keep_regular && S_ISREG(there->st_mode)) return ok_status();
    return remove_tree_at(dir, name, to);
}

// A folder at `name`, private until it is filled: an existing one is kept (and reported not
// fresh), anything else there is replaced. A fresh folder is empty, so nothing in it needs
// clearing afterwards.
Result<bool> ensure_directory(int dir, const char* name, const fs::path& to) {
    if (::mkdirat(dir, name, 0700) == 0) return true;
    if (errno != EEXIST) return create_failure("mkdirat", to);
    const auto there = entry_at(dir, name);
    if (there && S_ISDIR(there->st_mode)) return false;
    // A link (or a file) where the tree has a folder is replaced, not entered.
    TRY_STATUS(remove_tree_at(dir, name, to));
    if (::mkdirat(dir, name, 0700) != 0) return create_failure("mkdirat", to);
    return true;
}

Result<std::uint64_t> copy_file(int src_dir, int dst_dir, const char* name, const struct stat& st, const fs::path& from,
                                const fs::path& to) {
    auto opened_in = platform::open_at(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!opened_in) return std::move(opened_in).error().context(copying(from, to));
    const UniqueFd in = std::move(opened_in).value();
    TRY_STATUS(clear_for_non_directory(dst_dir, name, to, true));
    // O_NONBLOCK: a FIFO swapped in meanwhile must not hold the copy; it is refused below.
    auto opened_out =
        platform::open_at(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (!opened_out) return std::move(opened_out).error().context(copying(from, to));
    const UniqueFd out = std::move(opened_out).value();
    struct stat written {};
    if (::fstat(out.get(), &written) != 0 || !S_ISREG(written.st_mode)) return copy_failure("fstat", EINVAL, from, to);
    if (auto copied = platform::copy_file_bytes(in.get(), out.get()); !copied)
        return std::move(copied).error().context(copying(from, to));
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return copy_failure("fchmod", errno, from, to);
    return static_cast<std::uint64_t>(st.st_size);
}

Status copy_link(int src_dir, int dst_dir, const char* name, const fs::path& from, const fs::path& to) {
    std::string target(256, '\0');
    while (true) {
        const ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
        if (n < 0) return copy_failure("readlinkat", errno, from, to);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    TRY_STATUS(clear_for_non_directory(dst_dir, name, to, false));
    if (::symlinkat(target.c_str(), dst_dir, name) != 0) return copy_failure("symlinkat", errno, from, to);
    return ok_status();
}

struct TreeCopy {
    dev_t destination_device;
    ino_t destination_inode;
    std::uint64_t bytes = 0;

    // `fresh`: the destination folder was made by this copy, so it holds nothing to remove.
    Status copy(int src_dir, int dst_dir, const fs::path& src_path, const fs::path& dst_path, bool top, bool fresh) {
        std::unordered_set<std::string> in_source;
        for (std::string& entry : TRY(list_names(src_dir, src_path))) {
            const std::string& name = *in_source.insert(std::move(entry)).first;
            if (top && name == ".git") continue;
            const fs::path from = src_path / name;
            const fs::path to = dst_path / name;
            struct stat st {};
            if (::fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {  // gone since the listing: as if it had never been there
                    in_source.erase(name);
                    continue;
                }
                return read_failure("fstatat", from);
            }
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev == destination_device && st.st_ino == destination_inode) continue;
                const bool made = TRY(ensure_directory(dst_dir, name.c_str(), to));
                auto child_src = platform::open_directory_at(src_dir, name);
                if (!child_src)
                    return std::move(child_src).error().context(fmt::format("failed to read {}", from.string()));
                auto child_dst = platform::open_directory_at(dst_dir, name);
                if (!child_dst)
                    return std::move(child_dst).error().context(fmt::format("failed to create {}", to.string()));
                if (!made && ::fchmod(child_dst->get(), 0700) != 0) return copy_failure("fchmod", errno, from, to);
                TRY_STATUS(copy(child_src->get(), child_dst->get(), from, to, false, fresh || made));
                if (::fchmod(child_dst->get(), st.st_mode & 07777) != 0) return copy_failure("fchmod", errno, from, to);
            } else if (S_ISREG(st.st_mode)) {
                bytes += TRY(copy_file(src_dir, dst_dir, name.c_str(), st, from, to));
            } else if (S_ISLNK(st.st_mode)) {
                TRY_STATUS(copy_link(src_dir, dst_dir, name.c_str(), from, to));
            }
            // Sockets, FIFOs and devices are no content of a worktree; whatever the destination
            // has of that name stays.
        }
        if (fresh) return ok_status();
        for (const std::string& name : TRY(list_names(dst_dir, dst_path))) {
            if ((top && name == ".git") || in_source.count(name)) continue;
            TRY_STATUS(remove_tree_at(dst_dir, name, dst_path / name));
        }
        return ok_status();
    }
};

}  // namespace

Result<std::uint64_t> copy_directory_into(const fs::path& source, int destination, const fs::path& destination_path) {
    auto src = platform::open_file(source, kDirectoryFlags);
    if (!src) return std::move(src).error().context(fmt::format("failed to read {}", source.string()));
    struct stat root {};
    if (::fstat(destination, &root) != 0) return create_failure("fstat", destination_path);
    TreeCopy copy{root.st_dev, root.st_ino};
    TRY_STATUS(copy.copy(src->get(), destination, source, destination_path, true, false));
    return copy.bytes;
}

Result<std::uint64_t> copy_directory_contents(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", destination.string()));
    auto dst = platform::open_file(destination, kDirectoryFlags);
    if (!dst) return std::move(dst).error().context(fmt::format("failed to create {}", destination.string()));
    return copy_directory_into(source, dst->get(), destination);
}

Status copy_folder_mode(const fs::path& source, int destination, const fs::path& destination_path) {
    auto src = platform::open_file(source, kDirectoryFlags);
    if (!src) return std::move(src).error().context(fmt::format("failed to read {}", source.string()));
    struct stat st {};
    if (::fstat(src->get(), &st) != 0) return read_failure("fstat", source);
    if (::fchmod(destination, st.st_mode & 07777) != 0) return copy_failure("fchmod", errno, source, destination_path);
    return ok_status();
}

Result<UniqueFd> open_directory_steps(const fs::path& base, const std::vector<std::string>& steps, bool create) {
    auto opened = platform::open_file(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened && errno == ENOENT && create) {
        std::error_code ec;
        fs::create_directories(base, ec);
        if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", base.string()));
        opened = platform::open_file(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (!opened) return std::move(opened).error().context(fmt::format("failed to open {}", base.string()));
    UniqueFd at = std::move(opened).value();
    fs::path shown = base;
    for (const std::string& step : steps) {
        shown /= step;
        if (create && ::mkdirat(at.get(), step.c_str(), 0777) != 0 && errno != EEXIST)
            return create_failure("mkdirat", shown);
        auto next = platform::open_directory_at(at.get(), step);
        if (!next) {
            if (const auto there = entry_at(at.get(), step.c_str()); there && S_ISLNK(there->st_mode))
                return std::move(next).error().context(
                    fmt::format("refusing to go through the link {}", shown.string()));
            return std::move(next).error().context(fmt::format("failed to open {}", shown.string()));
        }
        at = std::move(next).value();
    }
    return at;
}

Status remove_tree_at(int dir, const std::string& name, const fs::path& shown) {
    const auto there = entry_at(dir, name.c_str());
    if (!there) return errno == ENOENT ? ok_status() : remove_failure("fstatat", shown);
    if (!S_ISDIR(there->st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return remove_failure("unlinkat", shown);
        return ok_status();
    }
    {
        auto inner = platform::open_directory_at(dir, name);
        if (!inner) return std::move(inner).error().context(fmt::format("failed to remove {}", shown.string()));
        // A folder its owner may not write (one copied read-only) could not be emptied; it is going.
        if ((there->st_mode & 0700) != 0700) (void)::fchmod(inner->get(), (there->st_mode | 0700) & 07777);
        TRY_STATUS(remove_below(inner->get(), shown));
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return remove_failure("unlinkat", shown);
    return ok_status();
}

namespace {

std::uint64_t size_below(int dir) {
    std::uint64_t total = 0;
    auto names = list_names(dir, fs::path());
    if (!names) return total;
    for (const std::string& name : *names) {
        const auto st = entry_at(dir, name.c_str());
        if (!st) continue;
        if (S_ISREG(st->st_mode)) {
            total += static_cast<std::uint64_t>(st->st_size);
        } else if (S_ISDIR(st->st_mode)) {
            if (auto inner = platform::open_directory_at(dir, name)) total += size_below(inner->get());
        }
    }
    return total;
}

}  // namespace

std::optional<std::uint64_t> tree_size(const fs::path& folder) {
    auto dir = platform::open_file(folder, kDirectoryFlags);
    if (!dir) return std::nullopt;
    return size_below(dir->get());
}

}  // namespace quorvane::projects
