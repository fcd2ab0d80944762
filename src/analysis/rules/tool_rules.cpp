// Tool-use rules: searches that stay broad (TOOL-001) and whole files dumped into the context
// (TOOL-002).
#include <fmt/format.h>

#include "analysis/rules/rules_internal.h"

namespace quorvane::rules {

std::int64_t count_broad_searches(const RuleContext& ctx) {
    std::int64_t n = 0;
    for (const auto& facts : ctx.calls) n += facts.broad_search ? 1 : 0;
    return n;
}

// The entry ctx.calls[i] must describe ctx.input.tool_calls[i], since the flag comes from one and
// the byte count from the other. Fewer than two broad searches give no finding, exactly two give
// medium, three or more give high.
std::optional<AnalysisFinding> evaluate_tool001(const RuleContext& ctx) {
    std::int64_t searches = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < ctx.calls.size(); ++i) {
        if (!ctx.calls[i].broad_search) continue;
        ++searches;
        // On overflow the builtin still stores the wrapped sum, so the total is set to the
        // maximum; a further positive count overflows again and leaves it there.
        if (__builtin_add_overflow(bytes, ctx.input.tool_calls[i].output_bytes, &bytes)) bytes = INT64_MAX;
    }
    if (searches < 2) return std::nullopt;
    return make_finding(
        RuleId::Tool001, searches == 2 ? "medium" : "high", "high",
        fmt::format("{} broad search calls produced {} bytes before the workflow moved to targeted "
                    "inspection.",
                    searches, bytes),
        "Filter searches by path, file type, or symbol sooner and move into targeted file inspection "
        "once the first useful hits appear.");
}

// One dump is medium unless at least two broad searches came with it; two dumps are high
// regardless. So 1 dump with 1 search is medium, and 1 dump with 2 searches is high.
std::optional<AnalysisFinding> evaluate_tool002(const RuleContext& ctx, std::int64_t broad_searches) {
    std::int64_t dumps = 0;
    for (const auto& facts : ctx.calls) dumps += facts.file_dump ? 1 : 0;
    if (dumps == 0) return std::nullopt;
    const char* severity = dumps == 1 && broad_searches < 2 ? "medium" : "high";
    return make_finding(
        RuleId::Tool002, severity, "medium",
        fmt::format("{} large file dump pattern(s) were captured without an earlier targeted range "
                    "inspection.",
                    dumps),
        "Inspect files through line ranges or excerpts first, then expand only where the first targeted "
        "slice confirms it is worth the context cost.");
}

}  // namespace quorvane::rules
