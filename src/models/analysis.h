// Records of the waste analysis as the page and the store see them: rule findings, the advice
// derived from them, stored analyses, and the thread/turn/event records of a session's AI
// analysis. Findings keep snake_case members in the page's data and in the store alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// Has to stay an aggregate of eight strings in this order: decode_stored_findings brace-fills it
// by position. A constructor added here, or a member inserted in the middle, would break or
// silently shift that.
struct AnalysisFinding {
    std::string rule_id;
    std::string title;
    std::string category;
    std::string severity;
    std::string confidence;
    std::string target;
    std::string evidence_summary;
    std::string recommendation_text;

    static constexpr std::string_view record_name = "AnalysisFinding";
    // The same eight keys stand in kMembers of decode_stored_findings. Renaming a key on one side
    // only makes lists stored under the other name decode as empty, since one missing member voids
    // the whole list.
    static constexpr auto record_fields() {
        using T = AnalysisFinding;
        using records::field;
        return std::make_tuple(field("rule_id", &T::rule_id), field("title", &T::title),
                               field("category", &T::category), field("severity", &T::severity),
                               field("confidence", &T::confidence), field("target", &T::target),
                               field("evidence_summary", &T::evidence_summary),
                               field("recommendation_text", &T::recommendation_text));
    }
};

// The part of a finding that is shown as advice. It keeps no link back to its finding: neither the
// rule id nor the target is carried over.
struct Recommendation {
    std::string title;
    std::string category;
    std::string severity;
    std::string evidence;
    std::string fix;

    // Declared because the constructor below suppresses the implicit one;
    // decode_stored_recommendations starts from an empty record and assigns its members.
    Recommendation() = default;
    // Copies five of the eight members, two under shorter names: evidence_summary becomes evidence
    // and recommendation_text becomes fix. Being explicit, it keeps a finding from turning into a
    // Recommendation unnoticed where one is expected, for example in a call or when a list is
    // filled.
    explicit Recommendation(const AnalysisFinding& finding)
        : title(finding.title),
          category(finding.category),
          severity(finding.severity),
          evidence(finding.evidence_summary),
          fix(finding.recommendation_text) {}

    static constexpr std::string_view record_name = "Recommendation";
    // These five keys are also the ones decode_stored_recommendations requires, so both lists have
    // to change together.
    static constexpr auto record_fields() {
        using T = Recommendation;
        using records::field;
        return std::make_tuple(field("title", &T::title), field("category", &T::category),
                               field("severity", &T::severity), field("evidence", &T::evidence),
                               field("fix", &T::fix));
    }
};

// One stored analysis with both of its lists. The recommendations are held as data of their own
// and are not recomputed from findings here, so changing one list leaves the other as it was.
struct AnalysisRecord {
    std::int64_t id = 0;
    std::string session_id;
    std::string created_at;
    std::string summary;
    std::vector<Recommendation> recommendations;
    std::vector<AnalysisFinding> findings;

    static constexpr std::string_view record_name = "AnalysisRecord";
    // Key style changes with depth: the record's own keys are camelCase (sessionId), while each
    // entry under findings keeps snake_case (rule_id). A reader of this JSON has to expect both.
    static constexpr auto record_fields() {
        using T = AnalysisRecord;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("sessionId", &T::session_id),
                               field("createdAt", &T::created_at), field("summary", &T::summary),
                               field("recommendations", &T::recommendations), field("findings", &T::findings));
    }
};

// Has no field list, unlike the other records here; its to_json in analysis.cpp spells the keys
// out. The call id and the time may be missing, whereas the remaining members always hold a value,
// if only an empty text or 0.
struct AnalysisToolCall {
    std::optional<std::string> call_id;
    std::optional<std::string> event_time;
    std::string tool_name;
    std::int64_t output_bytes = 0;
    std::string arguments_json;
    std::string output_excerpt;
};

// A turn can exist before it has finished: completed_at and the token counts are optional, while
// created_at and status are plain members.
struct AnalysisThreadTurn {
    std::int64_t id = 0;
    std::int64_t turn_index = 0;
    std::string prompt_role;
    std::string prompt_text;
    std::string status;
    // Unset and 0 are different answers: unset says that no count is known, 0 that the count was
    // zero. Code that adds up turns has to decide what an unset count means for its sum.
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> cached_input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::string created_at;
    std::optional<std::string> completed_at;

    static constexpr std::string_view record_name = "AnalysisThreadTurn";
    static constexpr auto record_fields() {
        using T = AnalysisThreadTurn;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("turnIndex", &T::turn_index),
                               field("promptRole", &T::prompt_role), field("promptText", &T::prompt_text),
                               field("status", &T::status), field("inputTokens", &T::input_tokens),
                               field("cachedInputTokens", &T::cached_input_tokens),
                               field("outputTokens", &T::output_tokens), field("createdAt", &T::created_at),
                               field("completedAt", &T::completed_at));
    }
};

