// Records of the session screens: the session browser (list, filter options, token usage),
// the tools tab of one session and the detail of one tool call, and the user's sentiment
// votes and the prompts that ask for them. The store fills them (db/session_repository.cpp,
// db/sentiment_repository.cpp); the token usage part is in models/token_usage.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"
#include "models/token_usage.h"

namespace quorvane {

// All four members are plain strings, so none is ever null in the JSON. That there is no vote at
// all is said by the holder, which keeps the vote in an optional.
struct SessionSentimentVote {
    std::string session_id;
    std::string sentiment;
    std::string voted_at;
    std::string updated_at;

    static constexpr std::string_view record_name = "SessionSentimentVote";
    static constexpr auto record_fields() {
        using T = SessionSentimentVote;
        using records::field;
        return std::make_tuple(field("sessionId", &T::session_id), field("sentiment", &T::sentiment),
                               field("votedAt", &T::voted_at), field("updatedAt", &T::updated_at));
    }
};

// Names the session in full, with project and title, so the prompt can be shown without a second
// lookup by session_id.
struct SessionSentimentPrompt {
    std::string session_id;
    std::string project_name;
    std::string title;
    std::string detected_at;

    static constexpr std::string_view record_name = "SessionSentimentPrompt";
    static constexpr auto record_fields() {
        using T = SessionSentimentPrompt;
        using records::field;
        return std::make_tuple(field("sessionId", &T::session_id), field("projectName", &T::project_name),
                               field("title", &T::title), field("detectedAt", &T::detected_at));
    }
};

// The payload of "session-capture-completed": the watcher stored what Codex wrote.
struct SessionCaptureEvent {
    std::string captured_at;

    static constexpr std::string_view record_name = "SessionCaptureEvent";
    static constexpr auto record_fields() {
        // make_tuple gives a tuple even for one entry, so the writers walk this table just like
        // the larger ones.
        return std::make_tuple(records::field("capturedAt", &SessionCaptureEvent::captured_at));
    }
};

// The payload of "session-capture-progress": how far a capture pass over the whole Codex home got
// (session files gone through of those listed).
struct SessionCaptureProgress {
    // Both start at 0, so code that shows done / total as a share has to handle a total of 0. With
    // done 30 and total 120 the share is a quarter.
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    static constexpr std::string_view record_name = "SessionCaptureProgress";
    static constexpr auto record_fields() {
        using T = SessionCaptureProgress;
        using records::field;
        return std::make_tuple(field("done", &T::done), field("total", &T::total));
    }
};

// Two strings of one type: in a braced initializer the label comes first, and a swap would compile
// unnoticed.
struct FilterOption {
    std::string label;
    std::string value;

    static constexpr std::string_view record_name = "FilterOption";
    static constexpr auto record_fields() {
        using T = FilterOption;
        using records::field;
        return std::make_tuple(field("label", &T::label), field("value", &T::value));
    }
};

// One session as the browser query reads it; also the input of the token usage builders.
struct SessionSnapshotRow {
    // The row has no field table, so the record writers do not accept it. What the page should see
    // has to be copied into a SessionBrowserItem.
    std::string id;
    std::string title;
    std::string cwd;
    std::string project_name;
    std::optional<std::string> project_id;
    std::optional<std::string> worktree_id;
    std::string originator;
    std::optional<std::string> updated_at;
    std::optional<std::string> started_at;
    // Plain here but optional in SessionBrowserItem. Assigning it there always makes the optional
    // hold a value, even when this string is empty.
    std::string imported_at;
    std::string model_provider;
    std::string plan_type;
    std::optional<SessionSentimentVote> sentiment_vote;
    // The same count is called tool_calls in SessionBrowserItem, so the copy between the two
    // cannot go by member name.
    std::int64_t tool_call_count = 0;
    std::int64_t total_tokens = 0;
    std::int64_t output_bytes = 0;
};

// The list entry sent to the page. It repeats the members of SessionSnapshotRow and adds the
// durations and the predicted sentiment, which the row does not have and the filling code must
// supply.
struct SessionBrowserItem {
    std::string id;
    std::string title;
    std::string cwd;
    std::string project_name;
    std::optional<std::string> project_id;
    std::optional<std::string> worktree_id;
    std::string originator;
    std::optional<std::string> updated_at;
    std::optional<std::string> started_at;
    std::optional<std::string> imported_at;
    std::int64_t tool_calls = 0;
    std::int64_t total_tokens = 0;
    std::int64_t output_bytes = 0;
    // Whole seconds, in step with overall_duration_ms below: 2500 ms is 2 here when the part below
    // a second is cut off.
    std::int64_t overall_duration_seconds = 0;
    std::string model_provider;
    std::string plan_type;
    std::optional<SessionSentimentVote> sentiment_vote;
    // Kept apart from sentiment_vote, so a prediction never stands in for what the user chose;
    // either can be present without the other.
    std::optional<std::string> predicted_sentiment;
    // Its table entry passes records::finite_or_null as an encoder, because JSON has no number for
    // NaN or infinity. When an entry has an encoder, the text writer takes its result instead of
    // writing the member directly.
    std::optional<double> predicted_sentiment_confidence;
    // The same span in milliseconds, so a session shorter than a second shows what it lasted.
    std::int64_t overall_duration_ms = 0;

