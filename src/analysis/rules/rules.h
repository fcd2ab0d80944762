// The waste rules, version one, and the sentiment analysis: pure functions of an AnalysisInput
// that never fail and never touch the store. Result order and every tie-break are fixed.
// Storing the findings is the analysis store's business (db/analysis_repository.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/analysis.h"
#include "models/analysis_input.h"
#include "models/analysis_sentiment.h"

namespace quorvane {

// Every rule once, in the fixed order; never empty (SENT-001 always fires).
std::vector<AnalysisFinding> evaluate_codex_v1_findings(const AnalysisInput& input);

SessionSentimentAnalysis evaluate_session_sentiment_analysis(const AnalysisInput& input);

bool contains_negative_sentiment_keyword(std::string_view text);
bool contains_positive_sentiment_keyword(std::string_view text);

// Distinct non-blank turn ids of the user's messages and "user_message" events, in byte
// order, at most 5.
std::vector<std::string> collect_turn_ids_for_user_events(const AnalysisInput& input);

// The text tests all rules share; every substring test runs on lowercased text.
std::string normalized_tool_text(const AnalysisToolCall& call);
bool looks_noisy(const AnalysisToolCall& call);
std::string display_command_family(const AnalysisToolCall& call);
std::string repetition_key(const AnalysisToolCall& call);
bool search_scope_is_narrowed(std::string_view text);

namespace rules {
// Trimmed; past 120 characters, the first 120 followed by "…".
std::string clip_preview(std::string_view text);
}  // namespace rules

}  // namespace quorvane
