// The process sampler: every few seconds it samples the agent processes, keeps the latest
// sample in the state's process cache, stores it (on change, else at least every 30 s) and
// pushes the per-runtime summary to the page as "runtime-process-signal" when it changes.
// Which processes count is process sampling's (codex/process_sampling.h).
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

#include "app_state/app_state.h"
#include "models/process_snapshot.h"
#include "models/runtime_signal.h"
#include "platform/process_table.h"

namespace quorvane {

// The three groups (Codex app, Codex CLI, Claude CLI) of one sample, stamped now.
RuntimeProcessSignal build_runtime_process_signal(const std::vector<ProcessSnapshot>& processes);

// Whether `next` differs from `previous` in anything but its time and labels.
bool runtime_signal_changed(const std::optional<RuntimeProcessSignal>& previous, const RuntimeProcessSignal& next);

// Makes `processes` the cache's contents.
void replace_process_cache(const AppState& state, std::vector<ProcessSnapshot> processes);

// The cached sample; when the cache is empty, a fresh sample, which then fills the cache.
std::vector<ProcessSnapshot> read_processes_for_snapshot(
    const AppState& state, const platform::ProcessTable& table = platform::system_process_table());

struct ProcessSamplerTiming {
    std::chrono::milliseconds period{3000};          // sleep after each pass
    std::chrono::milliseconds store_interval{30000};  // store at least this often
};

class ProcessSampler {
public:
    ProcessSampler(const AppState& state, const platform::ProcessTable& table, ProcessSamplerTiming timing = {})
        : state_(state), table_(table), timing_(timing) {}

    // One pass: sample, cache, build the signal, store and emit as due. Failures are ignored.
    void run_pass();
    // Passes until `stop` is requested (never, for the application's own sampler).
    void run(std::stop_token stop);

private:
    const AppState& state_;
    const platform::ProcessTable& table_;
    ProcessSamplerTiming timing_;
    std::optional<RuntimeProcessSignal> previous_;
    std::optional<std::chrono::steady_clock::time_point> last_store_;
};

}  // namespace quorvane
