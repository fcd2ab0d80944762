// Everything the waste rules and the sentiment analysis look at for one stored session. The
// store assembles it (db/analysis_input_repository.cpp); the rules only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/analysis.h"
#include "models/session_telemetry.h"
#include "models/view_records.h"

namespace quorvane {

struct AnalysisConversationMessage {
    std::optional<std::string> turn_id;
    std::int64_t sequence = 0;
    std::optional<std::string> event_time;
    std::string role;
    std::string content_type;
    std::string content;
};

struct AnalysisConversationTurnEvent {
    std::optional<std::string> turn_id;
    std::int64_t sequence = 0;
    std::optional<std::string> event_time;
    std::string event_type;
    std::optional<std::string> message;
    std::optional<std::string> reason;
};

struct AnalysisSessionRateLimit {
    std::optional<std::string> id;
    std::optional<std::string> name;
};

// How often the same kinds of waste occurred in the sessions of one repository (same cwd
// text) of the workspace, this session included.
struct AnalysisRepoRecurrence {
    std::int64_t session_count = 0;
    std::int64_t broad_search_sessions = 0;
    std::int64_t validation_sessions = 0;
    std::int64_t memory_sessions = 0;
};

// The local Codex configuration's hint at an accelerated mode; key and value come together.
struct AnalysisCodexConfigSignals {
    std::optional<std::string> config_path;
    std::optional<std::string> spark_key;
    std::optional<std::int64_t> spark_value;
};

struct AnalysisInput {
    std::string session_id;
    std::string title;
    std::string cwd;
    std::string source_path;
    std::string originator;
    std::string model_provider;
    std::string plan_type;
    std::vector<ToolAggregate> top_tools;
    std::vector<AnalysisToolCall> tool_calls;
    std::vector<AnalysisToolCall> noisy_tool_calls;
    std::vector<MemoryArtifactSummary> memory_artifacts;
    std::optional<SessionTelemetrySummary> telemetry_summary;
    std::vector<SessionTelemetryEvent> telemetry_events;
    AnalysisCodexConfigSignals codex_config_signals;
    AnalysisSessionRateLimit rate_limit;
    std::vector<AnalysisConversationMessage> conversation_messages;
    std::vector<AnalysisConversationTurnEvent> turn_events;
    std::int64_t total_input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t total_reasoning_tokens = 0;
    std::int64_t total_tokens = 0;
    std::int64_t context_window = 0;
    // Largest single request of the session; 0 when no token event carried one.
    std::int64_t peak_context_tokens = 0;
    AnalysisRepoRecurrence repo_recurrence;
};

// The session facts that turn preparation writes into the analysis workspace.
struct AnalysisWorkspaceSession {
    std::string id;
    std::string title;
    std::string cwd;
    std::string source_path;
    std::string model_provider;
    std::string plan_type;
    std::int64_t total_input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t total_reasoning_tokens = 0;
    std::int64_t total_tokens = 0;
    std::int64_t context_window = 0;
    std::vector<ToolAggregate> top_tools;
    std::vector<AnalysisToolCall> noisy_tool_calls;
    std::vector<MemoryArtifactSummary> memory_artifacts;
    std::optional<SessionTelemetrySummary> telemetry_summary;
    std::vector<SessionTelemetryEvent> telemetry_events;
};

}  // namespace quorvane
