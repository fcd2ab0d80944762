// The dashboard's one record: workspace totals, the telemetry state, running agent runtimes and
// the last 30 minutes of token use, the Codex usage history, top tools and commands, recent
// sessions, the largest instruction files, sampled processes and the newest analyses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/analysis.h"
#include "models/process_snapshot.h"
#include "models/record_fields.h"
#include "models/store_status.h"
#include "models/view_records.h"

namespace quorvane {

// Totals for the head of the dashboard. A workspace with nothing imported is shown as four zeros
// and a null latestImportedAt, which is what a default record gives.
struct OverviewMetrics {
    std::int64_t session_count = 0;
    std::int64_t tool_call_count = 0;
    std::int64_t output_bytes = 0;
    std::int64_t memory_artifact_count = 0;
    std::optional<std::string> latest_imported_at;

    // Differs from the C++ name on purpose of the table: code that looks a record up by this
    // string has to use DashboardOverview, not OverviewMetrics.
    static constexpr std::string_view record_name = "DashboardOverview";
    static constexpr auto record_fields() {
        using T = OverviewMetrics;
        using records::field;
        return std::make_tuple(field("sessionCount", &T::session_count), field("toolCallCount", &T::tool_call_count),
                               field("outputBytes", &T::output_bytes),
                               field("memoryArtifactCount", &T::memory_artifact_count),
                               field("latestImportedAt", &T::latest_imported_at));
    }
};

// One bar of the token chart: the use within the bucket that begins at bucket_start_at. The width
// of the bucket is not part of the record.
struct LiveTokenUsagePoint {
    std::string bucket_start_at;
    // Carried as its own number and not added up from the input and output counts here, so the
    // three have to be filled to agree.
    std::int64_t total_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t input_tokens = 0;
    std::int64_t session_count = 0;

    static constexpr std::string_view record_name = "LiveTokenUsagePoint";
    static constexpr auto record_fields() {
        using T = LiveTokenUsagePoint;
        using records::field;
        return std::make_tuple(field("bucketStartAt", &T::bucket_start_at), field("totalTokens", &T::total_tokens),
                               field("outputTokens", &T::output_tokens), field("inputTokens", &T::input_tokens),
                               field("sessionCount", &T::session_count));
    }
};

// What is running now, together with recent token use. The two parts are independent: with no
// session running, total_running_sessions is 0 while the points can still show use from earlier in
// the window.
struct LiveRuntimeSnapshot {
    std::int64_t total_running_sessions = 0;
    std::vector<LiveRuntimeGroup> groups;
    // Sent with the points so the page can label the chart from the data. The number only
    // describes the window; changing it here does not change which points are collected, so both
    // have to be changed together.
    std::int64_t token_usage_window_minutes = 30;
    std::vector<LiveTokenUsagePoint> token_usage_points;
    // Absent when no token activity is known, which the page can tell apart from a window whose
    // points are all zero.
    std::optional<std::string> last_token_activity_at;

    static constexpr std::string_view record_name = "LiveRuntime";
    static constexpr auto record_fields() {
        using T = LiveRuntimeSnapshot;
        using records::field;
        return std::make_tuple(field("totalRunningSessions", &T::total_running_sessions), field("groups", &T::groups),
                               field("tokenUsageWindowMinutes", &T::token_usage_window_minutes),
                               field("tokenUsagePoints", &T::token_usage_points),
                               field("lastTokenActivityAt", &T::last_token_activity_at));
    }
};

// One row of the recent sessions. The project and worktree ids are optional, while project_name is
// a plain string, so a session without a stored project can still show a name.
struct SessionListItem {
    std::string id;
    std::string title;
    std::string cwd;
    std::string project_name;
    std::optional<std::string> project_id;
    std::optional<std::string> worktree_id;
    std::optional<std::string> updated_at;
    // The same duration is also given in milliseconds at the end of the record. Neither is derived
    // from the other here, so both have to be set: 90 seconds is 90 here and 90000 there.
    std::int64_t overall_duration_seconds = 0;
    std::int64_t tool_calls = 0;
    std::int64_t total_tokens = 0;
    std::string model_provider;
    std::string plan_type;
    bool has_analysis = false;
    std::int64_t overall_duration_ms = 0;

    // Another name than the C++ type's; the two are not interchangeable.
    static constexpr std::string_view record_name = "DashboardSessionItem";
    static constexpr auto record_fields() {
        using T = SessionListItem;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("title", &T::title), field("cwd", &T::cwd),
                               field("projectName", &T::project_name), field("projectId", &T::project_id),
                               field("worktreeId", &T::worktree_id), field("updatedAt", &T::updated_at),
                               field("overallDurationSeconds", &T::overall_duration_seconds),
                               field("toolCalls", &T::tool_calls), field("totalTokens", &T::total_tokens),
                               field("modelProvider", &T::model_provider), field("planType", &T::plan_type),
                               field("hasAnalysis", &T::has_analysis),
                               field("overallDurationMs", &T::overall_duration_ms));
    }
};

// The whole dashboard as one answer, so its parts arrive together. The parts defined in this
// header are held by value and have to stay above it; the other types come from the included model
// headers.
struct DashboardSnapshot {
    OverviewMetrics overview;
    TelemetryBootstrapState telemetry;
    LiveRuntimeSnapshot live_runtime;
    // The Codex usage history record of the live login, passed through as its own JSON.
    std::optional<OrderedJson> usage_history;
    // The lists from here on are plain vectors, so a part with nothing to show is an empty list,
    // while usage_history alone can be absent.
    std::vector<ToolAggregate> top_tools;
    std::vector<CommandAggregate> top_commands;
    std::vector<SessionListItem> recent_sessions;
    std::vector<MemoryArtifactSummary> recent_memory_artifacts;
    std::vector<ProcessSnapshot> active_processes;
    std::vector<AnalysisRecord> recent_analyses;

    static constexpr std::string_view record_name = "DashboardSnapshot";
    static constexpr auto record_fields() {
        using T = DashboardSnapshot;
        using records::field;
        // Most entries let the member's type speak for itself. usageHistory holds free-form JSON,
        // from which no shape can be read, so declared_field states its page type in words; the "|
        // null" part matches the std::optional and has to go if the member stops being optional.
        return std::make_tuple(field("overview", &T::overview), field("telemetry", &T::telemetry),
                               field("liveRuntime", &T::live_runtime),
                               records::declared_field("usageHistory", &T::usage_history, "CodexUsageHistorySnapshot | null"),
                               field("topTools", &T::top_tools), field("topCommands", &T::top_commands),
                               field("recentSessions", &T::recent_sessions),
                               field("recentMemoryArtifacts", &T::recent_memory_artifacts),
                               field("activeProcesses", &T::active_processes),
                               field("recentAnalyses", &T::recent_analyses));
    }
};

// Declared for the parts as well as for the whole, so a part can also be turned into JSON by
// itself.
void to_json(OrderedJson& j, const OverviewMetrics& v);
void to_json(OrderedJson& j, const LiveTokenUsagePoint& v);
void to_json(OrderedJson& j, const LiveRuntimeSnapshot& v);
void to_json(OrderedJson& j, const SessionListItem& v);
void to_json(OrderedJson& j, const DashboardSnapshot& v);

}  // namespace quorvane