    static constexpr std::string_view record_name = "SessionBrowserItem";
    static constexpr auto record_fields() {
        using T = SessionBrowserItem;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("title", &T::title), field("cwd", &T::cwd),
                               field("projectName", &T::project_name), field("projectId", &T::project_id),
                               field("worktreeId", &T::worktree_id), field("originator", &T::originator),
                               field("updatedAt", &T::updated_at), field("startedAt", &T::started_at),
                               field("importedAt", &T::imported_at), field("toolCalls", &T::tool_calls),
                               field("totalTokens", &T::total_tokens), field("outputBytes", &T::output_bytes),
                               field("overallDurationSeconds", &T::overall_duration_seconds),
                               field("modelProvider", &T::model_provider), field("planType", &T::plan_type),
                               field("sentimentVote", &T::sentiment_vote),
                               field("predictedSentiment", &T::predicted_sentiment),
                               field("predictedSentimentConfidence", &T::predicted_sentiment_confidence,
                                     records::finite_or_null),
                               field("overallDurationMs", &T::overall_duration_ms));
    }
};

// Everything the session browser needs in one answer: the list, the two sets of filter options and
// the token usage.
struct SessionBrowserSnapshot {
    std::vector<SessionBrowserItem> sessions;
    // The same type as provider_options; only the member and its key tell the two lists apart.
    std::vector<FilterOption> repository_options;
    std::vector<FilterOption> provider_options;
    // Held by value, so this header needs the full type from models/token_usage.h. That header
    // must therefore not include this one, although SessionSnapshotRow is defined here.
    SessionTokenUsageSnapshot token_usage;

    static constexpr std::string_view record_name = "SessionBrowserSnapshot";
    static constexpr auto record_fields() {
        using T = SessionBrowserSnapshot;
        using records::field;
        return std::make_tuple(field("sessions", &T::sessions), field("repositoryOptions", &T::repository_options),
                               field("providerOptions", &T::provider_options), field("tokenUsage", &T::token_usage));
    }
};

// One tool call as the tools views read it, its intent fields resolved (views/session_tools.cpp).
struct SessionToolRow {
    // A working record with no field table, holding the full arguments and output. The page gets
    // SessionToolsToolCall with previews, or SessionToolCallDetail for one call.
    std::string call_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> timestamp;
    // Called wrapper_tool in the two records for the page.
    std::string tool_name;
    std::string arguments_json;
    std::string output_text;
    // Neither this nor command_category has a member in the page's tool call records; those carry
    // raw_command, operation_intent and intent_category.
    std::optional<std::string> extracted_command;
    std::optional<std::string> command_category;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    std::string status;
    std::optional<std::string> raw_command;
    // Empty means the duration is not known. Keep that apart from 0, which says that the call took
    // no measurable time.
    std::optional<std::int64_t> duration_ms;
    std::int64_t output_bytes = 0;
    // A write_stdin poll: the command whose process it polls, whose output it continues.
    std::optional<std::string> continues_call_id;
};

