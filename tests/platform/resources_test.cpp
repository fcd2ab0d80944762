// Shipped files are found from the running executable: in a build tree, share/quorvane beside it.
#include <gtest/gtest.h>

#include "platform/resources.h"

namespace quorvane {
namespace {

TEST(Resources, FoundBesideTheRunningExecutable) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "quorvane_tests");
    const auto dir = shipped_resource_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, exe->parent_path() / "share" / "quorvane");
    EXPECT_TRUE(std::filesystem::is_directory(*dir / "scripts"));
}

}  // namespace
}  // namespace quorvane
