// The git command lines run here:
//   git -C ROOT worktree add -b BRANCH -- PATH [BASE]     a new branch, at BASE or at HEAD
//   git -C ROOT worktree add -- PATH BRANCH               an existing branch
//   git -C ROOT worktree remove --force -- PATH
// "--" keeps every path an operand; branch names and bases are refused before git runs when git
// could read them as options.
//
// The snapshot marker, ".quorvane-archive.json" directly inside a snapshot folder:
//   {
//     "archived_at": "<RFC 3339, UTC>",
//     "original_path": "<the worktree's folder before archiving>",
//     "branch_name": "<branch, or \"detached\">",
//     "head_commit": "<commit>" | null
//   }
// two-space indentation, no final newline. Read back, the three texts are required, head_commit
// may be null or missing, other members are ignored and only white space may follow the object.
//
// Copies walk both trees through directory descriptors opened without following links, so a
// link met on either side (or swapped in while the copy runs) is never written through.
#include "projects/worktree_lifecycle.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/file_read.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/git.h"
#include "projects/git_repository.h"

namespace quorvane::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMarkerMaxBytes = std::size_t{1} << 20;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error failed(const char* call, int errnum, std::string message) { return os_error(call, errnum).context(std::move(message)); }
Error read_failure(const char* call, const fs::path& path) {
    return failed(call, errno, fmt::format("failed to read {}", path.string()));
}
Error create_failure(const char* call, const fs::path& path) {
    return failed(call, errno, fmt::format("failed to create {}", path.string()));
}
Error copy_failure(const char* call, int errnum, const fs::path& from, const fs::path& to) {
    return failed(call, errnum, fmt::format("failed to copy {} to {}", from.string(), to.string()));
}

bool is_ascii_word_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What sits at `name` in `dir` without following a link; nullopt when nothing does.
std::optional<struct stat> entry_at(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

// Makes room at `name` for a file or a link: a file or link there goes (never followed); a real
// folder stays in the way.
Status clear_for_non_directory(int dir, const char* name, const fs::path& from, const fs::path& to, bool keep_regular) {
    const auto there = entry_at(dir, name);
    if (!there) return ok_status();
    if (S_ISDIR(there->st_mode)) return copy_failure("openat", EISDIR, from, to);
    if (keep_regular && S_ISREG(there->st_mode)) return ok_status();
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return copy_failure("unlinkat", errno, from, to);
    return ok_status();
}

Status ensure_directory(int dir, const char* name, const fs::path& to) {
    if (::mkdirat(dir, name, 0777) == 0) return ok_status();
    if (errno != EEXIST) return create_failure("mkdirat", to);
    const auto there = entry_at(dir, name);
    if (there && S_ISDIR(there->st_mode)) return ok_status();
    // A link (or a file) where the tree has a folder is replaced, not entered.
    if (::unlinkat(dir, name, 0) != 0 || ::mkdirat(dir, name, 0777) != 0) return create_failure("mkdirat", to);
    return ok_status();
}

Status copy_bytes(int in, int out, const fs::path& from, const fs::path& to) {
    bool ranged = true;
    std::vector<char> buffer;
    while (true) {
        if (ranged) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n > 0) continue;
            if (n == 0) return ok_status();
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return copy_failure("copy_file_range", errno, from, to);
            ranged = false;  // the plain loop goes on from the offsets the ranged copy reached
            buffer.resize(std::size_t{1} << 17);
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return ok_status();
        if (n < 0) {
            if (errno == EINTR) continue;
            return copy_failure("read", errno, from, to);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return copy_failure("write", errno, from, to);
            done += w;
        }
    }
}

