/*
 * Puts a release archive on disk as a version directory and switches the install over to it.
 * unpack_version extracts into a hidden directory beside the final one, judges the links on disk
 * and looks for the program, and only then renames the directory to its final name.
 * activate_version has to come after it, since it links just the entry points it finds in the
 * unpacked version. The archive's descriptor is read from its start and stays open for the caller.
 */
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/fd_write.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "platform/open_file.h"
#include "platform/temp_file.h"

namespace quorvane::update {
namespace fs = std::filesystem;
namespace {

// The programs that get a link in <prefix>/bin.
constexpr const char* kEntryPoints[] = {"quorvane", "quorvane-dev"};

Error refused(std::string_view name, std::string_view why) {
    return Error::format("The update archive cannot be installed: its entry `{}` {}.", name, why);
}

// An entry's name as the components below the archive's root; empty for the root itself.
Result<std::vector<std::string>> components_of(std::string_view name) {
    if (name.empty()) return refused(name, "has no name");
    if (name.front() == '/') return refused(name, "has an absolute name");
    std::vector<std::string> out;
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Refused even where the name would stay inside, as in "a/../b", so the components
        // returned can be walked downwards one by one.
        if (part == "..") return refused(name, "climbs out of the archive with \"..\"");
        // Empty parts and "." drop out: "./bin//quorvane" becomes {"bin", "quorvane"}, and "./"
        // becomes the empty list that stands for the root.
        if (!part.empty() && part != ".") out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// Joins the first `count` components with slashes; a `count` beyond the end is cut to what is
// there.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// Whether a symlink at `at` with `target` stays inside the tree, read as text: each ".." takes
// off one component. The links themselves are judged once more on disk after unpacking, where a
// link through another link shows where it really leads.
bool target_stays_inside(const std::vector<std::string>& at, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // A relative target starts from the directory holding the link, so the link's own name is
    // dropped; `at` must not be empty. For a link lib/a with target "../share/x", `where` goes
    // from {"lib"} to {}, {"share"} and {"share", "x"}, which is inside. With "../../x" the second
    // ".." finds `where` empty and the link is refused.
    std::vector<std::string> where(at.begin(), at.end() - 1);
    std::string_view rest = target;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") {
            if (where.empty()) return false;
            where.pop_back();
        } else if (!part.empty() && part != ".") {
            where.emplace_back(part);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// The directory of the first `count` components below `root`, created as needed, with no link
// followed on the way, so that nothing is ever written outside the tree.
Result<UniqueFd> open_directory(int root, const std::vector<std::string>& parts, std::size_t count,
                                std::string_view entry) {
    // A duplicate, so that the result can be closed by its owner while `root` stays open for the
    // next entry. With a `count` of 0 it is the result itself.
    UniqueFd dir(::dup(root));
    if (!dir.valid()) return os_error("dup", errno);
    for (std::size_t i = 0; i < count; ++i) {
        // EEXIST is no failure, as an earlier entry may have made the directory. Whether the name
        // really is a directory shows in the openat that follows.
        if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return os_error("mkdirat", errno);
        // O_NOFOLLOW guards only the last component of a path, so the way down is opened one
        // component at a time, each relative to the descriptor before it.
        UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR) return refused(entry, "goes through a link or a file");
            return os_error("openat", errno);
        }
        dir = std::move(next);
    }
    return dir;
}

// Owns the libarchive reader, so that every early return from unpack_into frees it. error() copies
// libarchive's text into the Error, which may then outlive the reader.
struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    Error error() const {
        const char* text = archive_error_string(a);
        return Error::format("The update archive could not be read: {}.", text ? text : "unknown error");
    }
};

// Writes the entries below `root` in archive order and notes each symlink in `links`, for
// check_links_on_disk to judge once the tree is complete. It stops at the first refused entry and
// leaves what it has written; unpack_version removes that.
Status unpack_into(int root, int archive_fd, std::vector<std::vector<std::string>>& links) {
    ArchiveReader reader;
    archive_read_support_filter_all(reader.a);
    archive_read_support_format_tar(reader.a);
    // Reading starts at the descriptor's current offset, which may be at the end if the archive
    // was just written through it.
    if (::lseek(archive_fd, 0, SEEK_SET) != 0) return os_error("lseek", errno);
    if (archive_read_open_fd(reader.a, archive_fd, 1 << 16) != ARCHIVE_OK) return reader.error();

    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF) break;
        // After ARCHIVE_WARN the entry can still be used; other results besides ARCHIVE_OK end the
        // unpacking.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return reader.error();
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        const auto parts = TRY(components_of(name));
        const mode_t type = archive_entry_filetype(entry);
        // Many tars begin with "./", which is the directory already made for the version. A file
        // or link under that name has nowhere to go.
        if (parts.empty()) {
            if (type == AE_IFDIR) continue;
            return refused(name, "names the archive's root");
        }
        // Asked before the file type, because a hard link's entry can carry the type of a regular
        // file and would then be unpacked as a file of its own.
        if (const char* hard = archive_entry_hardlink(entry)) {
            const auto linked = components_of(hard);
            if (!linked.ok() || linked->empty()) return refused(name, "links outside the archive");
            const auto& target = *linked;
            UniqueFd from = TRY(open_directory(root, target, target.size() - 1, name));
            UniqueFd into = TRY(open_directory(root, parts, parts.size() - 1, name));
            struct stat st {};
            // The linked file has to come earlier in the archive, since it must already be on
            // disk. A symlink under that name is not followed and so does not count as a file.
            if (::fstatat(from.get(), target.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                return refused(name, "links to something that is not a file of the archive");
            if (::linkat(from.get(), target.back().c_str(), into.get(), parts.back().c_str(), 0) != 0)
                return errno == EEXIST ? refused(name, "appears twice") : os_error("linkat", errno);
            continue;
        }
        switch (type) {
            case AE_IFDIR: {
                // An existing directory is accepted, since a file inside it may have come first.
                // The mode in the archive is not used: open_directory makes each directory with
                // 0755 less the umask.
                TRY(open_directory(root, parts, parts.size(), name));
                break;
            }
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                if (!target || !target_stays_inside(parts, target)) return refused(name, "links outside the archive");
                UniqueFd into = TRY(open_directory(root, parts, parts.size() - 1, name));
                if (::symlinkat(target, into.get(), parts.back().c_str()) != 0)
                    return errno == EEXIST ? refused(name, "appears twice") : os_error("symlinkat", errno);
                // The check above read the target as text only; the link is judged again when all
                // entries are on disk.
                links.push_back(parts);
                break;
            }
            case AE_IFREG: {
                UniqueFd into = TRY(open_directory(root, parts, parts.size() - 1, name));
                // Set-id and world-writable bits never come along.
                const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
                // O_EXCL makes a second entry of the same name fail with EEXIST instead of
                // overwriting the first, and keeps a symlink unpacked under that name from being
                // written through.
                UniqueFd file(::openat(into.get(), parts.back().c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
                if (!file.valid()) return errno == EEXIST ? refused(name, "appears twice") : os_error("openat", errno);
                const void* block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                while (true) {
                    const int d = archive_read_data_block(reader.a, &block, &size, &offset);
                    if (d == ARCHIVE_EOF) break;
                    if (d != ARCHIVE_OK && d != ARCHIVE_WARN) return reader.error();
                    // Each block goes to its own offset, so the holes of a sparse file are skipped
                    // and read back as zeros.
                    TRY_STATUS(write_all_at(file.get(), std::string_view(static_cast<const char*>(block), size), static_cast<off_t>(offset)));
                }
                // A sparse file's trailing hole still counts towards its size.
                if (::ftruncate(file.get(), archive_entry_size(entry)) != 0) return os_error("ftruncate", errno);
                // The umask may have taken bits from the mode given to openat, so it is set again
                // exactly. An entry with 0777 ends as 0755, one with 0444 as 0644.
                if (::fchmod(file.get(), mode) != 0) return os_error("fchmod", errno);
                break;
            }
            default:
                return refused(name, "is a device file, FIFO or socket");
        }
    }
    return {};
}

// Where each unpacked link leads on disk, links through links followed: inside the tree or not.
Status check_links_on_disk(const fs::path& tree, const std::vector<std::vector<std::string>>& links) {
    std::error_code ec;
    // The links are resolved to real paths below, so the tree's own path must be resolved too;
    // otherwise a symlink in the prefix would make every link seem to lead outside.
    const fs::path root = fs::canonical(tree, ec);
    if (ec) return os_error("realpath", ec.value());
    for (const auto& parts : links) {
        const fs::path link = tree / joined(parts, parts.size());
        const fs::path target = fs::read_symlink(link, ec);
        if (ec) return os_error("readlink", ec.value());
        // The weak form accepts a path whose last parts do not exist, so a link to something the
        // archive does not hold is judged by its place rather than failing here.
        const fs::path leads_to = fs::weakly_canonical(link.parent_path() / target, ec);
        if (ec) return refused(joined(parts, parts.size()), "links to a place that cannot be resolved");
        // With the root /p/v, a link leading to /p/v/bin gives "bin" and passes, while one leading
        // to /p/x gives "../x" and is refused.
        const auto rel = leads_to.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return refused(joined(parts, parts.size()), "links outside the archive");
    }
    return {};
}

// The name of `path`'s link, if it is one.
std::optional<fs::path> link_target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
    auto target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return target;
}

// Puts a symlink at `path` in one rename, so that nobody sees it missing.
Status replace_with_link(const fs::path& path, const fs::path& target) {
    // Nothing to do when the link already says this. A missing path, or one that is no link,
    // compares as unequal and goes on to the rename.
    if (link_target(path) == target) return {};
    // Made in the same directory because a rename cannot cross file systems; the random part keeps
    // two attempts from using the same name.
    const fs::path temporary = path.parent_path() / fmt::format(".{}.{}", path.filename().string(), TRY(random_hex(6)));
    std::error_code ec;
    fs::create_symlink(target, temporary, ec);
    if (ec) return os_error("symlink", ec.value());
    if (auto renamed = platform::rename_file(temporary, path); !renamed) {
        fs::remove(temporary, ec);
        return std::move(renamed).error().add_context(fmt::format("switching {}", path.string()));
    }
    return {};
}

}  // namespace

