// Output rules: one dominating output (OUT-001), a noisy command rerun unchanged (OUT-002) and
// full-scope validation reruns (OUT-003).
#include <map>

#include <fmt/format.h>

#include "analysis/rules/rules_internal.h"

namespace quorvane::rules {

namespace {

// The builtin returns true when the sum does not fit. That takes two operands of the same sign, so
// the sign of b alone tells which end to clamp to.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace

std::vector<AnalysisFinding> evaluate_out001(const RuleContext& ctx) {
    const auto& calls = ctx.input.noisy_tool_calls;
    std::int64_t total = 0;
    for (const auto& call : calls) total = saturating_add(total, call.output_bytes);
    std::vector<AnalysisFinding> out;
    // Leaves before the share is computed, so the division below never sees a zero total.
    if (total < 1) return out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::int64_t bytes = calls[i].output_bytes;
        if (bytes < 8192) continue;
        // The share is of the captured large outputs, not of the whole session, and the fraction
        // is dropped: 9000 of 45000 bytes gives 20 and passes, 9000 of 45001 gives 19 and does
        // not.
        const std::int64_t share = static_cast<std::int64_t>(static_cast<__int128>(bytes) * 100 / total);
        // noisy_calls runs parallel to noisy_tool_calls, so the same index finds the facts for
        // this output.
        if (share < 20 || !ctx.noisy_calls[i].noisy) continue;
        // From 8192 up to 16383 bytes the severity is medium, from 16384 on it is high.
        out.push_back(make_finding(
            RuleId::Out001, bytes < 16384 ? "medium" : "high", "medium",
            fmt::format("{} returned {} bytes and accounted for {}% of the largest captured outputs in "
                        "this analysis pass.",
                        ctx.noisy_calls[i].family, bytes, share),
            "Use a quieter or failure-summary variant and avoid reinserting the full verbose output into "
            "context."));
    }
    return out;
}

std::optional<AnalysisFinding> evaluate_out002(const RuleContext& ctx) {
    // Ordered by key so that ties resolve the same way on every run.
    std::map<std::string_view, std::vector<std::size_t>> groups;
    // The map keys are views into the strings held by ctx.calls, which outlives the map.
    for (std::size_t i = 0; i < ctx.calls.size(); ++i)
        if (ctx.calls[i].noisy) groups[ctx.calls[i].key].push_back(i);

    const std::vector<std::size_t>* picked = nullptr;
    // Picks the largest group of at least three; on equal size, >= lets the later key in sort
    // order win.
    for (const auto& [key, members] : groups)
        if (members.size() >= 3 && (!picked || members.size() >= picked->size())) picked = &members;
    if (!picked) return std::nullopt;

    std::int64_t bytes = 0;
    for (auto i : *picked) {
        // One narrowed call ends the rule altogether; no other group is tried in its place.
        if (ctx.calls[i].narrowed) return std::nullopt;
        bytes = saturating_add(bytes, ctx.input.tool_calls[i].output_bytes);
    }
    if (bytes < 12288) return std::nullopt;
    const auto count = static_cast<std::int64_t>(picked->size());
    // Three runs totalling 15000 bytes are medium. A fourth run, or 24576 bytes, makes it high.
    const char* severity = count <= 3 && bytes < 24576 ? "medium" : "high";
    return make_finding(
        RuleId::Out002, severity, "high",
        fmt::format("{} repeated {} times and produced {} bytes without a clear scope change.",
                    ctx.calls[picked->front()].family, count, bytes),
        "Stop rerunning the same verbose command unchanged, switch to a compact wrapper, and surface "
        "only the first unique failures.");
}

// Counts validation runs over the whole session, whatever their commands, so two different test
// commands add up.
std::optional<AnalysisFinding> evaluate_out003(const RuleContext& ctx) {
    std::int64_t runs = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < ctx.calls.size(); ++i) {
        if (!ctx.calls[i].validation) continue;
        // A single targeted validation run anywhere in the session drops the finding, even after
        // several full ones.
        if (ctx.calls[i].targeted) return std::nullopt;
        ++runs;
        bytes = saturating_add(bytes, ctx.input.tool_calls[i].output_bytes);
    }
    if (runs < 2) return std::nullopt;
    // Two runs stay medium below 20480 bytes in total; three or more are high at any size.
    const char* severity = runs == 2 && bytes < 20480 ? "medium" : "high";
    // The 5120 in the evidence repeats kValidationMinBytes from call_text.cpp, which set the
    // validation flag; change both together or the sentence becomes false.
    return make_finding(
        RuleId::Out003, severity, "high",
        fmt::format("{} validation runs each produced at least {} bytes, for {} bytes total.", runs, 5120,
                    bytes),
        "Prefer targeted checks before full-suite reruns and standardize wrappers that only surface "
        "unique failures.");
}

}  // namespace quorvane::rules
