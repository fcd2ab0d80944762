/*
 * Builds what update tests need: signing keys and signatures made by the minisign program, gzipped
 * tarballs assembled in memory, and installed version trees. A tree travels from a list of entries
 * through make_tarball into a temporary file, whose descriptor is unpacked and then activated.
 * Other helpers run the installed programs, list folders, and repeat a check without root's
 * privileges.
 */
#include "support/release_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/hash.h"
#include "platform/child_process.h"

namespace quorvane::testing {
namespace fs = std::filesystem;
namespace {

// Throws instead of returning an error, so a failed tool never leaves a caller with an empty key
// or signature.
std::string run_tool(std::vector<std::string> argv) {
    auto run = platform::run_captured(platform::SpawnOptions::command(argv));
    if (!run.ok()) throw std::runtime_error("minisign could not start (scripts/setup.sh installs it): " + run.error().full());
    if (!run->status.success()) throw std::runtime_error(fmt::format("{} failed: {}{}", argv[0], run->out, run->err));
    return run->out;
}

}  // namespace

std::string run_program(const fs::path& program) {
    auto r = platform::run_captured(platform::SpawnOptions::command({program.string()}));
    return r.ok() && r->status.success() ? r->out : "(failed)";
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

MinisignKey MinisignKey::generate(const fs::path& dir) {
    fs::create_directories(dir);
    MinisignKey key{dir / "update.key", ""};
    // -W leaves the secret key without a password, so neither this nor later signing prompts for
    // one; -f overwrites an earlier pair in the same folder.
    run_tool({"minisign", "-G", "-W", "-f", "-p", (dir / "update.pub").string(), "-s", key.secret.string()});
    key.public_base64 = base64_encode(read_file(dir / "update.pub"));
    return key;
}

std::string MinisignKey::sign(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
    // The random part keeps signatures of the same file apart while they are being written. The
    // file is only a stopover: its text is returned as base64 and it is removed.
    const fs::path out = file.string() + fmt::format(".{}.minisig", random_hex(4).value());
    std::vector<std::string> argv{"minisign", "-S", "-s", secret.string(), "-m", file.string(), "-x", out.string(),
                                  "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    run_tool(argv);
    const std::string signature = base64_encode(read_file(out));
    fs::remove(out);
    return signature;
}

std::string make_tarball(const std::vector<TarEntry>& entries) {
    std::string bytes;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive hands over compressed blocks through this callback, which appends them to `bytes`
    // and reports all n as taken; a smaller count would mean a partial write.
    archive_write_open(
        a, &bytes, nullptr,
        [](archive*, void* out, const void* data, size_t n) -> la_ssize_t {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size must be set before the header is written, since libarchive accepts no
                // more data for the entry than it declares.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                // A hard link carries only the name of its target, so no size is set and no data
                // follows.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
            case TarEntry::Kind::CharDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        archive_write_header(a, entry);
        if (e.kind == TarEntry::Kind::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the rest of the gzip stream into `bytes`, so it must come before the return.
    archive_write_close(a);
    archive_write_free(a);
    return bytes;
}

std::vector<TarEntry> version_tree(const std::string& version) {
    using K = TarEntry::Kind;
    // The main program prints its version, so run_program on it shows which tree is active:
    // "1.2.3" gives "1.2.3" and a newline.
    return {
        {"bin", K::Directory, "", 0755},
        {"bin/quorvane", K::File, fmt::format("#!/bin/sh\necho {}\n", version), 0755},
        {"bin/quorvane-dev", K::File, "#!/bin/sh\necho dev\n", 0755},
        {"share/quorvane/scripts/bridge.mjs", K::File, "// " + version + "\n", 0644},
        {"share/quorvane/node_modules/.bin/tool", K::Symlink, "../pkg/tool.js", 0777},
        {"share/quorvane/node_modules/pkg/tool.js", K::File, "", 0644},
    };
}

// `version` must be text that parse_version accepts, as its result is dereferenced directly. The
// temporary file loses its name at once and lives only as long as the descriptor.
Status install_version_tree(const update::InstallLayout& layout, const std::string& version) {
    char name[] = "/tmp/quorvane-tree-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return Error("mkstemp failed");
    ::unlink(name);
    const std::string bytes = make_tarball(version_tree(version));
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const update::Version v = *update::parse_version(version);
    Status st = written ? update::unpack_version(layout, v, fd) : Status(Error("write failed"));
    ::close(fd);
    // Activation is reached only after a successful unpack; the descriptor is already closed, so
    // returning early leaks nothing.
    TRY_STATUS(std::move(st));
    return update::activate_version(layout, v);
}

// Runs fn in a forked child and returns its text through a pipe. What fn changes in memory stays
// in the child; only the string comes back.
std::string as_another_user(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "(pipe failed)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        constexpr uid_t nobody = 65534;
        // The group goes first, because after setuid the process may no longer change it. Without
        // root the child simply keeps the current user.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) _exit(2);
        const std::string out = fn();
        (void)!::write(fds[1], out.data(), out.size());
        // Leaves without running the parent's exit handlers or flushing its copied stdio buffers a
        // second time.
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would block in
    // write, and waitpid would never return.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the child failed)";
    return out;
}

void make_read_only(const fs::path& dir) {
    // Root ignores these permission bits, so under root the folder is left as it is; such tests
    // need as_another_user to see a refusal.
    if (::geteuid() != 0) fs::permissions(dir, static_cast<fs::perms>(0555));
}

}  // namespace quorvane::testing
