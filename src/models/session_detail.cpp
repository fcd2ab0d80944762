#include "models/session_detail.h"

namespace quorvane {

void to_json(OrderedJson& j, const SessionDetail& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["title"] = v.title;
    j["cwd"] = v.cwd;
    j["projectName"] = v.project_name;
    j["projectId"] = v.project_id;
    j["worktreeId"] = v.worktree_id;
    j["originator"] = v.originator;
    j["cliVersion"] = v.cli_version;
    j["source"] = v.source;
    j["updatedAt"] = v.updated_at;
    j["startedAt"] = v.started_at;
    j["importedAt"] = v.imported_at;
    j["toolCalls"] = v.tool_calls;
    j["totalTokens"] = v.total_tokens;
    j["outputBytes"] = v.output_bytes;
    j["overallDurationSeconds"] = v.overall_duration_seconds;
    j["modelProvider"] = v.model_provider;
    j["planType"] = v.plan_type;
    j["totalInputTokens"] = v.total_input_tokens;
    j["cachedInputTokens"] = v.cached_input_tokens;
    j["totalOutputTokens"] = v.total_output_tokens;
    j["totalReasoningTokens"] = v.total_reasoning_tokens;
    j["contextWindow"] = v.context_window;
    j["peakContextTokens"] = v.peak_context_tokens;
    j["overallDurationMs"] = v.overall_duration_ms;
    j["parentRelation"] = v.parent_relation;
    j["parentSessionId"] = v.parent_session_id;
    j["parentTitle"] = v.parent_title;
}

void to_json(OrderedJson& j, const SessionDetailToolCall& v) {
    j = OrderedJson::object();
    j["callId"] = v.call_id;
    j["eventTime"] = v.event_time;
    j["toolName"] = v.tool_name;
    j["outputBytes"] = v.output_bytes;
    j["argumentsPreview"] = v.arguments_preview;
    j["outputPreview"] = v.output_preview;
}

void to_json(OrderedJson& j, const SessionDetailSnapshot& v) {
    j = OrderedJson::object();
    j["session"] = v.session;
    j["sentimentVote"] = v.sentiment_vote;
    j["sentimentAnalysis"] = v.sentiment_analysis;
    j["topTools"] = v.top_tools;
    j["topCommands"] = v.top_commands;
    j["topCategories"] = v.top_categories;
    j["noisyToolCalls"] = v.noisy_tool_calls;
    j["thinkingBlocks"] = v.thinking_blocks;
    j["memoryArtifacts"] = v.memory_artifacts;
    j["telemetrySummary"] = v.telemetry_summary;
    j["telemetryEvents"] = v.telemetry_events;
    j["analyses"] = v.analyses;
}

}  // namespace quorvane
