// Shared between the rule-family files only: the per-call facts computed once per evaluation,
// the rule catalogue, and each family's entry point.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/rules/rules.h"

namespace quorvane::rules {

// What the rules ask of one tool call, derived from its lowercased texts a single time.
struct CallFacts {
    std::string lowered_arguments;
    std::string family;
    std::string key;
    bool noisy = false;
    bool validation = false;
    bool targeted = false;  // a validation run restricted by filter, test name or test path
    bool broad_search = false;
    bool file_dump = false;
    bool edit_like = false;
    bool narrowed = false;
};

CallFacts describe_call(const AnalysisToolCall& call);
std::vector<CallFacts> describe_calls(const std::vector<AnalysisToolCall>& calls);
// Only the facts the sentiment reading uses (lowered arguments, family and repetition key); the
// rest stay at their defaults. The same texts as describe_call gives, at a fraction of its work.
std::vector<CallFacts> describe_repetitions(const std::vector<AnalysisToolCall>& calls);

// The calls of the session and of its ten largest outputs, each paired with its facts.
struct RuleContext {
    const AnalysisInput& input;
    std::vector<CallFacts> calls;
    std::vector<CallFacts> noisy_calls;
};

enum class RuleId {
    Tok001, Mem001, Mem002, Out001, Out002, Out003, Loop001, Tool001, Tool002, Tok002,
    Def001, Def002, Sent001, Sent002, Sent003,
};

AnalysisFinding make_finding(RuleId rule, std::string severity, std::string confidence,
                             std::string evidence, std::string recommendation);

// Splits at runs of Unicode White_Space and joins with single spaces.
std::string collapse_whitespace(std::string_view text);

// Rule families, in evaluation order. Each returns what it found; later rules receive the
// facts about earlier ones they depend on.
std::optional<AnalysisFinding> evaluate_tok001(const RuleContext& ctx);
std::vector<AnalysisFinding> evaluate_mem001(const RuleContext& ctx);
std::optional<AnalysisFinding> evaluate_mem002(const RuleContext& ctx);
std::vector<AnalysisFinding> evaluate_out001(const RuleContext& ctx);
std::optional<AnalysisFinding> evaluate_out002(const RuleContext& ctx);
std::optional<AnalysisFinding> evaluate_out003(const RuleContext& ctx);
std::optional<AnalysisFinding> evaluate_loop001(const RuleContext& ctx);
std::int64_t count_broad_searches(const RuleContext& ctx);
std::optional<AnalysisFinding> evaluate_tool001(const RuleContext& ctx);
std::optional<AnalysisFinding> evaluate_tool002(const RuleContext& ctx, std::int64_t broad_searches);
std::optional<AnalysisFinding> evaluate_tok002(const RuleContext& ctx, bool repetitive_work_found);

struct DefaultCandidates {
    bool validation_wrappers = false;    // OUT-003 fired
    bool broad_search_behavior = false;  // TOOL-001 fired
    bool always_loaded_instructions = false;  // MEM-001 or MEM-002 fired
};
std::optional<AnalysisFinding> evaluate_def001(const RuleContext& ctx, DefaultCandidates enabled);
std::optional<AnalysisFinding> evaluate_def002(const RuleContext& ctx);

// The sentiment analysis over precomputed call facts (only their family and key are read).
SessionSentimentAnalysis evaluate_sentiment(const AnalysisInput& input,
                                            std::span<const CallFacts> calls);
std::vector<AnalysisFinding> sentiment_findings(const SessionSentimentAnalysis& analysis);

}  // namespace quorvane::rules