// Holds one event of a turn. The payload is a JSON value and not text, so it is nested in the
// output as structure and a reader does not parse it a second time. A null payload can also come
// from a stored JSON null, so null alone does not prove damaged text.
struct AnalysisThreadEventRecord {
    std::int64_t id = 0;
    std::int64_t turn_index = 0;
    std::int64_t sequence = 0;
    std::string event_type;
    std::optional<std::string> item_type;
    std::optional<std::string> item_id;
    OrderedJson payload;  // the stored JSON value itself, null when the stored text does not parse
    std::string created_at;

    static constexpr std::string_view record_name = "AnalysisThreadEventRecord";
    static constexpr auto record_fields() {
        using T = AnalysisThreadEventRecord;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("turnIndex", &T::turn_index),
                               field("sequence", &T::sequence), field("eventType", &T::event_type),
                               field("itemType", &T::item_type), field("itemId", &T::item_id),
                               field("payload", &T::payload), field("createdAt", &T::created_at));
    }
};

struct AnalysisSummarySection {
    std::string heading;
    std::string content;

    static constexpr std::string_view record_name = "AnalysisSummarySection";
    static constexpr auto record_fields() {
        using T = AnalysisSummarySection;
        using records::field;
        return std::make_tuple(field("heading", &T::heading), field("content", &T::content));
    }
};

// The whole picture of one session's AI analysis. Apart from the session id and the status, every
// single value is optional, so a state without thread, workspace or summary file can be expressed.
// Turns and events are two flat lists; an event is matched to its turn through turn_index, not by
// nesting.
struct SessionAnalysisState {
    std::string session_id;
    std::optional<std::string> thread_id;
    std::optional<std::string> workspace_path;
    std::optional<std::string> repo_copy_path;
    std::optional<std::string> summary_file_path;
    std::string status;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> last_turn_started_at;
    std::optional<std::string> last_turn_completed_at;
    std::optional<std::string> last_error;
    std::vector<AnalysisThreadTurn> turns;
    std::vector<AnalysisThreadEventRecord> events;
    std::vector<AnalysisSummarySection> summary_sections;

    static constexpr std::string_view record_name = "SessionAnalysisState";
    // The three lists are written through the to_json overloads of their element types, so a key
    // changed in AnalysisThreadTurn, for example, changes this output as well.
    static constexpr auto record_fields() {
        using T = SessionAnalysisState;
        using records::field;
        return std::make_tuple(field("sessionId", &T::session_id), field("threadId", &T::thread_id),
                               field("workspacePath", &T::workspace_path), field("repoCopyPath", &T::repo_copy_path),
                               field("summaryFilePath", &T::summary_file_path), field("status", &T::status),
                               field("createdAt", &T::created_at), field("updatedAt", &T::updated_at),
                               field("lastTurnStartedAt", &T::last_turn_started_at),
                               field("lastTurnCompletedAt", &T::last_turn_completed_at),
                               field("lastError", &T::last_error), field("turns", &T::turns),
                               field("events", &T::events), field("summarySections", &T::summary_sections));
    }
};

// The payload of "session-analysis-event": a run's status changed ("lifecycle") or a turn stored
// an event ("persisted_event", the event appended).
struct SessionAnalysisEvent {
    std::string signal_type;
    std::string session_id;
    std::string status;
    std::optional<std::int64_t> turn_index;
    // Carries the complete event and not just its id, so a receiver can append it to the events it
    // already holds without loading the state again.
    std::optional<AnalysisThreadEventRecord> appended_event;
    std::string emitted_at;

    static constexpr std::string_view record_name = "SessionAnalysisEvent";
    static constexpr auto record_fields() {
        using T = SessionAnalysisEvent;
        using records::field;
        return std::make_tuple(field("signalType", &T::signal_type), field("sessionId", &T::session_id),
                               field("status", &T::status), field("turnIndex", &T::turn_index),
                               field("appendedEvent", &T::appended_event), field("emittedAt", &T::emitted_at));
    }
};

// These overloads live in the namespace of the records so that argument-dependent lookup finds
// them when a record is converted to JSON, also inside a vector or an optional. Moved to another
// namespace, they would no longer be found that way.
void to_json(OrderedJson& j, const AnalysisFinding& v);
void to_json(OrderedJson& j, const Recommendation& v);
void to_json(OrderedJson& j, const AnalysisRecord& v);
void to_json(OrderedJson& j, const AnalysisToolCall& v);
void to_json(OrderedJson& j, const AnalysisThreadTurn& v);
void to_json(OrderedJson& j, const AnalysisThreadEventRecord& v);
void to_json(OrderedJson& j, const AnalysisSummarySection& v);
void to_json(OrderedJson& j, const SessionAnalysisState& v);
void to_json(OrderedJson& j, const SessionAnalysisEvent& v);

// Reading stored lists back: a text that is not a JSON array of complete records (every member
// present exactly once, as text) decodes as an empty list, never as an error.
std::vector<AnalysisFinding> decode_stored_findings(std::string_view json_text);
// An empty result has two readings: the stored text was "[]", or it was refused. A caller who must
// tell these apart has to look at the text itself.
std::vector<Recommendation> decode_stored_recommendations(std::string_view json_text);

}  // namespace quorvane
