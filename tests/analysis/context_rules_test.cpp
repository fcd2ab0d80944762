/*
 * Checks two context rules by running each over a table of small inputs. The tokens and reasoning
 * helpers set just the fields a case needs, and check_rule compares what the rule reports with the
 * expected list, where an empty list means that the rule stays silent.
 */
#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

AnalysisInput tokens(std::int64_t total, std::int64_t window, std::int64_t peak = 0) {
    return make_input([&](AnalysisInput& in) {
        in.total_tokens = total;
        in.context_window = window;
        in.peak_context_tokens = peak;
    });
}

// The percentage is rounded before it meets the limits of 50, 70 and 85: 99 of 200 is 49.5 and
// counts as 50. A peak above zero replaces the total, so 120000 of 200000 gives 60 percent.
TEST(ContextRules, Tok001ThresholdsAndPeakRequest) {
    check_rule("TOK-001", {
        {"no window", tokens(5000, 0), {}},
        {"49 percent", tokens(98, 200), {}},
        {"49.5 rounds up to 50", tokens(99, 200),
         {{"low", "high", "This session used 50% of the available context window (99 / 200 tokens)."}}},
        {"exactly 70", tokens(140, 200),
         {{"medium", "high", "This session used 70% of the available context window (140 / 200 tokens)."}}},
        {"exactly 85", tokens(170, 200),
         {{"high", "high", "This session used 85% of the available context window (170 / 200 tokens)."}}},
        // A long session's cumulative total is far above the window; its largest request is not.
        {"peak request decides", tokens(5'584'000, 200'000, 120'000),
         {{"low", "high",
           "This session used 60% of the available context window (120000 / 200000 tokens)."}}},
        {"peak below half", tokens(5'584'000, 200'000, 90'000), {}},
    });
}

AnalysisInput reasoning(std::int64_t r, std::int64_t o, bool validation_waste) {
    return make_input([&](AnalysisInput& in) {
        in.total_reasoning_tokens = r;
        in.total_output_tokens = o;
        // The two identical build calls supply the repetitive work that TOK-002 needs besides its
        // token counts.
        if (validation_waste) in.tool_calls = repeat(tool_call(R"({"cmd":"cargo build"})", 6000), 2);
    });
}

TEST(ContextRules, Tok002NeedsRepetitiveWorkAndReasoningBurn) {
    const std::string evidence =
        "Reasoning tokens reached 2000 versus 1000 output tokens while repeated low-change patterns were "
        "also detected.";
    // Reasoning must reach both 1000 tokens and twice the output: 1999 against 1000 misses the
    // second limit, 999 against 100 the first. Zero output stays silent.
    check_rule("TOK-002", {
        {"with OUT-003", reasoning(2000, 1000, true), {{"medium", "medium", evidence}}},
        {"no repetitive rule fired", reasoning(2000, 1000, false), {}},
        {"no output tokens", reasoning(2000, 0, true), {}},
        {"reasoning below twice the output", reasoning(1999, 1000, true), {}},
        {"reasoning below 1000", reasoning(999, 100, true), {}},
    });
}

}  // namespace
}  // namespace quorvane::testing
