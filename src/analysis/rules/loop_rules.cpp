// LOOP-001: the same command repeated in a tight run with no edit anywhere in between.
#include <map>

#include <fmt/format.h>

#include "analysis/rules/rules_internal.h"

namespace quorvane::rules {

std::optional<AnalysisFinding> evaluate_loop001(const RuleContext& ctx) {
    const auto total = static_cast<std::int64_t>(ctx.calls.size());
    if (total <= 2) return std::nullopt;

    std::map<std::string_view, std::vector<std::int64_t>> groups;
    for (std::int64_t i = 0; i < total; ++i) groups[ctx.calls[i].key].push_back(i);

    const std::vector<std::int64_t>* loop = nullptr;
    for (const auto& [key, positions] : groups) {
        for (std::size_t k = 0; k + 2 < positions.size(); ++k) {
            if (positions[k + 2] - positions[k] <= 10) {
                loop = &positions;
                break;
            }
        }
        if (loop) break;
    }
    if (!loop) return std::nullopt;

    // Only the first tight group is judged; an edit inside its span means the strategy changed.
    const std::int64_t first = loop->front();
    const std::int64_t last = loop->back();
    for (std::int64_t i = first; i <= last; ++i)
        if (ctx.calls[i].edit_like) return std::nullopt;

    const std::int64_t span = last - first + 1;
    const auto occurrences = static_cast<std::int64_t>(loop->size());
    const char* severity = occurrences == 3 && 2 * span < total ? "medium" : "high";
    return make_finding(
        RuleId::Loop001, severity, "medium",
        fmt::format("{} repeated {} times within {} tool calls without an obvious strategy change.",
                    ctx.calls[first].family, occurrences, span),
        "Interrupt the loop earlier, switch to a narrower inspection path, and force a new decision "
        "point before paying for more retries.");
}

}  // namespace quorvane::rules
