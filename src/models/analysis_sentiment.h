// The rule-based reading of a session's conversation: a predicted sentiment with its
// confidence, the frustration factors behind it, interruption counts and key moments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quorvane {

struct SentimentFrustrationFactor {
    std::string factor_type;
    std::string description;
    std::vector<std::string> turn_references;
};

struct SentimentKeyMoment {
    std::string turn_id;
    std::string moment_type;
    std::string description;
};

struct SentimentInterruptionMetrics {
    std::int64_t total_stops = 0;
    std::int64_t mid_generation_stops = 0;
    std::int64_t tool_call_rejections = 0;
};

struct SessionSentimentAnalysis {
    std::optional<std::string> predicted_sentiment;
    double confidence_score = 0;
    std::vector<SentimentFrustrationFactor> frustration_factors;
    SentimentInterruptionMetrics interruption_metrics;
    std::vector<SentimentKeyMoment> key_moments;
};

void to_json(OrderedJson& j, const SentimentFrustrationFactor& v);
void to_json(OrderedJson& j, const SentimentKeyMoment& v);
void to_json(OrderedJson& j, const SentimentInterruptionMetrics& v);
void to_json(OrderedJson& j, const SessionSentimentAnalysis& v);

}  // namespace quorvane
