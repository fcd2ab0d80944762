/*
 * Checks opening a folder relative to an open one and listing a folder through its descriptor.
 * Both tests build a small tree in a temporary directory, open its top with open_file and lend the
 * raw descriptor to the calls, so `top` has to stay alive while they run. Failures are compared as
 * errno and as the full error text.
 */
#include "platform/directory_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/open_file.h"
#include "support/files.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {
using testing::TempDir;

TEST(DirectoryWalk, OpensFoldersBelowWithoutFollowingALinkAndKeepsTheErrno) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    testing::write_file(dir / "file", "bytes");
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    auto top = open_file(dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(top.ok());

    EXPECT_TRUE(open_directory_at(top->get(), "folder").ok());
    struct Case {
        std::string name;
        int errnum;
        std::string message;
    };
    const Case cases[] = {
        {"missing", ENOENT, "openat: No such file or directory (os error 2)"},
        // A link to a folder is not followed: the open refuses it as no folder.
        {"link", ENOTDIR, "openat: Not a directory (os error 20)"},
        {"file", ENOTDIR, "openat: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto failed = open_directory_at(top->get(), c.name);
        // errno is compared before anything else, because a later call, even one made by an
        // assertion, may overwrite it.
        EXPECT_EQ(errno, c.errnum) << c.name;
        ASSERT_FALSE(failed.ok()) << c.name;
        EXPECT_EQ(failed.error().full(), c.message) << c.name;
    }
}

TEST(DirectoryWalk, ListsFromTheTopEveryTimeAndLeavesTheDescriptorOpen) {
    TempDir dir;
    testing::write_file(dir / "a", "");
    std::filesystem::create_directory(dir / "b");
    auto top = open_file(dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(top.ok());

    // A listing that went on from the descriptor's directory offset would come back empty in the
    // second round.
    for (int round = 0; round < 2; ++round) {
        auto names = list_directory(top->get());
        ASSERT_TRUE(names.ok()) << round;
        // The system gives directory entries in no promised order.
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"})) << round;
    }
    EXPECT_GE(::fcntl(top->get(), F_GETFD), 0);

    // The expected text pins fcntl as the call that turns the bad descriptor down.
    auto not_open = list_directory(-1);
    ASSERT_FALSE(not_open.ok());
    EXPECT_EQ(not_open.error().full(), "fcntl: Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace quorvane::platform
