#include "models/analysis.h"

#include <array>

#include "models/analysis_sentiment.h"
#include "models/view_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const AnalysisFinding& v) {
    j = OrderedJson::object();
    j["rule_id"] = v.rule_id;
    j["title"] = v.title;
    j["category"] = v.category;
    j["severity"] = v.severity;
    j["confidence"] = v.confidence;
    j["target"] = v.target;
    j["evidence_summary"] = v.evidence_summary;
    j["recommendation_text"] = v.recommendation_text;
}

void to_json(OrderedJson& j, const Recommendation& v) {
    j = OrderedJson::object();
    j["title"] = v.title;
    j["category"] = v.category;
    j["severity"] = v.severity;
    j["evidence"] = v.evidence;
    j["fix"] = v.fix;
}

void to_json(OrderedJson& j, const AnalysisRecord& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["sessionId"] = v.session_id;
    j["createdAt"] = v.created_at;
    j["summary"] = v.summary;
    j["recommendations"] = v.recommendations;
    j["findings"] = v.findings;
}

void to_json(OrderedJson& j, const AnalysisToolCall& v) {
    j = OrderedJson::object();
    j["callId"] = v.call_id;
    j["eventTime"] = v.event_time;
    j["toolName"] = v.tool_name;
    j["outputBytes"] = v.output_bytes;
    j["argumentsJson"] = v.arguments_json;
    j["outputExcerpt"] = v.output_excerpt;
}

void to_json(OrderedJson& j, const AnalysisThreadTurn& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["turnIndex"] = v.turn_index;
    j["promptRole"] = v.prompt_role;
    j["promptText"] = v.prompt_text;
    j["status"] = v.status;
    j["inputTokens"] = v.input_tokens;
    j["cachedInputTokens"] = v.cached_input_tokens;
    j["outputTokens"] = v.output_tokens;
    j["createdAt"] = v.created_at;
    j["completedAt"] = v.completed_at;
}

void to_json(OrderedJson& j, const AnalysisThreadEventRecord& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["turnIndex"] = v.turn_index;
    j["sequence"] = v.sequence;
    j["eventType"] = v.event_type;
    j["itemType"] = v.item_type;
    j["itemId"] = v.item_id;
    j["payload"] = v.payload;
    j["createdAt"] = v.created_at;
}

void to_json(OrderedJson& j, const AnalysisSummarySection& v) {
    j = OrderedJson::object();
    j["heading"] = v.heading;
    j["content"] = v.content;
}

void to_json(OrderedJson& j, const SessionAnalysisState& v) {
    j = OrderedJson::object();
    j["sessionId"] = v.session_id;
    j["threadId"] = v.thread_id;
    j["workspacePath"] = v.workspace_path;
    j["repoCopyPath"] = v.repo_copy_path;
    j["summaryFilePath"] = v.summary_file_path;
    j["status"] = v.status;
    j["createdAt"] = v.created_at;
    j["updatedAt"] = v.updated_at;
    j["lastTurnStartedAt"] = v.last_turn_started_at;
    j["lastTurnCompletedAt"] = v.last_turn_completed_at;
    j["lastError"] = v.last_error;
    j["turns"] = v.turns;
    j["events"] = v.events;
    j["summarySections"] = v.summary_sections;
}

void to_json(OrderedJson& j, const SentimentFrustrationFactor& v) {
    j = OrderedJson::object();
    j["factorType"] = v.factor_type;
    j["description"] = v.description;
    j["turnReferences"] = v.turn_references;
}

void to_json(OrderedJson& j, const SentimentKeyMoment& v) {
    j = OrderedJson::object();
    j["turnId"] = v.turn_id;
    j["momentType"] = v.moment_type;
    j["description"] = v.description;
}

void to_json(OrderedJson& j, const SentimentInterruptionMetrics& v) {
    j = OrderedJson::object();
    j["totalStops"] = v.total_stops;
    j["midGenerationStops"] = v.mid_generation_stops;
    j["toolCallRejections"] = v.tool_call_rejections;
}

void to_json(OrderedJson& j, const SessionSentimentAnalysis& v) {
    j = OrderedJson::object();
    j["predictedSentiment"] = v.predicted_sentiment;
    j["confidenceScore"] = finite_or_null(v.confidence_score);
    j["frustrationFactors"] = v.frustration_factors;
    j["interruptionMetrics"] = v.interruption_metrics;
    j["keyMoments"] = v.key_moments;
}

namespace {

// Every record member present once as text (duplicates were already refused by the parser);
// any bad element voids the whole list.
template <std::size_t N, typename Make>
auto decode_list(std::string_view json_text, const std::array<const char*, N>& members, Make make)
    -> std::vector<decltype(make(std::array<std::string, N>{}))> {
    using Record = decltype(make(std::array<std::string, N>{}));
    auto parsed = parse_json(json_text);
    if (!parsed.ok() || !parsed->is_array()) return {};
    std::vector<Record> out;
    out.reserve(parsed->size());
    for (const auto& element : *parsed) {
        if (!element.is_object()) return {};
        std::array<std::string, N> values;
        for (std::size_t i = 0; i < N; ++i) {
            auto value = json_string(element, members[i]);
            if (!value) return {};
            values[i] = std::move(*value);
        }
        out.push_back(make(std::move(values)));
    }
    return out;
}

}  // namespace

std::vector<AnalysisFinding> decode_stored_findings(std::string_view json_text) {
    static constexpr std::array<const char*, 8> kMembers{
        "rule_id", "title", "category", "severity", "confidence", "target", "evidence_summary",
        "recommendation_text"};
    return decode_list(json_text, kMembers, [](std::array<std::string, 8> v) {
        return AnalysisFinding{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3]),
                               std::move(v[4]), std::move(v[5]), std::move(v[6]), std::move(v[7])};
    });
}

std::vector<Recommendation> decode_stored_recommendations(std::string_view json_text) {
    static constexpr std::array<const char*, 5> kMembers{"title", "category", "severity", "evidence", "fix"};
    return decode_list(json_text, kMembers, [](std::array<std::string, 5> v) {
        Recommendation r;
        r.title = std::move(v[0]);
        r.category = std::move(v[1]);
        r.severity = std::move(v[2]);
        r.evidence = std::move(v[3]);
        r.fix = std::move(v[4]);
        return r;
    });
}

}  // namespace quorvane
