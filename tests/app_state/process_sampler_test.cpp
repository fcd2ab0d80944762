/*
 * Follows running agents from the process table to the grouped runtime signal, its event and the
 * stored rows. The first tests check how a signal is built from snapshots and when two signals
 * differ, which decides whether a later pass emits. The sampler tests then run single passes over
 * a fake table and count events and rows, and the last one starts real processes and finds them
 * through the system's table.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app_state/process_sampler.h"
#include "codex/process_sampling.h"
#include "core/time.h"
#include "models/process_snapshot.h"
#include "support/fake_process_table.h"
#include "support/recording_app_handle.h"
#include "support/temp_store.h"
#include "support/wait.h"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::count_rows;

constexpr const char* kId = "019b7f94-51b4-7593-922e-ba12b5b73b52";

// Takes the type before the command, the reverse of the struct's order; both are strings, so a
// swap would compile unnoticed.
ProcessSnapshot snap(std::uint32_t pid, std::string type, std::string command, std::uint64_t memory) {
    return ProcessSnapshot{pid, std::move(command), std::move(type), memory, "2026-12-15T10:00:00+00:00"};
}

TEST(BuildRuntimeProcessSignal, ThreeFixedGroupsWithSessionsAndMemory) {
    // The first two processes resume the same id and count as one session, and the plain codex is
    // a second, while memory is summed over all three: 100 + 50 + 7 = 157. The type other is in no
    // group, so its 99999 bytes appear nowhere and the total is 1 + 2 + 2 = 5.
    const std::string resume = std::string("codex resume ") + kId;
    auto signal = build_runtime_process_signal({
        snap(1, "codex_cli", resume, 100), snap(2, "codex_cli", resume, 50), snap(3, "codex_cli", "codex", 7),
        snap(4, "codex_app", "Codex", 1000), snap(5, "claude_cli", "claude", 20), snap(6, "claude_cli", "claude", 30),
        snap(7, "other", "x", 99999),
    });
    OrderedJson j = signal;
    EXPECT_EQ(compact_json(j["groups"]),
              R"([{"runtimeType":"codex_app","label":"Codex app","runningSessions":1,"memoryBytes":1000},)"
              R"({"runtimeType":"codex_cli","label":"Codex CLI","runningSessions":2,"memoryBytes":157},)"
              R"({"runtimeType":"claude_cli","label":"Claude CLI","runningSessions":2,"memoryBytes":50}])");
    EXPECT_EQ(j["totalRunningSessions"], 5);
    EXPECT_EQ(j.begin().key(), "capturedAt");
    EXPECT_TRUE(parse_rfc3339(signal.captured_at).has_value());

    auto empty = build_runtime_process_signal({});
    EXPECT_EQ(empty.total_running_sessions, 0);
    // All three groups are there even for an empty sample, which lets code address them by
    // position, as the tests below do.
    ASSERT_EQ(empty.groups.size(), 3u);
    for (const auto& g : empty.groups) EXPECT_EQ(g.memory_bytes, 0);
}

TEST(RuntimeSignalChanged, OnlySessionsMemoryAndTypesCount) {
    auto base = build_runtime_process_signal({snap(1, "codex_cli", "codex", 100)});
    EXPECT_TRUE(runtime_signal_changed(std::nullopt, base));

    auto later = base;
    // Time and label are left out of the comparison; if the time counted, every new sample would
    // look like a change.
    later.captured_at = "2030-01-01T00:00:00+00:00";
    later.groups[0].label = "renamed";
    EXPECT_FALSE(runtime_signal_changed(base, later));

    auto one_byte = base;
    one_byte.groups[1].memory_bytes += 1;
    EXPECT_TRUE(runtime_signal_changed(base, one_byte));

    auto more = base;
    more.groups[2].running_sessions = 1;
    more.total_running_sessions += 1;
    EXPECT_TRUE(runtime_signal_changed(base, more));
}

class SamplerTest : public ::testing::Test {
protected:
    SamplerTest() {
        state.database = store.db();
        state.app_handle = handle;
    }
    testing::TempStore store;
    std::shared_ptr<testing::RecordingAppHandle> handle = std::make_shared<testing::RecordingAppHandle>();
    AppState state;
    testing::FakeProcessTable table;
};

TEST_F(SamplerTest, EmitsOnChangeOnlyAndStoresOnChangeOrWhenDue) {
    table.set({{10, "codex", {"codex"}, 4096}});
    // With an hour between due stores, a second row within this test can only come from a changed
    // signal.
    ProcessSampler sampler(state, table, {.period = std::chrono::milliseconds(1), .store_interval = std::chrono::hours(1)});

    sampler.run_pass();  // first pass: stores and emits
    ASSERT_EQ(handle->events().size(), 1u);
    EXPECT_EQ(handle->events()[0].name, "runtime-process-signal");
    EXPECT_EQ(handle->events()[0].payload["totalRunningSessions"], 1);
    EXPECT_EQ(count_rows(store.db(), "process_snapshots"), 1);
    {
        std::lock_guard lock(state.process_cache->mutex);
        ASSERT_EQ(state.process_cache->value.processes.size(), 1u);
        EXPECT_EQ(state.process_cache->value.processes[0].pid, 10u);
    }

    sampler.run_pass();  // unchanged and not due: neither
    EXPECT_EQ(handle->events().size(), 1u);
    EXPECT_EQ(count_rows(store.db(), "process_snapshots"), 1);

    table.set({{10, "codex", {"codex"}, 4097}});  // one byte more
    sampler.run_pass();
    EXPECT_EQ(handle->events().size(), 2u);
    EXPECT_EQ(count_rows(store.db(), "process_snapshots"), 2);

    // The last signal belongs to the sampler and not to the shared state, so a second sampler
    // emits once for an unchanged table. Its interval of zero makes both passes due, which takes
    // the rows from 2 to 4 while events go from 2 to 3.
    ProcessSampler due_every_pass(state, table, {.period = std::chrono::milliseconds(1),
                                                 .store_interval = std::chrono::milliseconds(0)});
    due_every_pass.run_pass();
    due_every_pass.run_pass();
    EXPECT_EQ(handle->events().size(), 3u);  // its own first pass emits, the second does not
    EXPECT_EQ(count_rows(store.db(), "process_snapshots"), 4);
}

TEST_F(SamplerTest, ReadProcessesForSnapshotSamplesOnlyWhenCacheIsEmpty) {
    table.set({{20, "claude", {}, 1}});
    auto fresh = read_processes_for_snapshot(state, table);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].runtime_type, "claude_cli");

    // The table is emptied so that a second sampling would return nothing; getting the first
    // result again shows that it was kept in the cache.
    table.set({});
    auto cached = read_processes_for_snapshot(state, table);
    EXPECT_EQ(cached, fresh);
}

// Copies of /bin/sleep named like the agents, started for real and found in /proc.
class AgentLookalike {
public:
    AgentLookalike(const fs::path& dir, const std::string& name) {
        path_ = dir / name;
        fs::copy_file("/bin/sleep", path_);
        std::string arg0 = path_.string();
        std::string seconds = "60";
        char* argv[] = {arg0.data(), seconds.data(), nullptr};
        // posix_spawn reports failure by its return value and may leave the pid unset, so -1 marks
        // that no child exists.
        if (::posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~AgentLookalike() {
        // The check matters because kill with -1 would signal every process the user may signal.
        // Waiting after the kill reaps the child, which would otherwise stay in the process table
        // as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    fs::path path_;
    pid_t pid_ = -1;
};

TEST_F(SamplerTest, RealCodexAndClaudeProcessesAppearInTheSignal) {
    testing::TempDir bin;
    AgentLookalike codex(bin.path(), "codex");
    AgentLookalike claude(bin.path(), "claude");
    ASSERT_GT(codex.pid(), 0);
    ASSERT_GT(claude.pid(), 0);

    std::vector<ProcessSnapshot> sample;
    testing::eventually([&] {  // until both have exec'd
        // The sample is kept outside the lambda, so the checks below look at the one that ended
        // the wait. If the wait runs out, the asserts tell which process is missing.
        sample = sample_codex_processes();
        auto found = [&](pid_t pid) {
            return std::any_of(sample.begin(), sample.end(), [&](const auto& p) { return p.pid == (std::uint32_t)pid; });
        };
        return found(codex.pid()) && found(claude.pid());
    }, testing::kWaitLimit, std::chrono::milliseconds(20));
    auto find = [&](pid_t pid) {
        return std::find_if(sample.begin(), sample.end(), [&](const auto& p) { return p.pid == (std::uint32_t)pid; });
    };
    ASSERT_NE(find(codex.pid()), sample.end());
    ASSERT_NE(find(claude.pid()), sample.end());
    EXPECT_EQ(find(codex.pid())->runtime_type, "codex_cli");
    EXPECT_EQ(find(claude.pid())->runtime_type, "claude_cli");
    EXPECT_EQ(find(codex.pid())->command, (bin.path() / "codex").string() + " 60");
    EXPECT_GT(find(codex.pid())->memory_bytes, 0u);

    ProcessSampler sampler(state, platform::system_process_table());
    sampler.run_pass();
    const auto events = handle->events();
    ASSERT_FALSE(events.empty());
    const auto& groups = events.back().payload["groups"];
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]["label"], "Codex app");
    EXPECT_EQ(groups[1]["runtimeType"], "codex_cli");
    EXPECT_EQ(groups[1]["label"], "Codex CLI");
    // Only a lower bound holds here, since the machine may be running other agents of the same
    // kind; the row count below is tied to one pid instead.
    EXPECT_GE(groups[1]["runningSessions"].get<std::int64_t>(), 1);
    EXPECT_EQ(groups[2]["runtimeType"], "claude_cli");
    EXPECT_EQ(groups[2]["label"], "Claude CLI");
    EXPECT_GE(groups[2]["runningSessions"].get<std::int64_t>(), 1);
    EXPECT_GE(count_rows(store.db(), "process_snapshots", fmt::format("pid = {}", codex.pid())), 1);
}

}  // namespace
}  // namespace quorvane
