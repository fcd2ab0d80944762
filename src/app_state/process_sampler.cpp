/*
 * Samples the agent processes on a fixed period and turns each sample into a per-runtime summary.
 * A pass replaces the shared cache first, then compares the new summary with the last differing
 * one to decide whether to store the sample and notify the page. Snapshot readers share that cache
 * under its mutex and take their own sample only when it is empty. The sampler's remembered
 * summary and store time have no lock, so passes on one sampler must not overlap.
 */
#include "app_state/process_sampler.h"

#include <condition_variable>
#include <mutex>

#include "codex/process_sampling.h"
#include "core/time.h"
#include "db/process_snapshot_repository.h"
#include "models/event_names.h"
#include "runtime_processes/runtime_processes.h"

namespace quorvane {

RuntimeProcessSignal build_runtime_process_signal(const std::vector<ProcessSnapshot>& processes) {
    RuntimeProcessSignal signal;
    // The order matters: the Codex CLI group is addressed below as index 1, and
    // runtime_signal_changed compares groups by position.
    signal.groups = {
        {"codex_app", "Codex app", 0, 0},
        {"codex_cli", "Codex CLI", 0, 0},
        {"claude_cli", "Claude CLI", 0, 0},
    };
    for (const auto& p : processes) {
        for (auto& group : signal.groups) {
            if (group.runtime_type != p.runtime_type) continue;
            group.memory_bytes += static_cast<std::int64_t>(p.memory_bytes);
            // For the other runtimes one process is one session. Codex CLI processes add only
            // memory here, as their sessions are counted over the whole sample below. A process of
            // an unlisted runtime type adds to no group.
            if (p.runtime_type != "codex_cli") group.running_sessions += 1;
            break;
        }
    }
    signal.groups[1].running_sessions = static_cast<std::int64_t>(count_codex_cli_running_sessions(processes));
    for (const auto& group : signal.groups) signal.total_running_sessions += group.running_sessions;
    signal.captured_at = now_stored_timestamp();
    return signal;
}

bool runtime_signal_changed(const std::optional<RuntimeProcessSignal>& previous, const RuntimeProcessSignal& next) {
    if (!previous) return true;
    if (previous->total_running_sessions != next.total_running_sessions) return true;
    if (previous->groups.size() != next.groups.size()) return true;
    for (std::size_t i = 0; i < next.groups.size(); ++i) {
        const auto& a = previous->groups[i];
        const auto& b = next.groups[i];
        // Memory is compared exactly, so a difference of one byte already counts as a change.
        if (a.runtime_type != b.runtime_type || a.running_sessions != b.running_sessions ||
            a.memory_bytes != b.memory_bytes)
            return true;
    }
    return false;
}

void replace_process_cache(const AppState& state, std::vector<ProcessSnapshot> processes) {
    std::lock_guard lock(state.process_cache->mutex);
    state.process_cache->value.processes = std::move(processes);
}

std::vector<ProcessSnapshot> read_processes_for_snapshot(const AppState& state, const platform::ProcessTable& table) {
    {
        // The inner scope releases the mutex before sampling, since replace_process_cache locks it
        // again. A sample that found no processes leaves the cache empty, so the next call samples
        // anew.
        std::lock_guard lock(state.process_cache->mutex);
        if (!state.process_cache->value.processes.empty()) return state.process_cache->value.processes;
    }
    auto sample = sample_codex_processes(table);
    replace_process_cache(state, sample);
    return sample;
}

void ProcessSampler::run_pass() {
    auto sample = sample_codex_processes(table_);
    replace_process_cache(state_, sample);
    auto signal = build_runtime_process_signal(sample);
    const bool changed = runtime_signal_changed(previous_, signal);
    const auto now = std::chrono::steady_clock::now();
    // With the default timing, a sample stored at 0 s and unchanged passes about every 3 s, the
    // next store comes with the first pass at 30 s or later. A change stores at once and restarts
    // that interval.
    if (changed || !last_store_ || now - *last_store_ >= timing_.store_interval) {
        (void)db::process_snapshots::insert_process_snapshots(state_.database, sample);
        last_store_ = now;
    }
    if (changed) {
        if (state_.app_handle) {
            OrderedJson payload = signal;
            state_.app_handle->emit(events::kRuntimeProcessSignal, payload);
        }
        // Moved only after the payload has been made from it, and kept even without a handle, so
        // the next pass compares against this summary.
        previous_ = std::move(signal);
    }
}

void ProcessSampler::run(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        run_pass();
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake-up does not shorten the period; a stop
        // request ends the wait at once. The mutex guards no data and exists only because the wait
        // needs a lock.
        wake.wait_for(lock, stop, timing_.period, [] { return false; });
    }
}

}  // namespace quorvane
