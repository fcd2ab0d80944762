// The session detail screen's record: one stored session's header facts, its tool and command
// totals, largest outputs, reasoning, instruction files, telemetry, sentiment and analyses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"
#include "models/analysis.h"
#include "models/analysis_sentiment.h"
#include "models/conversation.h"
#include "models/session_telemetry.h"
#include "models/session_views.h"
#include "models/view_records.h"

namespace quorvane {

// A flat record with no logic of its own: whoever fills it sets each value, and the numbers start
// at 0. A plain string that was never set goes out as an empty string, so facts that may be
// unknown are optional instead.
struct SessionDetail {
    std::string id;
    std::string title;
    std::string cwd;
    std::string project_name;
    // Empty means there is no project id, which differs from an id that is an empty string.
    // project_name is not optional and is there either way.
    std::optional<std::string> project_id;
    std::optional<std::string> worktree_id;
    std::string originator;
    std::string cli_version;
    std::string source;
    std::optional<std::string> updated_at;
    std::optional<std::string> started_at;
    std::optional<std::string> imported_at;
    // Counts and sizes are signed 64-bit, so byte and token totals above 2147483647 still fit.
    std::int64_t tool_calls = 0;
    std::int64_t total_tokens = 0;
    std::int64_t output_bytes = 0;
    std::int64_t overall_duration_seconds = 0;
    std::string model_provider;
    std::string plan_type;
    std::int64_t total_input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t total_reasoning_tokens = 0;
    // Stays 0 when nobody sets it, so code that divides by it has to test for 0 first.
    std::int64_t context_window = 0;
    // The largest single request of the session, which the window-usage tile divides.
    std::int64_t peak_context_tokens = 0;
    // Goes with overall_duration_seconds, which holds whole seconds only: a span of 640 ms cannot
    // be told there, but is 640 here. Code that fills one has to fill the other, as nothing in the
    // record ties them together.
    std::int64_t overall_duration_ms = 0;
    // The thread this one came from: "subagent" (spawned by it) or "fork" (forked from it), its
    // id, and its title when the store holds it.
    std::optional<std::string> parent_relation;
    // Separate from parent_title, because the id can be known while the store does not hold the
    // parent.
    std::optional<std::string> parent_session_id;
    std::optional<std::string> parent_title;
    // Whether the file names `model_provider` (else it is a default), and the models its turns name.
    bool model_provider_stated = true;
    // A list, since the turns of one session may name more than one model; empty when none is
    // named.
    std::vector<std::string> models;

    static constexpr std::string_view record_name = "SessionDetail";
    // The return type is deduced from the body, so the body has to stay in the header where the
    // writers can see it.
    static constexpr auto record_fields() {
        using T = SessionDetail;
        using records::field;
        // Each entry ties a JSON key to a member pointer. Renaming a member leaves the JSON alone,
        // while changing a key string changes what readers receive. The entries follow the order
        // of the members, which makes a forgotten one easy to spot.
        return std::make_tuple(field("id", &T::id), field("title", &T::title), field("cwd", &T::cwd),
                               field("projectName", &T::project_name), field("projectId", &T::project_id),
                               field("worktreeId", &T::worktree_id), field("originator", &T::originator),
                               field("cliVersion", &T::cli_version), field("source", &T::source),
                               field("updatedAt", &T::updated_at), field("startedAt", &T::started_at),
                               field("importedAt", &T::imported_at), field("toolCalls", &T::tool_calls),
                               field("totalTokens", &T::total_tokens), field("outputBytes", &T::output_bytes),
                               field("overallDurationSeconds", &T::overall_duration_seconds),
                               field("modelProvider", &T::model_provider), field("planType", &T::plan_type),
                               field("totalInputTokens", &T::total_input_tokens),
                               field("cachedInputTokens", &T::cached_input_tokens),
                               field("totalOutputTokens", &T::total_output_tokens),
                               field("totalReasoningTokens", &T::total_reasoning_tokens),
                               field("contextWindow", &T::context_window),
                               field("peakContextTokens", &T::peak_context_tokens),
                               field("overallDurationMs", &T::overall_duration_ms),
                               field("parentRelation", &T::parent_relation),
                               field("parentSessionId", &T::parent_session_id),
                               field("parentTitle", &T::parent_title),
                               field("modelProviderStated", &T::model_provider_stated),
                               field("models", &T::models));
    }
};

// A short form of a tool call for this screen, carried in noisy_tool_calls. It has previews of the
// arguments and output; SessionToolCallDetail in session_views.h is the record with members for
// the texts themselves.
struct SessionDetailToolCall {
    std::string call_id;
    std::optional<std::string> event_time;
    std::string tool_name;
    // A number of its own: do not work it out from output_preview, which is a separate string.
    std::int64_t output_bytes = 0;
    std::string arguments_preview;
    std::string output_preview;

    static constexpr std::string_view record_name = "SessionDetailToolCall";
    static constexpr auto record_fields() {
        using T = SessionDetailToolCall;
        using records::field;
        return std::make_tuple(field("callId", &T::call_id), field("eventTime", &T::event_time),
                               field("toolName", &T::tool_name), field("outputBytes", &T::output_bytes),
                               field("argumentsPreview", &T::arguments_preview),
                               field("outputPreview", &T::output_preview));
    }
};

// The whole answer for the screen. It holds its parts by value, so copying it copies each list and
// string; move it where it can be large.
struct SessionDetailSnapshot {
    SessionDetail session;
    // An absent part is an empty optional, while a list with nothing in it is an empty array in
    // the JSON. Readers can therefore loop over the lists without a test for null.
    std::optional<SessionSentimentVote> sentiment_vote;
    std::optional<SessionSentimentAnalysis> sentiment_analysis;
    std::vector<ToolAggregate> top_tools;
    std::vector<CommandAggregate> top_commands;
    // The same type as top_commands, so swapping the two compiles without a warning; only the keys
    // in the table keep them apart.
    std::vector<CommandAggregate> top_categories;
    std::vector<SessionDetailToolCall> noisy_tool_calls;
    std::vector<SessionThinkingBlock> thinking_blocks;
    std::vector<MemoryArtifactSummary> memory_artifacts;
    std::optional<SessionTelemetrySummary> telemetry_summary;
    std::vector<SessionTelemetryEvent> telemetry_events;
    std::vector<AnalysisRecord> analyses;

    static constexpr std::string_view record_name = "SessionDetailSnapshot";
    static constexpr auto record_fields() {
        using T = SessionDetailSnapshot;
        using records::field;
        // The session is nested as an object under its own key and not merged into this one, so
        // its id is read as session.id.
        return std::make_tuple(field("session", &T::session), field("sentimentVote", &T::sentiment_vote),
                               field("sentimentAnalysis", &T::sentiment_analysis), field("topTools", &T::top_tools),
                               field("topCommands", &T::top_commands), field("topCategories", &T::top_categories),
                               field("noisyToolCalls", &T::noisy_tool_calls),
                               field("thinkingBlocks", &T::thinking_blocks),
                               field("memoryArtifacts", &T::memory_artifacts),
                               field("telemetrySummary", &T::telemetry_summary),
                               field("telemetryEvents", &T::telemetry_events), field("analyses", &T::analyses));
    }
};

// The JSON library finds these by argument-dependent lookup, so they have to stay in the namespace
// of the records they take.
void to_json(OrderedJson& j, const SessionDetail& v);
void to_json(OrderedJson& j, const SessionDetailToolCall& v);
void to_json(OrderedJson& j, const SessionDetailSnapshot& v);

}  // namespace quorvane
