/*
 * Opens files in a temporary directory through open_file and checks the usable descriptor on
 * success, and errno together with the error text on failure.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {
using testing::TempDir;

TEST(OpenFile, GivesADescriptorOrTheOpenFailureWithItsErrno) {
    TempDir dir;
    testing::write_file(dir / "file", "bytes");
    std::filesystem::create_symlink(dir / "file", dir / "link");

    auto opened = open_file(dir / "file", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(opened.ok());
    char buffer[8];
    // The file holds 5 bytes and the buffer 8, so extra content would show in the count.
    EXPECT_EQ(::read(opened->get(), buffer, sizeof buffer), 5);

    struct Case {
        std::string name;
        int flags;
        int errnum;
        std::string message;
    };
    // The link's target exists, so ELOOP can only come from O_NOFOLLOW.
    const Case cases[] = {
        {"missing", O_RDONLY | O_CLOEXEC, ENOENT, "open: No such file or directory (os error 2)"},
        {"link", O_RDONLY | O_NOFOLLOW | O_CLOEXEC, ELOOP, "open: Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        auto failed = open_file(dir / c.name, c.flags);
        // Read first, before another call can change errno.
        EXPECT_EQ(errno, c.errnum) << c.name;
        ASSERT_FALSE(failed.ok()) << c.name;
        EXPECT_EQ(failed.error().full(), c.message) << c.name;
    }
}

}  // namespace
}  // namespace quorvane::platform