// Works on the path's text alone, from the end upwards: /opt/q/lib/quorvane/1.2.3/bin/quorvane
// gives the prefix /opt/q. The directory above bin/ must parse as a version, which is why the
// caller passes the real path and not one through `current`.
Result<InstallLayout> layout_of_executable(const fs::path& exe) {
    const fs::path bin = exe.parent_path();
    const fs::path version = bin.parent_path();
    const fs::path product = version.parent_path();
    const fs::path lib = product.parent_path();
    if (bin.filename() != "bin" || product.filename() != "quorvane" || lib.filename() != "lib" ||
        !parse_version(version.filename().string()).ok())
        return Error::format(
            "This copy of Quorvane cannot update itself: {} is not installed as <prefix>/lib/quorvane/<version>/bin/.",
            exe.string());
    return InstallLayout{lib.parent_path()};
}

Status check_writable(const InstallLayout& layout) {
    for (const fs::path& dir : {layout.versions_dir(), layout.prefix / "bin"}) {
        std::error_code ec;
        // A directory still to be made is judged by the one it will be made in.
        const fs::path existing = fs::exists(dir, ec) || ec ? dir : dir.parent_path();
        // Making or renaming an entry takes both write and search permission on its directory.
        if (::access(existing.c_str(), W_OK | X_OK) != 0)
            return Error::format("Updates cannot be installed into {}: the directory is not writable by this user.",
                                 existing.string());
    }
    return {};
}

