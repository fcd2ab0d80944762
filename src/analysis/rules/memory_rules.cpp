// Memory rules: oversized always-loaded files (MEM-001) and heavy overlap between two of them
// (MEM-002).
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "analysis/rules/rules_internal.h"
#include "core/text.h"

namespace quorvane::rules {

namespace {

// Reaching either limit is enough to flag a file; twice either limit, 12288 bytes or 240 lines,
// makes the finding high.
constexpr std::int64_t kMemoryBytes = 6144;
constexpr std::int64_t kMemoryLines = 120;

// Lines that carry guidance: trimmed, lowercased, at least 12 bytes, not a heading.
std::set<std::string> normalized_lines(std::string_view content) {
    // A set counts a repeated line once and keeps the lines sorted, which shared_count depends on.
    std::set<std::string> lines;
    std::size_t start = 0;
    // Using <= lets the text after the last newline be handled as a line too. At the end of the
    // content, start becomes size + 1 and the loop stops.
    while (start <= content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string normalized = to_lower(trim(line));
        // The length test comes first, so front() is never called on an empty line.
        if (normalized.size() >= 12 && normalized.front() != '#') lines.insert(std::move(normalized));
        start = end + 1;
    }
    return lines;
}

// Walks both sorted sets side by side and always advances the smaller element, so one pass is
// enough: {a, c, d} and {b, c, d} give 2.
std::int64_t shared_count(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::int64_t n = 0;
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() && ib != b.end()) {
        if (*ia < *ib) ++ia;
        else if (*ib < *ia) ++ib;
        else { ++n; ++ia; ++ib; }
    }
    return n;
}

}  // namespace

// Each oversized file gets a finding of its own, in the order of the artifacts.
std::vector<AnalysisFinding> evaluate_mem001(const RuleContext& ctx) {
    std::vector<AnalysisFinding> out;
    for (const auto& artifact : ctx.input.memory_artifacts) {
        // Skipped only when both measures are below their limits: 2000 bytes over 130 lines is
        // still reported, as medium.
        if (artifact.byte_count < kMemoryBytes && artifact.line_count < kMemoryLines) continue;
        const char* severity = artifact.byte_count >= 12288 || artifact.line_count >= 240 ? "high" : "medium";
        out.push_back(make_finding(
            RuleId::Mem001, severity, "high",
            fmt::format("{} ({}) loads {} bytes across {} lines.", artifact.path, artifact.scope,
                        artifact.byte_count, artifact.line_count),
            "Split reusable standards from task-specific memory and move rarely needed guidance out of "
            "the always-loaded path."));
    }
    return out;
}

// Compares every pair of files that have enough guidance lines and reports only the strongest
// overlap.
std::optional<AnalysisFinding> evaluate_mem002(const RuleContext& ctx) {
    const auto& artifacts = ctx.input.memory_artifacts;
    // A file without content still gets an empty slot, so that an index into sets is also the
    // index into artifacts.
    std::vector<std::optional<std::set<std::string>>> sets;
    sets.reserve(artifacts.size());
    for (const auto& artifact : artifacts) {
        if (artifact.content) sets.emplace_back(normalized_lines(*artifact.content));
        else sets.emplace_back(std::nullopt);
    }

    struct Pair {
        std::size_t first, second;
        std::int64_t shared;
        double ratio;
    };
    std::optional<Pair> best;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        // A pair needs at least four shared lines, so a smaller set could never qualify. Skipping
        // it also keeps zero out of the divisor below.
        if (!sets[i] || sets[i]->size() <= 3) continue;
        for (std::size_t j = i + 1; j < sets.size(); ++j) {
            if (!sets[j] || sets[j]->size() <= 3) continue;
            const std::int64_t shared = shared_count(*sets[i], *sets[j]);
            // Measured against the smaller file, so a short file wholly contained in a long one
            // scores 1.0. With 6 shared lines between files of 8 and 40 lines the ratio is 0.75.
            const double smaller = static_cast<double>(std::min(sets[i]->size(), sets[j]->size()));
            const double ratio = static_cast<double>(shared) / smaller;
            // More shared lines outrank a higher ratio; the ratio decides only between pairs that
            // share equally many.
            if (shared <= 3 || ratio < 0.6) continue;
            // Strictly better only, so the pair found first wins a full tie.
            if (!best || shared > best->shared || (shared == best->shared && ratio > best->ratio))
                best = Pair{i, j, shared, ratio};
        }
    }
    if (!best) return std::nullopt;

    const auto& first = artifacts[best->first];
    const auto& second = artifacts[best->second];
    // The overlap itself does not affect severity; more than four sessions in the repository's
    // memory count does.
    const char* severity = ctx.input.repo_recurrence.memory_sessions > 4 ? "high" : "medium";
    // nearbyint in the default rounding mode sends exact halves to the even neighbour.
    const double percent = std::nearbyint(best->ratio * 100.0);
    return make_finding(
        RuleId::Mem002, severity, "medium",
        fmt::format("{} ({}) and {} ({}) share {} normalized lines with {:.0f}% overlap.", first.path,
                    first.scope, second.path, second.scope, best->shared, percent),
        "Centralize shared guidance once, keep repo-specific instructions only where behavior truly "
        "differs, and trim repeated policy blocks.");
}

}  // namespace quorvane::rules
