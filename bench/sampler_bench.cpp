// The process sampler's cost with 500 processes running (a few named like the agents): CPU per
// pass, as a share of one core at the 3 s interval.
//   sampler_bench [PROCESSES] [PASSES]   (defaults 500, 200)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <vector>

#include "app_state/app_state.h"
#include "app_state/process_sampler.h"
#include "capture_bench_support.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "table_row.h"

// Copies /bin/sleep under three names, starts idle children from the copies, and times repeated
// sampler passes while they are alive. Each pass leaves its result in the process cache of the
// shared AppState, and main reads the sampled count from there under the cache's mutex once both
// clocks have been read. The children are killed and reaped before their executables are removed.
// The exit code is the verdict on the CPU share, so a slow machine can fail the run.
extern char** environ;
using namespace quorvane;

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 500;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 200;
    const auto root = bench::make_temp_dir("sampler");
    for (const char* name : {"codex", "claude", "node"}) std::filesystem::copy_file("/bin/sleep", root / name);

    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        // Of every 50 children, index 0 is codex, index 1 is claude and the other 48 are node: 500
        // children give 10, 10 and 480.
        const char* name = i % 50 == 0 ? "codex" : i % 50 == 1 ? "claude" : "node";
        std::string exe = (root / name).string();
        std::string arg = "600";
        char* args[] = {exe.data(), arg.data(), nullptr};
        pid_t pid = 0;
        // Only pids of successful spawns are kept: a 0 in the list would make the kill below
        // signal the benchmark's own process group.
        if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args, environ) == 0) children.push_back(pid);
    }
    std::fprintf(stderr, "%zu processes started\n", children.size());

    AppState state;
    state.database = Database(root / "quorvane.sqlite");
    if (auto st = db::lifecycle::initialize(
        state.database); !st) return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 1;
    ProcessSampler sampler(state, platform::system_process_table());
    sampler.run_pass();  // warm

    const double cpu0 = bench::cpu_seconds();
    const double t0 = bench::wall_seconds();
    for (int i = 0; i < passes; ++i) sampler.run_pass();
    const double per_pass = (bench::cpu_seconds() - cpu0) / passes;
    const double wall_per_pass = (bench::wall_seconds() - t0) / passes;
    std::size_t sampled = 0;
    {
        std::lock_guard lock(state.process_cache->mutex);
        sampled = state.process_cache->value.processes.size();
    }

    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(root);
    std::printf("process sampler with %d processes (%zu agents): %.2f ms CPU per pass (%.2f ms wall), "
                "%.3f%% of one core at the 3 s interval\n",
                processes, sampled, per_pass * 1e3, wall_per_pass * 1e3, 100.0 * per_pass / 3.0);
    bench::table_row(fmt::format("Process sampler, {} processes", processes),
                     fmt::format("{:.2f}% of one core", 100.0 * per_pass / 3.0));
    // The limit of 2% of a 3 s interval is 60 ms of CPU per pass; 15 ms would give 0.5% and exit
    // 0.
    return per_pass / 3.0 < 0.02 ? 0 : 1;
}
