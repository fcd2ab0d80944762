/*
 * Pins the findings of DEF-001 and DEF-002 with tables of hand-made inputs. `habits` and `spark`
 * build the input, then check_rule runs the whole evaluator on it, keeps the findings of the rule
 * under test and compares severity, confidence and evidence word for word. DEF-001 reports a habit
 * when the matching rule also fires in the same input, so its cases must both set the recurrence
 * counts and arm that rule.
 */
#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

// Validation comes before broad in the parameters but after it in the aggregate. All four are
// std::int64_t, so the compiler would not notice a swap; the evidence texts would.
AnalysisRepoRecurrence recurrence(std::int64_t sessions, std::int64_t validation, std::int64_t broad,
                                  std::int64_t memory) {
    return AnalysisRepoRecurrence{sessions, broad, validation, memory};
}

// OUT-003 fires on two full validation runs; MEM-001 on one large artifact.
AnalysisInput habits(AnalysisRepoRecurrence r, bool validation, bool memory) {
    return make_input([&](AnalysisInput& in) {
        in.repo_recurrence = r;
        // Two runs of 6000 bytes clear OUT-003's floor of 5120 bytes per run, and the 7000-byte
        // artifact below clears MEM-001's 6144.
        if (validation) in.tool_calls = repeat(tool_call(R"({"cmd":"cargo build"})", 6000), 2);
        if (memory) in.memory_artifacts = {MemoryArtifactSummary{"workspace", "/r/AGENTS.md", 7000, 10, {}}};
    });
}

TEST(DefaultRules, Def001RecurringHabit) {
    // Severity follows the share of sessions: 7 of 20 (35%) is still medium, 8 of 20 (40%) is
    // high. The share alone does not suffice, since 4 of 10 is also 40% and yields nothing. With 6
    // validation and 6 memory sessions the memory habit is named; with 7 against 6 the larger
    // count decides.
    check_rule("DEF-001", {
        {"6 of 10 is high", habits(recurrence(10, 6, 0, 0), true, false),
         {{"high", "medium", "validation wrappers showed up in 6 of 10 captured sessions for this repo (60%)."}}},
        {"6 of 20 is medium", habits(recurrence(20, 6, 0, 0), true, false),
         {{"medium", "medium", "validation wrappers showed up in 6 of 20 captured sessions for this repo (30%)."}}},
        {"8 of 20 is high", habits(recurrence(20, 8, 0, 0), true, false),
         {{"high", "medium", "validation wrappers showed up in 8 of 20 captured sessions for this repo (40%)."}}},
        {"not enabled now", habits(recurrence(10, 6, 0, 0), false, false), {}},
        {"count of 4 is not enough", habits(recurrence(10, 4, 0, 0), true, false), {}},
        {"four sessions", habits(recurrence(4, 6, 0, 0), true, false), {}},
        {"tie goes to the later candidate", habits(recurrence(20, 6, 0, 6), true, true),
         {{"medium", "medium",
           "always-loaded instructions showed up in 6 of 20 captured sessions for this repo (30%)."}}},
        {"larger count wins", habits(recurrence(20, 7, 0, 6), true, true),
         {{"medium", "medium", "validation wrappers showed up in 7 of 20 captured sessions for this repo (35%)."}}},
    });
}

AnalysisInput spark(std::optional<std::string> name, std::optional<std::string> id,
                    std::optional<std::string> key, std::optional<std::int64_t> value,
                    std::optional<std::string> path = "/home/u/.codex/config.toml") {
    return make_input([&](AnalysisInput& in) {
        // The aggregate takes the id first, the reverse of this helper's parameter order.
        in.rate_limit = {std::move(id), std::move(name)};
        // Without a key no config signal is added, and `path` and `value` have no effect.
        if (key) in.codex_config_signals = {std::move(path), std::move(key), value};
    });
}

TEST(DefaultRules, Def002AcceleratedMode) {
    const std::string tail = ". This likely trades plan usage or quota bucket behavior for speed.";
    // Rate limit metadata alone gives medium severity with high confidence, a config signal alone
    // medium with medium, and both together high with high. A match on the id still prints the
    // name when there is one, which is why `pro` appears for the id `spark-1`.
    check_rule("DEF-002", {
        {"name in any case", spark("Codex-SPARK", std::nullopt, std::nullopt, std::nullopt),
         {{"medium", "high", "session rate limit metadata exposed `Codex-SPARK`" + tail}}},
        {"both signs", spark("codex-spark", std::nullopt, "spark_parallelism", 2),
         {{"high", "high",
           "session rate limit metadata exposed `codex-spark`; /home/u/.codex/config.toml contains "
           "`spark_parallelism` = 2" + tail}}},
        {"value 1 is no sign", spark(std::nullopt, std::nullopt, "spark_parallelism", 1), {}},
        {"config alone, no path", spark(std::nullopt, std::nullopt, "spark_parallelism", 3, std::nullopt),
         {{"medium", "medium", "local Codex config contains `spark_parallelism` = 3" + tail}}},
        {"id alone", spark(std::nullopt, "bucket-spark", std::nullopt, std::nullopt),
         {{"medium", "high", "session rate limit metadata exposed `bucket-spark`" + tail}}},
        {"name without spark, id with", spark("pro", "spark-1", std::nullopt, std::nullopt),
         {{"medium", "high", "session rate limit metadata exposed `pro`" + tail}}},
        {"nothing", spark("pro", "p1", std::nullopt, std::nullopt), {}},
    });
}

}  // namespace
}  // namespace quorvane::testing
