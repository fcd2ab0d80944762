// Token rules: context-window pressure (TOK-001) and heavy reasoning during repetitive work
// (TOK-002).
#include <cmath>

#include <fmt/format.h>

#include "analysis/rules/rules_internal.h"

namespace quorvane::rules {

std::optional<AnalysisFinding> evaluate_tok001(const RuleContext& ctx) {
    const auto& in = ctx.input;
    const std::int64_t window = in.context_window;
    if (window < 1) return std::nullopt;
    // Cumulative totals exceed the window in any long session; the largest single request is
    // what presses on it. Sessions stored before that was recorded fall back to the total.
    const std::int64_t tokens = in.peak_context_tokens > 0 ? in.peak_context_tokens : in.total_tokens;
    const double share = static_cast<double>(tokens) / static_cast<double>(window) * 100.0;
    const auto percent = static_cast<std::int64_t>(std::round(share));
    if (percent < 50) return std::nullopt;
    const char* severity = percent >= 85 ? "high" : percent >= 70 ? "medium" : "low";
    return make_finding(
        RuleId::Tok001, severity, "high",
        fmt::format("This session used {}% of the available context window ({} / {} tokens).", percent,
                    tokens, window),
        "Compact context earlier, trim always-loaded memory, and summarize noisy outputs before they "
        "re-enter the session.");
}

std::optional<AnalysisFinding> evaluate_tok002(const RuleContext& ctx, bool repetitive_work_found) {
    const std::int64_t reasoning = ctx.input.total_reasoning_tokens;
    const std::int64_t output = ctx.input.total_output_tokens;
    // reasoning >= 2 * output, written without the overflow of doubling
    if (!repetitive_work_found || reasoning < 1000 || output < 1 || reasoning - output < output)
        return std::nullopt;
    return make_finding(
        RuleId::Tok002, "medium", "medium",
        fmt::format("Reasoning tokens reached {} versus {} output tokens while repeated low-change "
                    "patterns were also detected.",
                    reasoning, output),
        "Interrupt earlier when the same strategy repeats, narrow the task, and avoid feeding full "
        "noisy outputs back into the loop.");
}

}  // namespace quorvane::rules