Status copy_file(int src_dir, int dst_dir, const char* name, const struct stat& st, const fs::path& from,
                 const fs::path& to) {
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok()) return copy_failure("openat", errno, from, to);
    TRY_STATUS(clear_for_non_directory(dst_dir, name, from, to, true));
    // O_NONBLOCK: a FIFO swapped in meanwhile must not hold the copy; it is refused below.
    Fd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!out.ok()) return copy_failure("openat", errno, from, to);
    struct stat written {};
    if (::fstat(out.get(), &written) != 0 || !S_ISREG(written.st_mode)) return copy_failure("fstat", EINVAL, from, to);
    TRY_STATUS(copy_bytes(in.get(), out.get(), from, to));
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return copy_failure("fchmod", errno, from, to);
    return ok_status();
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
    TRY_STATUS(clear_for_non_directory(dst_dir, name, from, to, false));
    if (::symlinkat(target.c_str(), dst_dir, name) != 0) return copy_failure("symlinkat", errno, from, to);
    return ok_status();
}

struct TreeCopy {
    dev_t destination_device;
    ino_t destination_inode;

    Status copy(int src_dir, int dst_dir, const fs::path& src_path, const fs::path& dst_path, bool top) const {
        std::unique_ptr<DIR, int (*)(DIR*)> listing(nullptr, ::closedir);
        {
            const int listed = ::fcntl(src_dir, F_DUPFD_CLOEXEC, 0);
            if (listed < 0) return read_failure("fcntl", src_path);
            listing.reset(::fdopendir(listed));
            if (!listing) {
                const int e = errno;
                ::close(listed);
                errno = e;
                return read_failure("fdopendir", src_path);
            }
        }
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (!entry) {
                if (errno != 0) return read_failure("readdir", src_path);
                return ok_status();
            }
            const char* name = entry->d_name;
            const std::string_view view(name);
            if (view == "." || view == "..") continue;
            if (top && view == ".git") continue;
            const fs::path from = src_path / view;
            const fs::path to = dst_path / view;
            struct stat st {};
            if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return read_failure("fstatat", from);
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev == destination_device && st.st_ino == destination_inode) continue;
                TRY_STATUS(ensure_directory(dst_dir, name, to));
                Fd child_src(::openat(src_dir, name, kDirectoryFlags));
                if (!child_src.ok()) return read_failure("openat", from);
                Fd child_dst(::openat(dst_dir, name, kDirectoryFlags));
                if (!child_dst.ok()) return create_failure("openat", to);
                TRY_STATUS(copy(child_src.get(), child_dst.get(), from, to, false));
            } else if (S_ISREG(st.st_mode)) {
                TRY_STATUS(copy_file(src_dir, dst_dir, name, st, from, to));
            } else if (S_ISLNK(st.st_mode)) {
                TRY_STATUS(copy_link(src_dir, dst_dir, name, from, to));
            }
            // Sockets, FIFOs and devices are no content of a worktree.
        }
    }
};

Status write_marker(const fs::path& folder, const ArchivedWorktreeSnapshotMetadata& metadata) {
    const fs::path marker = folder / kArchiveMarkerName;
    const std::string message = fmt::format("failed to write {}", marker.string());
    Fd dir(::open(folder.c_str(), kDirectoryFlags));
    if (!dir.ok()) return failed("open", errno, message);
    const std::string name(kArchiveMarkerName);
    // A file of that name copied from the worktree makes way for the real marker.
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return failed("unlinkat", errno, message);
    Fd out(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.ok()) return failed("openat", errno, message);
    const std::string text = archive_marker_text(metadata);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = ::write(out.get(), text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failed("write", errno, message);
        done += static_cast<std::size_t>(w);
    }
    return ok_status();
}

bool starts_like_option(std::string_view text) { return !text.empty() && text.front() == '-'; }

}  // namespace

std::string sanitize_path_segment(std::string_view text) {
    std::string out;
    bool in_run = false;
    for (const char ch : trim(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_ascii_word_char(c)) {
            in_run = true;
            continue;
        }
        if (in_run && !out.empty()) out += '-';
        in_run = false;
        out += ch;
    }
    return out;
}

