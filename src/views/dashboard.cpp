/*
 * Builds the dashboard record from one read of the store, then adds what the rows lack: the
 * running runtimes, the missing project names and the durations. build_dashboard_snapshot must
 * count the runtimes before it moves the processes into the result. classify_telemetry_runtime
 * decides which tally a telemetry session falls in, so its answers have to match the keys of
 * kRuntimes. The managed names and start times lie in vectors parallel to the recent sessions, and
 * one index serves them all.
 */
#include "views/dashboard.h"

#include <array>
#include <map>
#include <set>

#include "core/text.h"
#include "db/dashboard_repository.h"
#include "db/directory_name_repository.h"
#include "models/view_records.h"
#include "project_name/kept_names.h"
#include "runtime_processes/runtime_processes.h"

namespace quorvane {

namespace {

// The groups appear in this order; the first text of a pair is matched with a process's
// runtime_type, the second is the label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRuntimes{{
    {"codex_app", "Codex App"},
    {"codex_cli", "Codex CLI"},
    {"claude_cli", "Claude CLI"},
}};

struct RuntimeTally {
    std::int64_t processes = 0;
    std::int64_t memory_bytes = 0;
    std::set<std::string> telemetry_sessions;
    std::set<std::string> process_sessions;
    std::int64_t cli_processes_without_id = 0;
};

// The running sessions per runtime, from the sampled processes and the recent telemetry.
void add_running_runtimes(LiveRuntimeSnapshot& live, const std::vector<ProcessSnapshot>& processes,
                          const std::vector<RecentTelemetrySession>& recent_telemetry) {
    std::map<std::string, RuntimeTally, std::less<>> tallies;
    // Every runtime gets a tally up front, so the lookup in the last loop can be dereferenced
    // without a check.
    for (const auto& [type, label] : kRuntimes) tallies[std::string(type)];
    for (const auto& process : processes) {
        auto it = tallies.find(process.runtime_type);
        if (it == tallies.end()) continue;
        it->second.processes += 1;
        it->second.memory_bytes += static_cast<std::int64_t>(process.memory_bytes);
        // Processes whose commands carry the same session id count as one session, those without
        // an id count one each: two with one shared id and one with none make 1 + 1 = 2.
        if (process.runtime_type == "codex_cli") {
            if (auto id = extract_session_id_from_command(process.command)) it->second.process_sessions.insert(*id);
            else it->second.cli_processes_without_id += 1;
        }
    }
    for (const auto& session : recent_telemetry) {
        auto runtime = classify_telemetry_runtime(session.originator.value_or(""), session.session_source.value_or(""));
        if (runtime) tallies[*runtime].telemetry_sessions.insert(session.session_id);
    }
    for (const auto& [type, label] : kRuntimes) {
        const RuntimeTally& tally = tallies.find(type)->second;
        std::int64_t running = 0;
        // Processes and telemetry can both report the same app session, so the larger count is
        // taken, not the sum: 1 process and 3 telemetry sessions give 3.
        if (type == "claude_cli") running = tally.processes;
        else if (type == "codex_cli")
            running = static_cast<std::int64_t>(tally.process_sessions.size()) + tally.cli_processes_without_id;
        else running = std::max(tally.processes, static_cast<std::int64_t>(tally.telemetry_sessions.size()));
        if (running == 0) continue;
        live.groups.push_back({std::string(type), std::string(label), running, tally.memory_bytes});
        live.total_running_sessions += running;
    }
}

}  // namespace

std::optional<std::string> classify_telemetry_runtime(std::string_view originator, std::string_view session_source) {
    const std::string o = to_lower(trim(originator));
    const std::string s = to_lower(trim(session_source));
    // The order of the tests decides mixed input: originator "codex_desktop" with source "cli" is
    // "codex_cli", because the CLI test comes first.
    if (contains(o, "claude")) return "claude_cli";
    if (contains(o, "codex_cli") || s == "cli") return "codex_cli";
    if (contains(o, "codex_desktop") || contains(o, "codex desktop") || s == "exec" || s == "vscode")
        return "codex_app";
    return std::nullopt;
}

Result<DashboardSnapshot> build_dashboard_snapshot(const Database& db, TelemetryBootstrapState telemetry,
                                                   std::vector<ProcessSnapshot> processes,
                                                   std::optional<OrderedJson> usage_history) {
    DashboardRows rows = TRY(db::dashboard::read_dashboard_rows(db));
    DashboardSnapshot& snapshot = rows.snapshot;
    add_running_runtimes(snapshot.live_runtime, processes, rows.recent_telemetry_sessions);
    project_name::KeptNameResolver names(TRY(db::directory_names::kept_project_names(db)));
    auto& sessions = snapshot.recent_sessions;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        SessionListItem& item = sessions[i];
        if (!rows.managed_project_names[i]) item.project_name = names.resolve(item.cwd);
        item.overall_duration_seconds = calculate_duration_seconds(rows.started_at[i], item.updated_at);
        item.overall_duration_ms = calculate_duration_millis(rows.started_at[i], item.updated_at);
    }
    snapshot.telemetry = std::move(telemetry);
    snapshot.usage_history = std::move(usage_history);
    snapshot.active_processes = std::move(processes);
    // snapshot is a reference into rows, so without the move the whole record would be copied.
    return std::move(snapshot);
}

}  // namespace quorvane
