// The Codex this application runs itself is not the user's: while a thread's app-server child
// runs, it is in no process sample and blocks no account switch, while a Codex the user started
// (here one a launcher left running, as an editor's terminal would) still counts.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/codex_accounts.h"
#include "app_state/process_sampler.h"
#include "app_state/project_thread_controls.h"
#include "app_state/project_threads.h"
#include "app_state/project_threads_fixture.h"
#include "codex/process_sampling.h"
#include "platform/child_process.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool sampled(const std::vector<ProcessSnapshot>& sample, std::uint32_t pid) {
    for (const auto& p : sample)
        if (p.pid == pid) return true;
    return false;
}

std::uint32_t read_pid(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        std::uint32_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

TEST_F(ProjectThreads, TheApplicationsOwnCodexNeverCountsAsTheUsers) {
    // Named "codex", as the process table shows the real CLI: the fake app-server under that name.
    const fs::path bin = store.dir() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(QUORVANE_FAKE_APP_SERVER, bin / "codex");
    env.set("CODEX_BIN", (bin / "codex").c_str());
    const fs::path ours = store.dir() / "ours.pid";
    script(Json::array({{{"write_pid", ours.string()}},
                        {{"handshake", true}},
                        {{"read", 1}},
                        {{"reply", {{"thread", {{"id", "codex-thread-1"}}}}}},
                        {{"read", 1}},
                        {{"reply", {{"turn", {{"id", "turn-a"}}}}}},
                        {{"send", {{"method", "turn/started"}, {"params", {{"turn", {{"id", "turn-a"}}}}}}}},
                        {{"wait_eof", true}}}));
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "work"));
    const std::uint32_t own = read_pid(ours);
    ASSERT_NE(own, 0u);

    // The user's own: started by a shell that leaves it running and exits.
    const fs::path users = store.dir() / "users.pid";
    std::ofstream(store.dir() / "users.json") << Json::array({{{"write_pid", users.string()}}, {{"sleep_ms", 60000}}}).dump();
    testing::ScopedEnv user_script("FAKE_APP_SERVER_SCRIPT", (store.dir() / "users.json").c_str());
    auto launched = platform::run_launcher(
        {"/bin/sh", "-c", "\"$0\" app-server --listen stdio:// </dev/null >/dev/null 2>&1 &", (bin / "codex").string()});
    ASSERT_TRUE(launched) << launched.error().message();
    const std::uint32_t user = read_pid(users);
    ASSERT_NE(user, 0u);

    // The machine's table is shared with whatever else runs here: only these two are looked at.
    const auto sample = sample_codex_processes();
    EXPECT_FALSE(sampled(sample, own)) << "the thread's child";
    EXPECT_TRUE(sampled(sample, user)) << "the user's Codex";
    auto blocking = [&] {
        std::vector<std::uint32_t> pids;
        auto accounts = codex_accounts_snapshot(state);
        EXPECT_TRUE(accounts) << accounts.error().message();
        if (!accounts) return pids;
        for (const auto& p : accounts->blocking_processes)
            if (p.pid == own || p.pid == user) pids.push_back(p.pid);
        return pids;
    };
    EXPECT_EQ(blocking(), std::vector<std::uint32_t>{user});

    ::kill(static_cast<pid_t>(user), SIGKILL);
    for (int i = 0; i < 500 && sampled(sample_codex_processes(), user); ++i) std::this_thread::sleep_for(10ms);
    replace_process_cache(state, {});
    EXPECT_TRUE(blocking().empty());

    ASSERT_TRUE(interrupt_project_thread(state, created->id));
    until_settled(created->id);
}

}  // namespace
}  // namespace quorvane
