// Default rules: a costly habit that recurs across the repository's sessions (DEF-001) and an
// accelerated Codex mode left on (DEF-002).
#include <array>

#include <fmt/format.h>

#include "analysis/rules/rules_internal.h"
#include "core/text.h"

namespace quorvane::rules {

namespace {

// An absent text counts as no mention, and letter case does not matter.
bool mentions_spark(const std::optional<std::string>& text) {
    return text && to_lower(*text).find("spark") != std::string::npos;
}

}  // namespace

// Combines this session with the repository's history: a habit qualifies only if its rule fired
// now and it was also counted in at least five sessions. At most one habit is reported.
std::optional<AnalysisFinding> evaluate_def001(const RuleContext& ctx, DefaultCandidates enabled) {
    const auto& recurrence = ctx.input.repo_recurrence;
    const std::int64_t sessions = recurrence.session_count;
    // At least five sessions are needed, which also rules out a zero divisor in the percentage
    // below.
    if (sessions <= 4) return std::nullopt;

    struct Candidate {
        bool enabled;
        std::int64_t count;
        std::string_view label;
        std::string_view recommendation;
    };
    // The order matters for ties, because the loop below lets a later entry replace an earlier one
    // with the same count.
    const std::array<Candidate, 3> candidates{{
        {enabled.validation_wrappers, recurrence.validation_sessions, "validation wrappers",
         "Introduce a repo-standard compact validation wrapper and default to narrower checks before "
         "full reruns."},
        {enabled.broad_search_behavior, recurrence.broad_search_sessions, "broad search behavior",
         "Standardize narrower search defaults for this repo so first-pass discovery does not keep "
         "dumping broad output."},
        {enabled.always_loaded_instructions, recurrence.memory_sessions, "always-loaded instructions",
         "Trim repo-level instructions and move rarely used guidance out of the default load path."},
    }};
    const Candidate* chosen = nullptr;
    // With >=, the last of several equal counts wins: counts of 6, 6 and 5, all enabled, choose
    // broad search behavior.
    for (const auto& c : candidates)
        if (c.enabled && c.count > 4 && (!chosen || c.count >= chosen->count)) chosen = &c;
    if (!chosen) return std::nullopt;

    const std::int64_t count = chosen->count;
    // The product is formed in 128 bits so that a large count cannot overflow, and the division
    // drops the fraction: 5 of 9 sessions gives 55.
    const auto percent = static_cast<std::int64_t>(static_cast<__int128>(count) * 100 / sessions);
    // Medium needs both a low count and a low share: 7 of 15 sessions (46%) is medium, 7 of 14
    // (50%) is high, and so is 8 of 100.
    const char* severity = count < 8 && percent < 50 ? "medium" : "high";
    return make_finding(RuleId::Def001, severity, "medium",
                        fmt::format("{} showed up in {} of {} captured sessions for this repo ({}%).",
                                    chosen->label, count, sessions, percent),
                        std::string(chosen->recommendation));
}

std::optional<AnalysisFinding> evaluate_def002(const RuleContext& ctx) {
    const auto& rate_limit = ctx.input.rate_limit;
    const auto& config = ctx.input.codex_config_signals;
    const bool from_session = mentions_spark(rate_limit.name) || mentions_spark(rate_limit.id);
    // The key alone is not enough; a value must be present and greater than 1.
    const bool from_config = mentions_spark(config.spark_key) && config.spark_value && *config.spark_value > 1;
    if (!from_session && !from_config) return std::nullopt;

    std::vector<std::string> parts;
    if (rate_limit.name) parts.push_back(fmt::format("session rate limit metadata exposed `{}`", *rate_limit.name));
    if (config.spark_key && config.spark_value)
        parts.push_back(fmt::format("{} contains `{}` = {}", config.config_path.value_or("local Codex config"),
                                    *config.spark_key, *config.spark_value));
    // Only the bucket id named the mode: cite it rather than leave the sentence without a subject.
    if (parts.empty() && rate_limit.id)
        parts.push_back(fmt::format("session rate limit metadata exposed `{}`", *rate_limit.id));

    // There is at least one part by now: a match in the config implies both key and value, and a
    // match in the session implies a name or, failing that, the id added just above.
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += "; ";
        joined += part;
    }
    // Severity is high only when session and config agree. Confidence follows the session alone,
    // so a match found only in the config is medium on both counts.
    return make_finding(
        RuleId::Def002, from_session && from_config ? "high" : "medium", from_session ? "high" : "medium",
        fmt::format("{}. This likely trades plan usage or quota bucket behavior for speed.", joined),
        "Verify whether you actually want the accelerated default and turn it off if the speed tradeoff "
        "is not worth the extra usage.");
}

}  // namespace quorvane::rules