std::string project_slug(std::string_view project_name) {
    std::string slug = sanitize_path_segment(project_name);
    return slug.empty() ? "project" : slug;
}

std::string worktree_slug(std::string_view name, std::string_view branch_name) {
    if (std::string slug = sanitize_path_segment(name); !slug.empty()) return slug;
    if (std::string slug = sanitize_path_segment(branch_name); !slug.empty()) return slug;
    return "worktree";
}

bool is_valid_branch_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '/' || name.back() == '/' || name.back() == '.' ||
        name == "@")
        return false;
    if (contains(name, "..") || contains(name, "@{") || contains(name, "//")) return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || std::string_view(" ~^:?*[\\").find(ch) != std::string_view::npos) return false;
    }
    for (std::size_t start = 0; start < name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view component = name.substr(start, end - start);
        if (component.front() == '.' || ends_with(component, ".lock")) return false;
        start = end + 1;
    }
    return true;
}

Result<fs::path> configured_root(const std::string& root, std::string_view label) {
    if (root.empty()) return Error::format("{} is not configured", label);
    if (root.front() != '/') return Error::format("{} must be an absolute path", label);
    return fs::path(root);
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the empty step a trailing separator leaves
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool is_main_working_tree(const std::string& path) {
    struct stat st {};
    return ::lstat((fs::path(path) / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<LinkedWorktreeInfo> create_linked_worktree(const std::string& repo_root, const fs::path& worktree_path,
                                                  const std::string& branch_name, bool create_branch,
                                                  const std::optional<std::string>& base_ref) {
    if (!is_valid_branch_name(branch_name)) return Error::format("invalid branch name: {}", branch_name);
    const bool with_base = create_branch && base_ref && !trim(*base_ref).empty();
    if (with_base && starts_like_option(*base_ref)) return Error::format("invalid base ref: {}", *base_ref);

    const fs::path parent = worktree_path.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    const fs::path real_parent = ec ? fs::path() : fs::canonical(parent, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", parent.string()));
    // git lists a worktree by its real path: asking for that one is what lets it be found again.
    const std::string target = (real_parent / worktree_path.filename()).string();

    std::vector<std::string> args = {"-C", repo_root, "worktree", "add"};
    if (create_branch) {
        args.insert(args.end(), {"-b", branch_name, "--", target});
        if (with_base) args.push_back(*base_ref);
    } else {
        args.insert(args.end(), {"--", target, branch_name});
    }
    auto run = platform::run_git(args, kGitWorktreeTimeLimit, platform::GitHooks::Repository);
    if (!run) return std::move(run).error().context(fmt::format("failed to create worktree at {}", worktree_path.string()));
    if (!run->status.success())
        return Error::format("git worktree add failed for {}: {}", worktree_path.string(), utf8_lossy(run->err));

    for (LinkedWorktreeInfo& info : TRY(list_linked_worktrees(repo_root)))
        if (info.path == target) return std::move(info);
    return Error("created worktree was not visible after git worktree add");
}

Status remove_linked_worktree(const std::string& repo_root, const std::string& worktree_path) {
    auto run = platform::run_git({"-C", repo_root, "worktree", "remove", "--force", "--", worktree_path},
                                 kGitWorktreeTimeLimit);
    if (!run) return std::move(run).error().context(fmt::format("failed to remove git worktree {}", worktree_path));
    if (!run->status.success())
        return Error::format("git worktree remove failed for {}: {}", worktree_path, utf8_lossy(run->err));
    return ok_status();
}

Status copy_directory_contents(const fs::path& source, const fs::path& destination) {
    Fd src(::open(source.c_str(), kDirectoryFlags));
    if (!src.ok()) return read_failure("open", source);
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", destination.string()));
    Fd dst(::open(destination.c_str(), kDirectoryFlags));
    if (!dst.ok()) return create_failure("open", destination);
    struct stat root {};
    if (::fstat(dst.get(), &root) != 0) return create_failure("fstat", destination);
    return TreeCopy{root.st_dev, root.st_ino}.copy(src.get(), dst.get(), source, destination, true);
}

std::string archive_marker_text(const ArchivedWorktreeSnapshotMetadata& metadata) {
    OrderedJson j = OrderedJson::object();
    j["archived_at"] = metadata.archived_at;
    j["original_path"] = metadata.original_path;
    j["branch_name"] = metadata.branch_name;
    j["head_commit"] = metadata.head_commit ? OrderedJson(*metadata.head_commit) : OrderedJson(nullptr);
    return pretty_json(j);
}

std::optional<ArchivedWorktreeSnapshotMetadata> parse_archive_marker(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    auto archived_at = json_string(j, "archived_at");
    auto original_path = json_string(j, "original_path");
    auto branch_name = json_string(j, "branch_name");
    if (!archived_at || !original_path || !branch_name) return std::nullopt;
    ArchivedWorktreeSnapshotMetadata out{std::move(*archived_at), std::move(*original_path), std::move(*branch_name), {}};
    if (const Json* head = json_member(j, "head_commit"); head && !head->is_null()) {
        if (!head->is_string()) return std::nullopt;
        out.head_commit = head->get<std::string>();
        // It becomes the start of a branch on the git command line.
        if (starts_like_option(*out.head_commit)) return std::nullopt;
    }
    return out;
}

Result<ArchivedWorktreeSnapshotMetadata> read_archive_marker(const fs::path& folder) {
    const fs::path marker = folder / kArchiveMarkerName;
    struct stat st {};
    std::optional<std::string> text;
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::lstat(marker.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        text = read_regular_file(marker, kMarkerMaxBytes);
    if (!text) return Error::format("failed to read {}", marker.string());
    auto metadata = parse_archive_marker(*text);
    if (!metadata) return Error::format("failed to parse {}", marker.string());
    return std::move(*metadata);
}

Result<fs::path> archive_worktree_snapshot(const fs::path& worktree, const fs::path& snapshot,
                                           const ArchivedWorktreeSnapshotMetadata& metadata) {
    std::error_code ec;
    fs::create_directories(snapshot.parent_path(), ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", snapshot.parent_path().string()));
    fs::path folder = snapshot;
    for (int n = 2; ::mkdir(folder.c_str(), 0777) != 0; ++n) {
        if (errno != EEXIST || n > 10000) return create_failure("mkdir", folder);
        folder = fs::path(fmt::format("{}-{}", snapshot.string(), n));
    }
    TRY_STATUS(copy_directory_contents(worktree, folder));
    TRY_STATUS(write_marker(folder, metadata));
    return folder;
}

Status restore_archived_snapshot(const fs::path& snapshot, const fs::path& worktree) {
    TRY_STATUS(copy_directory_contents(snapshot, worktree));
    // The marker describes the snapshot, not the worktree; left behind it would only confuse.
    (void)::unlink((worktree / kArchiveMarkerName).c_str());
    return ok_status();
}

Status remove_archive_snapshot(const std::string& folder, const std::string& archive_root) {
    const Error refused = Error::format("refusing to remove {}: not an archive snapshot", folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return ok_status();
        return failed("lstat", errno, fmt::format("failed to remove {}", folder));
    }
    if (!S_ISDIR(st.st_mode)) return refused;
    if (::lstat((fs::path(folder) / kArchiveMarkerName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refused;
    if (archive_root.empty() || archive_root.front() != '/') return refused;
    std::error_code ec;
    const fs::path real_root = fs::canonical(archive_root, ec);
    if (ec) return refused;
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec || real_folder == real_root || !lies_within(real_folder, real_root)) return refused;
    fs::remove_all(folder, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to remove {}", folder));
    return ok_status();
}

}  // namespace quorvane::projects
