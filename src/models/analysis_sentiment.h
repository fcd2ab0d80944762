// The rule-based reading of a session's conversation: a predicted sentiment with its
// confidence, the frustration factors behind it, interruption counts and key moments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// One reason for frustration together with the turns that show it. The references are texts, and
// the list may be empty, so a factor does not have to point to a turn.
struct SentimentFrustrationFactor {
    std::string factor_type;
    std::string description;
    std::vector<std::string> turn_references;

    static constexpr std::string_view record_name = "SentimentFrustrationFactor";
    static constexpr auto record_fields() {
        using T = SentimentFrustrationFactor;
        using records::field;
        return std::make_tuple(field("factorType", &T::factor_type), field("description", &T::description),
                               field("turnReferences", &T::turn_references));
    }
};

// The turn id is plain text here but optional on AnalysisConversationMessage; code that copies one
// into the other has to settle what a message without a turn gets.
struct SentimentKeyMoment {
    std::string turn_id;
    std::string moment_type;
    std::string description;

    static constexpr std::string_view record_name = "SentimentKeyMoment";
    static constexpr auto record_fields() {
        using T = SentimentKeyMoment;
        using records::field;
        return std::make_tuple(field("turnId", &T::turn_id), field("momentType", &T::moment_type),
                               field("description", &T::description));
    }
};

// Counters start at 0, so a session without interruptions reports three zeros and not missing
// values. Nothing in the type ties the total to the other two counts.
struct SentimentInterruptionMetrics {
    std::int64_t total_stops = 0;
    std::int64_t mid_generation_stops = 0;
    std::int64_t tool_call_rejections = 0;

    static constexpr std::string_view record_name = "SentimentInterruptionMetrics";
    static constexpr auto record_fields() {
        using T = SentimentInterruptionMetrics;
        using records::field;
        return std::make_tuple(field("totalStops", &T::total_stops),
                               field("midGenerationStops", &T::mid_generation_stops),
                               field("toolCallRejections", &T::tool_call_rejections));
    }
};

// The prediction is optional, but the score beside it is not: a default-built result has no
// sentiment and a confidence of 0. Check predicted_sentiment before reading anything into the
// score. The interruption counts are held by value and therefore present even then.
struct SessionSentimentAnalysis {
    std::optional<std::string> predicted_sentiment;
    double confidence_score = 0;
    std::vector<SentimentFrustrationFactor> frustration_factors;
    SentimentInterruptionMetrics interruption_metrics;
    std::vector<SentimentKeyMoment> key_moments;

    static constexpr std::string_view record_name = "SessionSentimentAnalysis";
    // JSON has no number for NaN or infinity. The score, the only double in these records,
    // therefore goes through finite_field where the other members use field; keep that when
    // editing the list.
    static constexpr auto record_fields() {
        using T = SessionSentimentAnalysis;
        using records::field;
        return std::make_tuple(field("predictedSentiment", &T::predicted_sentiment),
                               records::finite_field("confidenceScore", &T::confidence_score),
                               field("frustrationFactors", &T::frustration_factors),
                               field("interruptionMetrics", &T::interruption_metrics),
                               field("keyMoments", &T::key_moments));
    }
};

// Defined in analysis.cpp next to the analysis records, which is why that source includes this
// header; there is no separate source for the sentiment types.
void to_json(OrderedJson& j, const SentimentFrustrationFactor& v);
void to_json(OrderedJson& j, const SentimentKeyMoment& v);
void to_json(OrderedJson& j, const SentimentInterruptionMetrics& v);
void to_json(OrderedJson& j, const SessionSentimentAnalysis& v);

}  // namespace quorvane
