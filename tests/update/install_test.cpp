/*
 * Installs update archives into temporary prefixes, then checks what is on disk and what runs. An
 * archive is built in memory, written to a scratch directory, opened read-only, unpacked under its
 * version's name and activated. Success moves `current` and keeps the old version runnable; a
 * refusal must leave the listing and the running program as they were. Further tests cover
 * deriving the prefix from an executable path and checking that the versions directory is
 * writable.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/hash.h"
#include "support/release_fixture.h"
#include "support/temp_store.h"
#include "update/install.h"

using namespace quorvane;
using namespace quorvane::update;
using namespace quorvane::testing;
namespace fs = std::filesystem;
using K = TarEntry::Kind;

namespace {

// An archive as an open file, the way the updater hands its download over.
struct ArchiveFile {
    int fd = -1;
    // The archive always gets the same name, so use a directory for one ArchiveFile at a time. The
    // descriptor belongs to this object; a copy would close it twice.
    ArchiveFile(const fs::path& dir, const std::string& bytes) {
        write_file(dir / "archive", bytes);
        fd = ::open((dir / "archive").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~ArchiveFile() { ::close(fd); }
};

// Unpacks first and activates only if that worked, so an archive refused while unpacking never
// reaches the switch of `current`. `version` has to be one that parses, as the result is
// dereferenced at once. The archive lies in `scratch`, apart from the prefix, and so stays out of
// the listings the tests compare.
Status install(const InstallLayout& layout, const TempDir& scratch, const std::string& version, const std::string& tarball) {
    const ArchiveFile archive(scratch.path(), tarball);
    const Version v = *parse_version(version);
    TRY_STATUS(unpack_version(layout, v, archive.fd));
    return activate_version(layout, v);
}

}  // namespace

TEST(UpdateInstall, PutsTheNewVersionBesideTheRunningOneAndSwitchesCurrent) {
    TempDir prefix, scratch;
    const InstallLayout layout{prefix.path()};
    ASSERT_TRUE(install_version_tree(layout, "0.2.3").ok());
    EXPECT_EQ(run_program(prefix / "bin/quorvane"), "0.2.3\n");

    const auto st = install(layout, scratch, "0.3.0", make_tarball(version_tree("0.3.0")));
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(fs::read_symlink(layout.versions_dir() / "current"), "0.3.0");
    // The launcher link is relative and goes through `current`: from `bin` it climbs to the prefix
    // and descends into `lib/quorvane/current`. Moving `current` alone therefore changes what it
    // starts.
    EXPECT_EQ(fs::read_symlink(prefix / "bin/quorvane"), "../lib/quorvane/current/bin/quorvane");
    EXPECT_EQ(run_program(prefix / "bin/quorvane"), "0.3.0\n");
    EXPECT_EQ(run_program(prefix / "bin/quorvane-dev"), "dev\n");
    EXPECT_EQ(run_program(layout.versions_dir() / "0.2.3/bin/quorvane"), "0.2.3\n");
    EXPECT_TRUE(fs::exists(layout.versions_dir() / "0.3.0/share/quorvane/node_modules/.bin/tool"));
    EXPECT_EQ(listing(layout.versions_dir()), (std::vector<std::string>{"0.2.3", "0.3.0", "current"}));
    // The mask keeps the nine rwx bits, so set-id and sticky bits play no part in the comparison
    // with 0755.
    EXPECT_EQ(fs::status(layout.versions_dir() / "0.3.0/bin/quorvane").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));

    // The version in use is never unpacked over.
    const auto again = install(layout, scratch, "0.3.0", make_tarball(version_tree("0.3.0")));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "Version 0.3.0 is already installed and in use.");
    EXPECT_EQ(run_program(prefix / "bin/quorvane"), "0.3.0\n");
}

TEST(UpdateInstall, FindsThePrefixFromTheRealExecutablePathOnly) {
    auto layout = layout_of_executable("/opt/q/lib/quorvane/0.2.3/bin/quorvane");
    ASSERT_TRUE(layout.ok()) << layout.error().message();
    EXPECT_EQ(layout->prefix, "/opt/q");
    EXPECT_EQ(layout->executable(*parse_version("0.3.0")), "/opt/q/lib/quorvane/0.3.0/bin/quorvane");
    // These miss the pattern in different ways: no version directory in the first two, the link
    // name `current` where a version belongs, and `other` where `quorvane` belongs.
    for (const char* exe : {"/work/build/quorvane", "/usr/bin/quorvane", "/opt/q/lib/quorvane/current/bin/quorvane",
                            "/opt/q/lib/other/0.2.3/bin/quorvane"}) {
        auto refused = layout_of_executable(exe);
        ASSERT_FALSE(refused.ok()) << exe;
        EXPECT_EQ(refused.error().message(),
                  fmt::format("This copy of Quorvane cannot update itself: {} is not installed as "
                              "<prefix>/lib/quorvane/<version>/bin/.",
                              exe));
    }
}

TEST(UpdateInstall, RefusesHostileArchivesAndLeavesTheRunningVersionAsItWas) {
    TempDir prefix, scratch;
    const InstallLayout layout{prefix.path()};
    ASSERT_TRUE(install_version_tree(layout, "0.2.3").ok());

    // Appends the bad entries to a complete, installable tree, so the refusal can only come from
    // them. For the `twice` case the tree itself supplies the first bin/quorvane.
    const auto with = [](std::vector<TarEntry> extra) {
        auto entries = version_tree("0.3.0");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_tarball(entries);
    };
    const auto entry = [](const char* name, const char* why) {
        return fmt::format("The update archive cannot be installed: its entry `{}` {}.", name, why);
    };
    // Incompressible, so that cutting the archive in half cuts this file.
    const std::string whole = with({{"share/quorvane/payload", K::File, random_bytes(64 * 1024).value()}});
    // Paths are judged by where they end up. `bin/../../escaped` goes down one level and up two,
    // ending one above the root; the link `bin/up` starts in `bin`, so its first `..` reaches the
    // root and the other two leave it. The link `lnk` itself stays inside, and it is the later
    // entry written through it that is refused.
    struct Case {
        const char* id;
        std::string tarball;
        // Left empty for the truncated archive, where the loop compares only the fixed beginning
        // of the message.
        std::string message;
    } cases[] = {
        {"dot-dot", with({{"../escaped", K::File, "x"}}), entry("../escaped", "climbs out of the archive with \"..\"")},
        {"inner dot-dot", with({{"bin/../../escaped", K::File, "x"}}),
         entry("bin/../../escaped", "climbs out of the archive with \"..\"")},
        {"absolute", with({{"/tmp/escaped", K::File, "x"}}), entry("/tmp/escaped", "has an absolute name")},
        {"absolute link", with({{"bin/passwd", K::Symlink, "/etc/passwd"}}), entry("bin/passwd", "links outside the archive")},
        {"link up", with({{"bin/up", K::Symlink, "../../.."}}), entry("bin/up", "links outside the archive")},
        // Read as text this stays inside; on disk "a" is the root itself, so it climbs three levels out.
        {"link through a link", with({{"a", K::Symlink, "."}, {"e", K::Symlink, "a/a/a/../../../outside"}}),
         entry("e", "links outside the archive")},
        {"write through a link", with({{"lnk", K::Symlink, "share"}, {"lnk/planted", K::File, "x"}}),
         entry("lnk/planted", "goes through a link or a file")},
        {"hard link out", with({{"bin/hard", K::Hardlink, "../../etc/passwd"}}), entry("bin/hard", "links outside the archive")},
        {"fifo", with({{"bin/pipe", K::Fifo}}), entry("bin/pipe", "is a device file, FIFO or socket")},
        {"device", with({{"bin/null", K::CharDevice}}), entry("bin/null", "is a device file, FIFO or socket")},
        {"twice", with({{"bin/quorvane", K::File, "#!/bin/sh\necho planted\n", 0755}}), entry("bin/quorvane", "appears twice")},
        {"no entry point", make_tarball({{"share/quorvane/scripts/x", K::File, "x"}}),
         "The update archive cannot be installed: it holds no executable bin/quorvane."},
        {"not an archive", std::string(4096, 'z'), "The update archive could not be read: Unrecognized archive format."},
        {"truncated", whole.substr(0, whole.size() / 2), ""},
    };
    // The cases share one prefix, so anything a refused archive left behind would also upset the
    // cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto st = install(layout, scratch, "0.3.0", c.tarball);
        ASSERT_FALSE(st.ok());
        if (c.message.empty())
            EXPECT_TRUE(st.error().message().starts_with("The update archive could not be read: ")) << st.error().message();
        else
            EXPECT_EQ(st.error().message(), c.message);
        // A half-unpacked 0.3.0 would appear here, as would a file that climbed into the versions
        // directory. The two `escaped` checks below look further up, in the prefix and beside it.
        EXPECT_EQ(listing(layout.versions_dir()), (std::vector<std::string>{"0.2.3", "current"}));
        EXPECT_EQ(run_program(prefix / "bin/quorvane"), "0.2.3\n");
        EXPECT_FALSE(fs::exists(prefix.path().parent_path() / "escaped"));
        EXPECT_FALSE(fs::exists(prefix / "escaped"));
    }
}

TEST(UpdateInstall, RefusesAPrefixThisUserCannotWrite) {
    TempDir base;
    const fs::path mine = base / "mine", theirs = base / "theirs";
    fs::create_directories(mine / "lib/quorvane");
    fs::create_directories(theirs / "lib/quorvane");
    // The other user needs search permission on `base` to reach either prefix; without it the
    // writable one would be refused as well.
    fs::permissions(base.path(), static_cast<fs::perms>(0755));
    // The other user owns one prefix; the other one is read-only to them.
    if (::geteuid() == 0) {
        for (const fs::path& p : {mine, mine / "lib", mine / "lib/quorvane"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    make_read_only(theirs / "lib/quorvane");
    const std::string report = as_another_user([&] {
        std::string out;
        for (const fs::path& p : {mine, theirs}) {
            const auto st = check_writable(InstallLayout{p});
            out += (st.ok() ? std::string("writable") : st.error().message()) + "\n";
        }
        return out;
    });
    EXPECT_EQ(report, fmt::format("writable\nUpdates cannot be installed into {}: the directory is not writable by this "
                                  "user.\n",
                                  (theirs / "lib/quorvane").string()));
    fs::permissions(theirs / "lib/quorvane", static_cast<fs::perms>(0755));
}
