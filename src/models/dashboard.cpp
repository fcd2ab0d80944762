#include "models/dashboard.h"

namespace quorvane {

void to_json(OrderedJson& j, const OverviewMetrics& v) {
    j = OrderedJson::object();
    j["sessionCount"] = v.session_count;
    j["toolCallCount"] = v.tool_call_count;
    j["outputBytes"] = v.output_bytes;
    j["memoryArtifactCount"] = v.memory_artifact_count;
    j["latestImportedAt"] = v.latest_imported_at;
}

void to_json(OrderedJson& j, const LiveTokenUsagePoint& v) {
    j = OrderedJson::object();
    j["bucketStartAt"] = v.bucket_start_at;
    j["totalTokens"] = v.total_tokens;
    j["outputTokens"] = v.output_tokens;
    j["inputTokens"] = v.input_tokens;
    j["sessionCount"] = v.session_count;
}

void to_json(OrderedJson& j, const LiveRuntimeSnapshot& v) {
    j = OrderedJson::object();
    j["totalRunningSessions"] = v.total_running_sessions;
    j["groups"] = v.groups;
    j["tokenUsageWindowMinutes"] = v.token_usage_window_minutes;
    j["tokenUsagePoints"] = v.token_usage_points;
    j["lastTokenActivityAt"] = v.last_token_activity_at;
}

void to_json(OrderedJson& j, const SessionListItem& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["title"] = v.title;
    j["cwd"] = v.cwd;
    j["projectName"] = v.project_name;
    j["projectId"] = v.project_id;
    j["worktreeId"] = v.worktree_id;
    j["updatedAt"] = v.updated_at;
    j["overallDurationSeconds"] = v.overall_duration_seconds;
    j["toolCalls"] = v.tool_calls;
    j["totalTokens"] = v.total_tokens;
    j["modelProvider"] = v.model_provider;
    j["planType"] = v.plan_type;
    j["hasAnalysis"] = v.has_analysis;
    j["overallDurationMs"] = v.overall_duration_ms;
}

void to_json(OrderedJson& j, const DashboardSnapshot& v) {
    j = OrderedJson::object();
    j["overview"] = v.overview;
    j["telemetry"] = v.telemetry;
    j["liveRuntime"] = v.live_runtime;
    j["usageHistory"] = v.usage_history ? *v.usage_history : OrderedJson(nullptr);
    j["topTools"] = v.top_tools;
    j["topCommands"] = v.top_commands;
    j["recentSessions"] = v.recent_sessions;
    j["recentMemoryArtifacts"] = v.recent_memory_artifacts;
    j["activeProcesses"] = v.active_processes;
    j["recentAnalyses"] = v.recent_analyses;
}

}  // namespace quorvane
