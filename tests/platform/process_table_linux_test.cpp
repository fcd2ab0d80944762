#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process_table.h"

namespace quorvane::platform {
namespace {

TEST(SystemProcessTable, ReportsThisProcessWithNameArgumentsAndMemory) {
    auto table = system_process_table().list_processes();
    auto self = std::find_if(table.begin(), table.end(),
                             [](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(::getpid()); });
    ASSERT_NE(self, table.end());
    EXPECT_FALSE(self->name.empty());
    ASSERT_FALSE(self->arguments.empty());
    EXPECT_NE(self->arguments[0].find(program_invocation_short_name), std::string::npos);
    EXPECT_GT(self->resident_bytes, 0u);
    // Kernel threads have a name and no arguments; they are listed, not dropped.
    auto kthreadd = std::find_if(table.begin(), table.end(), [](const ProcessEntry& p) { return p.pid == 2; });
    if (kthreadd != table.end() && kthreadd->name == "kthreadd") { EXPECT_TRUE(kthreadd->arguments.empty()); }
}

}  // namespace
}  // namespace quorvane::platform
