/*
 * Checks when LOOP-001 treats a repeated command as a loop. `layout` builds a list of distinct
 * filler calls and drops the repeated command, and if wanted an edit, at chosen indices, so a case
 * is described by its positions alone. The span in the evidence runs from the first to the last
 * occurrence, both included: positions 0, 5 and 10 span 11 calls.
 */
#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

// `total` filler calls, each distinct, with the repeated command placed at `positions`.
AnalysisInput layout(int total, std::vector<int> positions, std::vector<std::pair<int, AnalysisToolCall>> extra = {}) {
    return make_input([&](AnalysisInput& in) {
        // The fillers differ by letters because repetition keys mask digits: `step-1` and `step-2`
        // would form a group of their own. Index 27 gives `step-bb`, and names stay distinct up to
        // index 675.
        for (int i = 0; i < total; ++i)
            in.tool_calls.push_back(tool_call("{\"cmd\":\"echo step-" + std::string(1, char('a' + i % 26)) +
                                                  std::string(1, char('a' + i / 26)) + "\"}",
                                              10));
        for (int p : positions) in.tool_calls[static_cast<std::size_t>(p)] = tool_call(R"({"cmd":"rg todo"})", 10);
        // Extras are written last and replace whatever stands at their index, so the list keeps
        // its length and the spans stay as planned.
        for (auto& [p, c] : extra) in.tool_calls[static_cast<std::size_t>(p)] = c;
    });
}

TEST(LoopRules, Loop001TightRunsAndSpans) {
    const auto evidence = [](int o, int s) {
        return "rg repeated " + std::to_string(o) + " times within " + std::to_string(s) +
               " tool calls without an obvious strategy change.";
    };
    // The span is weighed against the list length: 4 of 10 and 11 of 30 are medium, 5 of 10 is
    // high. Four occurrences are high even with a span of 4 in 30.
    check_rule("LOOP-001", {
        {"positions 0 5 10 are tight", layout(30, {0, 5, 10}), {{"medium", "medium", evidence(3, 11)}}},
        {"positions 0 5 11 are not", layout(30, {0, 5, 11}), {}},
        {"span 4 of 10 is medium", layout(10, {2, 3, 5}), {{"medium", "medium", evidence(3, 4)}}},
        {"span 5 of 10 is high", layout(10, {2, 3, 6}), {{"high", "medium", evidence(3, 5)}}},
        {"four occurrences are high", layout(30, {0, 1, 2, 3}), {{"high", "medium", evidence(4, 4)}}},
        {"apply_patch inside the span", layout(10, {2, 3, 6}, {{4, tool_call("{}", 10, "", "apply_patch")}}), {}},
        {"output mentioning diff inside the span",
         layout(10, {2, 3, 6}, {{5, tool_call(R"({"cmd":"git status"})", 10, "see the diff below")}}), {}},
        {"two calls only", make_input([](AnalysisInput& in) { in.tool_calls = repeat(tool_call("{}", 1), 2); }), {}},
    });
}

TEST(LoopRules, Loop001JudgesOnlyTheFirstTightGroup) {
    // The "cat" group sorts before the "rg" group and is cut by an edit; the rg loop after it
    // is not considered.
    auto in = layout(20, {10, 11, 12});
    // The cat calls span indices 0 to 4, so the patch at index 3 lies inside their span and
    // outside that of the rg calls at 10 to 12.
    for (int p : {0, 2, 4}) in.tool_calls[static_cast<std::size_t>(p)] = tool_call(R"({"cmd":"cat a"})", 10);
    in.tool_calls[3] = tool_call("{}", 10, "", "apply_patch");
    check_rule("LOOP-001", {{"edit cancels", in, {}}});
}

}  // namespace
}  // namespace quorvane::testing
