#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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

// A process's directory is read from the kernel; one that cannot be read is none.
TEST(SystemProcessTable, NamesTheDirectoryAProcessRunsIn) {
    EXPECT_EQ(process_working_directory(static_cast<std::uint32_t>(::getpid())), std::filesystem::current_path().string());
    EXPECT_EQ(process_working_directory(0), std::nullopt);
    EXPECT_EQ(process_working_directory(0x7ffffffe), std::nullopt);  // above any pid the kernel hands out
}

// A child that has exited and is not reaped yet runs nothing: it is not sampled, while a live
// child beside it is.
TEST(SystemProcessTable, LeavesOutAnExitedChildNotYetReaped) {
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const pid_t exited = ::fork();
    ASSERT_GE(exited, 0);
    if (exited == 0) ::_exit(0);
    siginfo_t info{};
    // Waits for the exit and leaves the child unreaped.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(exited), &info, WEXITED | WNOWAIT), 0);

    const auto table = system_process_table().list_processes();
    auto listed = [&](pid_t pid) {
        return std::any_of(table.begin(), table.end(),
                           [&](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(pid); });
    };
    EXPECT_TRUE(listed(live));
    EXPECT_FALSE(listed(exited));

    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    ::waitpid(exited, nullptr, 0);
}

}  // namespace
}  // namespace quorvane::platform
