/*
 * Checks which path strings is_trusted_working_directory accepts, using a temporary tree with a
 * plain directory, one below it and a symlink to the first. A directory of another user is needed
 * too, and how it is obtained depends on whether the test runs as root. The table then varies the
 * spelling of paths that mostly lead to real directories.
 */
#include "core/working_directory.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_store.h"

namespace quorvane {
namespace {

TEST(TrustedWorkingDirectory, OnlyAPlainDirectoryOfThisUserQualifies) {
    testing::TempDir dir;
    const auto plain = dir / "plain";
    std::filesystem::create_directories(plain / "sub");
    std::filesystem::create_directory_symlink(plain, dir / "alias");
    std::filesystem::path foreign = "/";
    if (::geteuid() == 0) {
        // Running as root: a directory handed to another user stands for one not ours.
        foreign = dir / "foreign";
        std::filesystem::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* id;
        std::string path;
        bool trusted;
    };
    // Refusal can rest on the spelling alone: "sub/../sub" leads to an accepted directory. The NUL
    // case has an accepted path before its NUL, which is all a C string call would see.
    const Case cases[] = {
        {"plain", plain.string(), true},
        {"trailing-separator", plain.string() + "/", true},
        {"below", (plain / "sub").string(), true},
        {"relative", "plain/sub", false},
        {"dot-dot-step", (plain / "sub" / ".." / "sub").string(), false},
        {"dot-step", (plain / "." / "sub").string(), false},
        {"link", (dir / "alias").string(), false},
        {"link-with-separator", (dir / "alias").string() + "/", false},
        {"missing", (plain / "gone").string(), false},
        {"nul", plain.string() + std::string(1, '\0') + "x", false},
        {"invalid-utf8", plain.string() + "/\xff", false},
        {"another-user", foreign.string(), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_trusted_working_directory(c.path), c.trusted) << c.id;
}

}  // namespace
}  // namespace quorvane
