/*
 * Turns the analysis and sentiment records into JSON and reads two kinds of stored list back from
 * text. Writing goes through records::write_record, except for AnalysisToolCall, which is written
 * key by key. Reading goes through one template, which collects the named members of each array
 * element as text and passes them by position to a small builder for the record type. No state is
 * kept between calls.
 */
#include "models/analysis.h"

#include <array>

#include "models/analysis_sentiment.h"

namespace quorvane {

void to_json(OrderedJson& j, const AnalysisFinding& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const Recommendation& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const AnalysisRecord& v) { records::write_record(j, v); }

// AnalysisToolCall has no record_fields, so a member added to the struct reaches the JSON only if
// a line is added here as well.
void to_json(OrderedJson& j, const AnalysisToolCall& v) {
    j = OrderedJson::object();
    j["callId"] = v.call_id;
    j["eventTime"] = v.event_time;
    j["toolName"] = v.tool_name;
    j["outputBytes"] = v.output_bytes;
    j["argumentsJson"] = v.arguments_json;
    j["outputExcerpt"] = v.output_excerpt;
}

void to_json(OrderedJson& j, const AnalysisThreadTurn& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const AnalysisThreadEventRecord& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const AnalysisSummarySection& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionAnalysisState& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionAnalysisEvent& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SentimentFrustrationFactor& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SentimentKeyMoment& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SentimentInterruptionMetrics& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionSentimentAnalysis& v) { records::write_record(j, v); }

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
        // The index ties name to builder: the text under members[i] lands in values[i]. Names
        // outside the list are not looked up, so an extra member does not void the element.
        for (std::size_t i = 0; i < N; ++i) {
            auto value = json_string(element, members[i]);
            // Leaves out behind on purpose: with one complete record followed by one lacking its
            // title, the caller gets an empty list, not a list of one.
            if (!value) return {};
            values[i] = std::move(*value);
        }
        out.push_back(make(std::move(values)));
    }
    return out;
}

}  // namespace

std::vector<AnalysisFinding> decode_stored_findings(std::string_view json_text) {
    // Must follow the declaration order of AnalysisFinding, because the builder fills it by
    // position. All eight are strings, so two swapped names would still compile and put, say, the
    // category into severity.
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
        // Recommendation declares constructors and so is no aggregate; it is default-built and
        // filled by name, and only the v index has to match kMembers.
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