// The figures above the tools lists. With no calls both counts are 0 and the two intents are
// empty, as there is nothing to name.
struct SessionToolsSummary {
    std::int64_t total_tool_calls = 0;
    std::int64_t unique_intents = 0;
    std::optional<std::string> most_used_intent;
    std::optional<std::string> longest_running_intent;

    static constexpr std::string_view record_name = "SessionToolsSummary";
    static constexpr auto record_fields() {
        using T = SessionToolsSummary;
        using records::field;
        return std::make_tuple(field("totalToolCalls", &T::total_tool_calls),
                               field("uniqueIntents", &T::unique_intents),
                               field("mostUsedIntent", &T::most_used_intent),
                               field("longestRunningIntent", &T::longest_running_intent));
    }
};

// One group of calls with its totals. The same record serves all three groupings of
// SessionToolsSnapshot, so key and label hold whatever that grouping goes by, and category may be
// empty.
struct SessionToolsAggregate {
    std::string key;
    std::string label;
    std::optional<std::string> category;
    std::int64_t call_count = 0;
    std::int64_t total_duration_ms = 0;
    // A double because an average of whole numbers is often not whole: 100 ms over 3 calls is
    // 33.33. Both averages use finite_field in the table, since dividing 0.0 by 0 gives NaN, which
    // JSON cannot hold.
    double avg_duration_ms = 0;
    std::int64_t total_output_bytes = 0;
    double avg_output_bytes = 0;
    // Three counts and not two, so a call whose outcome is not known need not be taken for a
    // success or an error.
    std::int64_t success_count = 0;
    std::int64_t error_count = 0;
    std::int64_t unknown_count = 0;

    static constexpr std::string_view record_name = "SessionToolsAggregate";
    static constexpr auto record_fields() {
        using T = SessionToolsAggregate;
        using records::field;
        return std::make_tuple(field("key", &T::key), field("label", &T::label), field("category", &T::category),
                               field("callCount", &T::call_count), field("totalDurationMs", &T::total_duration_ms),
                               records::finite_field("avgDurationMs", &T::avg_duration_ms),
                               field("totalOutputBytes", &T::total_output_bytes),
                               records::finite_field("avgOutputBytes", &T::avg_output_bytes),
                               field("successCount", &T::success_count), field("errorCount", &T::error_count),
                               field("unknownCount", &T::unknown_count));
    }
};

// One line of the tools list. It has no to_json declared here: write_record_text writes it from
// its field table as part of the snapshot.
struct SessionToolsToolCall {
    std::string call_id;
    std::optional<std::string> turn_id;
    // Counts from 1 and is always present, while turn_id may be empty; do not use the number as an
    // index into a list without taking 1 off.
    std::int64_t turn_number = 1;
    std::optional<std::string> timestamp;
    std::string wrapper_tool;
    std::optional<std::string> raw_command;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    std::optional<std::int64_t> duration_ms;
    std::int64_t output_bytes = 0;
    std::string status;
    // This and output_preview go into the size estimate of session_tools_snapshot_json, together
    // with call_id and raw_command. A new long text member should be added to that sum too, or the
    // string will have to grow while it is written.
    std::string arguments_preview;
    std::string output_preview;
    // Holds the call_id of another call. If call B polls the process that call A started, B
    // carries A's id here.
    std::optional<std::string> continues_call_id;

    static constexpr std::string_view record_name = "SessionToolsToolCall";
    static constexpr auto record_fields() {
        using T = SessionToolsToolCall;
        using records::field;
        return std::make_tuple(field("callId", &T::call_id), field("turnId", &T::turn_id),
                               field("turnNumber", &T::turn_number), field("timestamp", &T::timestamp),
                               field("wrapperTool", &T::wrapper_tool), field("rawCommand", &T::raw_command),
                               field("operationIntent", &T::operation_intent),
                               field("intentCategory", &T::intent_category), field("durationMs", &T::duration_ms),
                               field("outputBytes", &T::output_bytes), field("status", &T::status),
                               field("argumentsPreview", &T::arguments_preview),
                               field("outputPreview", &T::output_preview),
                               field("continuesCallId", &T::continues_call_id));
    }
};