Status unpack_version(const InstallLayout& layout, const Version& version, int archive_fd) {
    const fs::path versions = layout.versions_dir();
    const fs::path final_dir = versions / version.text();
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec) return os_error("mkdir", ec.value()).add_context(fmt::format("creating {}", versions.string()));

    // Beside the final directory, so that the closing rename stays on one file system. mkdtemp
    // replaces the X's in `pattern` itself, which is why `partial` is taken from it afterwards.
    std::string pattern = (versions / fmt::format(".{}.partial-XXXXXX", version.text())).string();
    if (::mkdtemp(pattern.data()) == nullptr) return os_error("mkdtemp", errno);
    const fs::path partial = pattern;
    // Removes the partial tree on every return before `keep` is set. A failure to remove it is
    // ignored, so that the caller gets the error that ended the unpacking.
    struct RemoveUnlessKept {
        fs::path dir;
        bool keep = false;
        ~RemoveUnlessKept() {
            std::error_code ignored;
            if (!keep) fs::remove_all(dir, ignored);
        }
    } cleanup{partial};

    const UniqueFd root = TRY(platform::open_file(partial, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::vector<std::string>> links;
    TRY_STATUS(unpack_into(root.get(), archive_fd, links));
    // Only after the whole archive is unpacked, since a link may point at an entry that comes
    // later or lead through another link.
    TRY_STATUS(check_links_on_disk(partial, links));
    struct stat st {};
    // The program must be a regular file its owner may execute; a symlink at that name is not
    // followed and is refused.
    if (::fstatat(root.get(), "bin/quorvane", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IXUSR) == 0)
        return Error("The update archive cannot be installed: it holds no executable bin/quorvane.");
    // mkdtemp makes the directory with 0700, which would keep other users from running the
    // installed program.
    if (::fchmod(root.get(), 0755) != 0) return os_error("fchmod", errno);

    if (fs::exists(fs::symlink_status(final_dir, ec))) {
        // activate_version writes the bare version text into `current`, so the link can be
        // compared with it directly. The version in use is never moved away.
        if (link_target(versions / "current") == fs::path(version.text()))
            return Error::format("Version {} is already installed and in use.", version.text());
        // A copy left by an earlier attempt that never took over: the new one replaces it.
        const fs::path stale = versions / fmt::format(".{}.stale-{}", version.text(), TRY(random_hex(6)));
        // A directory cannot be renamed onto one that is not empty, so the old copy first goes
        // aside under a hidden name. If removing it then fails, the install still goes on.
        TRY_STATUS(platform::rename_file(final_dir, stale));
        fs::remove_all(stale, ec);
    }
    TRY_STATUS(platform::rename_file(partial, final_dir));
    cleanup.keep = true;
    return {};
}

Status activate_version(const InstallLayout& layout, const Version& version) {
    const fs::path bin = layout.prefix / "bin";
    std::error_code ec;
    fs::create_directories(bin, ec);
    if (ec) return os_error("mkdir", ec.value()).add_context(fmt::format("creating {}", bin.string()));
    for (const char* name : kEntryPoints) {
        // An entry point this version does not hold is passed over, and a link already in bin/
        // under that name stays as it is.
        if (!fs::exists(layout.versions_dir() / version.text() / "bin" / name, ec)) continue;
        // Relative to bin/, as in "../lib/quorvane/current/bin/quorvane", so the links hold if the
        // whole prefix is moved.
        TRY_STATUS(replace_with_link(bin / name, fs::path("..") / "lib" / "quorvane" / "current" / "bin" / name));
    }
    // The switch itself. Any failure before this rename leaves `current` naming the earlier
    // version.
    TRY_STATUS(replace_with_link(layout.versions_dir() / "current", version.text()));
    log::info("update", fmt::format("version {} is now in use under {}", version.text(), layout.prefix.string()));
    return {};
}

}  // namespace quorvane::update