// The answer for the tools tab. It is not given a to_json; session_tools_snapshot_json is the way
// to turn it into JSON.
struct SessionToolsSnapshot {
    SessionToolsSummary summary;
    // Three lists of one type, each the calls grouped in another way. Swapping two of them
    // compiles, so check the member against the key in the table.
    std::vector<SessionToolsAggregate> wrapper_aggregates;
    std::vector<SessionToolsAggregate> intent_aggregates;
    std::vector<SessionToolsAggregate> category_aggregates;
    // The part that grows with the session, with one entry for each call; the text writer walks it
    // without building a JSON value for the whole list.
    std::vector<SessionToolsToolCall> tool_calls;

    static constexpr std::string_view record_name = "SessionToolsSnapshot";
    static constexpr auto record_fields() {
        using T = SessionToolsSnapshot;
        using records::field;
        return std::make_tuple(field("summary", &T::summary), field("wrapperAggregates", &T::wrapper_aggregates),
                               field("intentAggregates", &T::intent_aggregates),
                               field("categoryAggregates", &T::category_aggregates),
                               field("toolCalls", &T::tool_calls));
    }
};

// One call opened on its own, with the session it belongs to and the ids of its neighbours. It
// goes through an ordinary JSON tree, as it holds a single call.
struct SessionToolCallDetail {
    std::string call_id;
    std::string session_id;
    std::optional<std::string> turn_id;
    std::int64_t turn_number = 1;
    std::optional<std::string> timestamp;
    std::string wrapper_tool;
    std::optional<std::string> raw_command;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    std::optional<std::int64_t> duration_ms;
    std::int64_t output_bytes = 0;
    std::string status;
    // The counterpart of arguments_preview in the list record, and `output` is that of
    // output_preview; the keys differ too, so a reader cannot take one record for the other.
    std::string arguments;
    std::string output;
    // Ids and not nested calls, so stepping to a neighbour means asking for that call's detail.
    // Each is optional, so a call with no neighbour on a side leaves it empty.
    std::optional<std::string> previous_call_id;
    std::optional<std::string> next_call_id;
    // Not the same as previous_call_id: a poll may come several calls after the command it
    // continues.
    std::optional<std::string> continues_call_id;

    static constexpr std::string_view record_name = "SessionToolCallDetail";
    static constexpr auto record_fields() {
        using T = SessionToolCallDetail;
        using records::field;
        return std::make_tuple(field("callId", &T::call_id), field("sessionId", &T::session_id),
                               field("turnId", &T::turn_id), field("turnNumber", &T::turn_number),
                               field("timestamp", &T::timestamp), field("wrapperTool", &T::wrapper_tool),
                               field("rawCommand", &T::raw_command), field("operationIntent", &T::operation_intent),
                               field("intentCategory", &T::intent_category), field("durationMs", &T::duration_ms),
                               field("outputBytes", &T::output_bytes), field("status", &T::status),
                               field("arguments", &T::arguments), field("output", &T::output),
                               field("previousCallId", &T::previous_call_id), field("nextCallId", &T::next_call_id),
                               field("continuesCallId", &T::continues_call_id));
    }
};

// SessionSnapshotRow and SessionToolRow are left out here because they have no field table to
// write from.
void to_json(OrderedJson& j, const SessionSentimentVote& v);
void to_json(OrderedJson& j, const SessionSentimentPrompt& v);
void to_json(OrderedJson& j, const SessionCaptureEvent& v);
void to_json(OrderedJson& j, const SessionCaptureProgress& v);
void to_json(OrderedJson& j, const FilterOption& v);
void to_json(OrderedJson& j, const SessionBrowserItem& v);
void to_json(OrderedJson& j, const SessionBrowserSnapshot& v);
void to_json(OrderedJson& j, const SessionToolsSummary& v);
void to_json(OrderedJson& j, const SessionToolsAggregate& v);
// The snapshot written as compact JSON text: a long session's calls are too many to build as a
// tree first.
std::string session_tools_snapshot_json(const SessionToolsSnapshot& v);
void to_json(OrderedJson& j, const SessionToolCallDetail& v);

}  // namespace quorvane
